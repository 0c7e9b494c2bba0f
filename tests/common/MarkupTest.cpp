#include <gtest/gtest.h>

#include <string>

#include "oq/cmn/oqcMarkup.h"
#include "support/TestSupport.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqInt32;
using oq::cmn::oqDouble;

namespace {

const char kSiblings[] = "<r><a id=\"1\"/><b id=\"2\"/><a id=\"3\"/></r>";

TEST(MarkupTest, ChildSearchScansSiblingsOfOtherNamesForTheFilter) {
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadMemory(kSiblings));
  ASSERT_TRUE(xml.FindFirstNode("r"));

  std::string name, id;
  ASSERT_TRUE(xml.FindChildNode("a", "id", "2"));
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("b", name);

  ASSERT_TRUE(xml.FindParentNode());
  ASSERT_TRUE(xml.FindChildNode("a", "id", ""));
  ASSERT_TRUE(xml.GetAttribText("id", id));
  EXPECT_EQ("1", id);

  ASSERT_TRUE(xml.FindParentNode());
  EXPECT_FALSE(xml.FindChildNode("zzz"));
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("r", name);

  // FindCurrentNode searches the current node's siblings from the first one.
  ASSERT_TRUE(xml.FindChildNode("a", "id", "3"));
  ASSERT_TRUE(xml.FindCurrentNode("a", "id", "1"));
  ASSERT_TRUE(xml.GetAttribText("id", id));
  EXPECT_EQ("1", id);
  EXPECT_FALSE(xml.FindCurrentNode("a", "id", "9"));
  ASSERT_TRUE(xml.GetAttribText("id", id));
  EXPECT_EQ("1", id);
}

TEST(MarkupTest, NothingWorksBeforeAFind) {
  oqcMarkup xml;
  std::string out = "keep";
  EXPECT_FALSE(xml.IsXmlNode());
  EXPECT_FALSE(xml.GetNodeName(out));
  EXPECT_FALSE(xml.FindNextNode());
  EXPECT_FALSE(xml.FindChildNode("a"));
  EXPECT_FALSE(xml.SetAttribText("a", "b"));
  ASSERT_TRUE(xml.XmlLoadMemory(kSiblings));
  EXPECT_TRUE(xml.IsXmlLoad());
  EXPECT_FALSE(xml.IsXmlNode());
  EXPECT_FALSE(xml.GetAttribText("id", out));
  EXPECT_FALSE(xml.XmlSaveFile());
  EXPECT_FALSE(xml.FindFirstNode("x"));
  EXPECT_EQ("keep", out);
}

TEST(MarkupTest, LoadingEmptyAndBrokenText) {
  oqcMarkup xml;
  EXPECT_FALSE(xml.XmlLoadMemory(""));
  EXPECT_FALSE(xml.IsXmlLoad());
  EXPECT_TRUE(xml.XmlLoadMemory("<a"));
  EXPECT_TRUE(xml.IsXmlLoad());
  EXPECT_FALSE(xml.FindFirstNode("a"));  // nothing of a rejected text stays
  EXPECT_TRUE(xml.XmlLoadMemory("<ok/><a"));
  EXPECT_FALSE(xml.FindFirstNode("ok"));
  EXPECT_FALSE(xml.XmlLoadFile(""));
  EXPECT_FALSE(xml.XmlLoadFile("/nonexistent/file.xml"));
  EXPECT_FALSE(xml.IsXmlLoad());
}

TEST(MarkupTest, FailedFileLoadTakesThePathAsFileName) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "first.xml", "<first/>");
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadFile(dir / "first.xml"));
  EXPECT_FALSE(xml.XmlLoadFile(dir / "absent.xml"));
  // A document built afterwards is saved under the name of the failed load, never over the earlier file.
  ASSERT_TRUE(xml.XmlLoadMemory("<second/>"));
  ASSERT_TRUE(xml.FindFirstNode("second"));
  ASSERT_TRUE(xml.XmlSaveFile());
  EXPECT_EQ("<first/>", tvgtest::ReadFile(dir / "first.xml"));
  EXPECT_NE(std::string::npos, tvgtest::ReadFile(dir / "absent.xml").find("<second />"));
}

TEST(MarkupTest, NodeValueNeedsTextAsFirstChild) {
  struct Case {
    const char* doc;
    bool ok;
    const char* value;
  } cases[] = {
      {"<v>text</v>", true, "text"},
      {"<v><![CDATA[x<y]]></v>", true, "x<y"},
      {"<v><!--c-->text</v>", false, ""},
      {"<v/>", false, ""},
      {"<v><w/>text</v>", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    oqcMarkup xml;
    ASSERT_TRUE(xml.XmlLoadMemory(c.doc));
    ASSERT_TRUE(xml.FindFirstNode("v"));
    std::string value = "unchanged";
    EXPECT_EQ(c.ok, xml.GetNodeValue(value));
    EXPECT_EQ(c.ok ? c.value : "unchanged", value);
  }
}

TEST(MarkupTest, AttributeReads) {
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadMemory("<e n=\"42\" d=\"2.5\" s=\"abc\"/>"));
  ASSERT_TRUE(xml.FindFirstNode("e"));
  oqInt32 n = -1;
  oqDouble d = -1;
  std::string text = "keep";
  EXPECT_TRUE(xml.GetAttribInt("n", n));
  EXPECT_EQ(42, n);
  EXPECT_TRUE(xml.GetAttribDouble("d", d));
  EXPECT_DOUBLE_EQ(2.5, d);
  n = 7;
  EXPECT_TRUE(xml.GetAttribInt("s", n));  // present but no number: true, value untouched
  EXPECT_EQ(7, n);
  EXPECT_FALSE(xml.GetAttribInt("missing", n));
  EXPECT_FALSE(xml.GetAttribText("missing", text));
  EXPECT_EQ("keep", text);
}

TEST(MarkupTest, SiblingWalkVisitsTextAndComments) {
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadMemory("<r><i n=\"1\"/>loose<!--note--><j/><i n=\"2\"/></r>"));
  ASSERT_TRUE(xml.FindFirstNode("r"));
  ASSERT_TRUE(xml.FindChildNode("i"));
  std::string seen;
  do {
    std::string name, n;
    if (xml.GetNodeName(name)) {
      seen += name;
      if (xml.GetAttribText("n", n)) seen += n;
    } else {
      seen += "-";  // text or comment: reads fail
    }
    seen += ",";
  } while (xml.FindNextNode());
  EXPECT_EQ("i1,-,-,j,i2,", seen);
  int steps = 0;
  while (xml.FindPrevNode()) ++steps;
  EXPECT_EQ(4, steps);
  ASSERT_TRUE(xml.FindParentNode());
  std::string name;
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("r", name);
}

TEST(MarkupTest, RemoveCurrentTopLevelNodeLeavesTheDocumentCurrent) {
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadMemory("<a/><b/>"));
  ASSERT_TRUE(xml.FindFirstNode("a"));
  EXPECT_TRUE(xml.RemoveCurrentNode());
  EXPECT_FALSE(xml.IsXmlModified());
  std::string name;
  EXPECT_FALSE(xml.GetNodeName(name));
  EXPECT_TRUE(xml.FindChildNode("b"));  // the document's top level is searched
  EXPECT_FALSE(xml.FindFirstNode("a"));
}

TEST(MarkupTest, EditsSerialiseAndSaveBack) {
  tvgtest::TempDir dir;
  const std::string path = dir / "doc.xml";
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlSetFile(path));
  ASSERT_TRUE(xml.XmlLoadMemory("<root><keep/><drop k=\"v\"/></root>"));
  ASSERT_TRUE(xml.FindFirstNode("root"));
  ASSERT_TRUE(xml.InsertChildEnd("n"));
  EXPECT_TRUE(xml.IsXmlModified());
  ASSERT_TRUE(xml.SetAttribText("name", "a&b"));
  ASSERT_TRUE(xml.SetAttribInt("count", 3));
  ASSERT_TRUE(xml.SetNodeValue("hello"));
  ASSERT_TRUE(xml.SetNodeValue("world"));  // replaces the text child
  ASSERT_TRUE(xml.FindParentNode());
  std::string name;
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("root", name);
  EXPECT_TRUE(xml.RemoveChild("drop", "k", "v"));
  EXPECT_FALSE(xml.RemoveChild("drop"));
  ASSERT_TRUE(xml.FindChildNode("keep"));
  ASSERT_TRUE(xml.SetNodeCDATA("x<y"));
  ASSERT_TRUE(xml.RemoveAttribute("none"));

  std::string text;
  ASSERT_TRUE(xml.XmlGetString(text));
  EXPECT_EQ(
      "<root>\n"
      "    <keep>\n"
      "        <![CDATA[x<y]]>\n"
      "    </keep>\n"
      "    <n name=\"a&amp;b\" count=\"3\">world</n>\n"
      "</root>\n",
      text);
  // The file name set before the load is kept: saving writes the edited document there.
  ASSERT_TRUE(xml.XmlSaveFile());
  oqcMarkup again;
  ASSERT_TRUE(again.XmlLoadFile(path));
  ASSERT_TRUE(again.FindFirstNode("root"));
  ASSERT_TRUE(again.FindChildNode("n", "count", "3"));
  std::string value;
  ASSERT_TRUE(again.GetNodeValue(value));
  EXPECT_EQ("world", value);
}

TEST(MarkupTest, InsertChildBeforeMakesAPreviousSibling) {
  oqcMarkup xml;
  EXPECT_FALSE(xml.InsertChildBefore("x"));  // no current node
  ASSERT_TRUE(xml.XmlLoadMemory("<r><b/></r>"));
  ASSERT_TRUE(xml.FindFirstNode("r"));
  ASSERT_TRUE(xml.FindChildNode("b"));
  ASSERT_TRUE(xml.InsertChildBefore("a"));
  EXPECT_TRUE(xml.IsXmlModified());
  std::string name;
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("a", name);
  ASSERT_TRUE(xml.FindNextNode());
  ASSERT_TRUE(xml.GetNodeName(name));
  EXPECT_EQ("b", name);
  EXPECT_FALSE(xml.FindNextNode());
}

TEST(MarkupTest, SaveStringWritesOnlyWellFormedText) {
  tvgtest::TempDir dir;
  oqcMarkup xml;
  EXPECT_FALSE(xml.XmlSaveString("", "<a/>"));
  EXPECT_FALSE(xml.XmlSaveString(dir / "bad.xml", "<a><b></a>"));
  EXPECT_FALSE(tvgtest::Exists(dir / "bad.xml"));
  EXPECT_TRUE(xml.XmlSaveString(dir / "good.xml", "<a><b/></a>"));
  EXPECT_NE(std::string::npos, tvgtest::ReadFile(dir / "good.xml").find("<b />"));
}

TEST(MarkupTest, CleanupCutsAfterTheLastBracket) {
  oqcMarkup xml;
  std::string result = "keep";
  EXPECT_FALSE(xml.Cleanup("", result));
  EXPECT_EQ("keep", result);
  EXPECT_TRUE(xml.Cleanup(std::string("<a/>\0\0xx", 8), result));
  EXPECT_EQ("<a/>", result);
  EXPECT_FALSE(xml.Cleanup("no bracket", result));
  EXPECT_EQ("", result);
}

TEST(MarkupTest, DeeplyNestedDocumentsAreRefusedBeforeParsing) {
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e a=\"x>y\">";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  oqcMarkup xml;
  EXPECT_TRUE(xml.XmlLoadMemory(nested(oqcMarkup::kMaxDepth)));
  EXPECT_TRUE(xml.FindFirstNode("e"));
  EXPECT_FALSE(xml.XmlLoadMemory(nested(oqcMarkup::kMaxDepth + 1)));
  EXPECT_FALSE(xml.IsXmlLoad());
  EXPECT_FALSE(xml.XmlLoadMemory(nested(200000)));  // would exhaust the parser's stack

  // Self-closing elements, comments and CDATA do not count as nesting.
  std::string flat = "<r>";
  for (int i = 0; i < 1000; ++i) flat += "<x/><!--<y>--><![CDATA[<z>]]>";
  flat += "</r>";
  EXPECT_TRUE(xml.XmlLoadMemory(flat));
  EXPECT_TRUE(xml.FindFirstNode("r"));

  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "deep.xml", nested(100000));
  EXPECT_FALSE(xml.XmlLoadFile(dir / "deep.xml"));
}

}  // namespace
