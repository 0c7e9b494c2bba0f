#include <gtest/gtest.h>

#include <tinyxml.h>

#include <string>
#include <vector>

#include "oq/cmn/oqcMarkup.h"
#include "xml/oqMarkupText.h"
#include "xml/oqcMarkupImpl.h"
#include "support/GuardedBuffer.h"
#include "support/TestSupport.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqInt32;
using oq::cmn::oqDouble;
using oq::cmn::oqcMarkupImpl;
using oq::cmn::oqfMarkupNestingDepth;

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

// What an edit puts into the document must load again once printed: text that is not well-formed
// UTF-8 (a name cut inside a character, Latin-1 bytes) or holds a character the loader refuses is
// itself refused, and the document stays as it was.
TEST(MarkupTest, EditsThatWouldPrintAnUnloadableDocumentAreRefused) {
  const std::string refused[] = {std::string("name\xed", 5), "caf\xe9", std::string("a\0b", 3), "\xef\xbf\xbe",
                                 "&#0;"};
  for (const std::string& text : refused) {
    SCOPED_TRACE(::testing::PrintToString(text));
    oqcMarkup xml;
    ASSERT_TRUE(xml.XmlLoadMemory("<r><c>old</c></r>"));
    ASSERT_TRUE(xml.FindFirstNode("r"));
    EXPECT_FALSE(xml.SetAttribText("name", text));
    EXPECT_FALSE(xml.SetAttribText(text, "value"));
    EXPECT_FALSE(xml.InsertChildEnd(text));
    ASSERT_TRUE(xml.FindChildNode("c"));
    EXPECT_FALSE(xml.InsertChildBefore(text));
    EXPECT_FALSE(xml.SetNodeValue(text));
    EXPECT_FALSE(xml.SetNodeCDATA(text));
    std::string printed;
    ASSERT_TRUE(xml.XmlGetString(printed));
    EXPECT_EQ("<r>\n    <c>old</c>\n</r>\n", printed);
  }
  // Any well-formed text, in any script, is taken and read back as it was.
  const std::string accepted = "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x92 caf\xc3\xa9 <&>\"'";
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadMemory("<r/>"));
  ASSERT_TRUE(xml.FindFirstNode("r"));
  ASSERT_TRUE(xml.SetAttribText("name", accepted));
  ASSERT_TRUE(xml.SetNodeValue(accepted));
  std::string printed;
  ASSERT_TRUE(xml.XmlGetString(printed));
  oqcMarkup again;
  ASSERT_TRUE(again.XmlLoadMemory(printed)) << printed;
  ASSERT_TRUE(again.FindFirstNode("r"));
  std::string value;
  ASSERT_TRUE(again.GetAttribText("name", value));
  EXPECT_EQ(accepted, value);
  ASSERT_TRUE(again.GetNodeValue(value));
  EXPECT_EQ(accepted, value);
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

// The deepest element the XML library kept: a parse that fails keeps what it had read up to there.
int ParsedDepth(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{&document, 0}};
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
      if (child->ToElement() != nullptr) pending.push_back({child, depth + 1});
    }
  }
  return deepest;
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<e>";
  for (int i = 0; i < depth; ++i) text += "</e>";
  return text;
}

// Constructs the parser ends elsewhere than an XML processor would, each followed by nesting: the
// count must see every level the parser enters.
TEST(MarkupTest, NestingIsCountedWhereTheParserEndsEachConstruct) {
  const struct {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"processing instruction ends at its first '>'", "<?x>", ""},
      {"processing instruction inside the root", "<r><?x a=\"?>\">", "</r>"},
      {"declaration with a quoted '>' in a known attribute", "<?xml version=\">\"?>", ""},
      {"declaration keyword in capitals", "<?XML encoding='>'?>", ""},
      {"declaration with an unknown word ends at '>'", "<?xml other=\">", ""},
      {"markup declaration ends at its first '>'", "<r><!ENTITY x \"<e>\">", "</r>"},
      {"tag not starting with a letter", "<1 a=\">", ""},
      {"tag starting with white space", "< a=\">", ""},
      {"end tag at the top level", "</x a=\">", ""},
      {"comment", "<!-- <?x> \" -->", ""},
      {"CDATA", "<r><![CDATA[ ?> \" ]]>", "</r>"},
      {"quoted attributes", "<r a=\"x>\" b='\"'>", "</r>"},
      {"unquoted attribute", "<r a=x>", "</r>"},
      {"name with bytes from 127 up", "<\x7F\xC3\xA9 a=\">\">", "</\x7F\xC3\xA9>"},
      {"self-closing element", "<r><x a=\"/>\"/>", "</r>"},
      // A numeric reference runs to the next ';', whatever lies between.
      {"reference swallowing the closing quote", "<r a=\"&#\"<#1;\">", "</r>"},
      {"reference swallowing an end tag", "<r>&#</r>#1;", "</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moderate = c.before + Nested(40) + c.after;
    const int parsed = ParsedDepth(moderate);
    EXPECT_GE(parsed, 40);
    EXPECT_GE(oqfMarkupNestingDepth(moderate.data(), moderate.size(), 1000), parsed);
    oqcMarkup xml;
    EXPECT_FALSE(xml.XmlLoadMemory(c.before + Nested(300) + c.after));
  }
}

TEST(MarkupTest, HostileNestingNeverReachesTheParser) {
  oqcMarkup xml;
  EXPECT_FALSE(xml.XmlLoadMemory("<?x>" + Nested(100000)));  // overflowed the parser's stack
  EXPECT_FALSE(xml.IsXmlLoad());
  std::string unterminated = "<?x>";
  for (int i = 0; i < 100000; ++i) unterminated += "<e a='1'>";
  EXPECT_FALSE(xml.XmlLoadMemory(unterminated));
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "deep.xml", "<?x>" + Nested(100000));
  EXPECT_FALSE(xml.XmlLoadFile(dir / "deep.xml"));
  EXPECT_FALSE(xml.XmlSaveString(dir / "copy.xml", "<?x>" + Nested(100000)));
  EXPECT_FALSE(tvgtest::Exists(dir / "copy.xml"));
}

// The library decodes each character from its lead byte alone: a text that ends inside a character
// made it read past the end. Such text is refused before parsing; the guard page shows nothing past
// the text is read.
TEST(MarkupTest, TextEndingInsideACharacterIsRefusedUnread) {
  const std::string cases[] = {
      "<?xml><o e=\"\xF2",
      "<?xml?><a>\xE2\x82",
      "<?xml?><a>\xC3",
      "\xEF\xBB\xBF<a>\xF0\x9F\x98",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(tvgtest::ToHex(text));
    tvgtest::GuardedBuffer guarded(text.data(), text.size(), true);
    oqcMarkupImpl markup;
    EXPECT_FALSE(markup.LoadText(guarded.data(), guarded.size()));
    EXPECT_FALSE(markup.IsXmlLoad());
  }
  // The guard catches the library's own read past the end of such a text.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tvgtest::GuardedBuffer first(cases[0].data(), cases[0].size(), true);
  EXPECT_DEATH(
      {
        TiXmlDocument document;
        document.Parse(first.data(), nullptr, TIXML_DEFAULT_ENCODING);
      },
      "");
  // Well-formed text at the same place is parsed where it lies.
  const std::string good = "<?xml?><o e=\"\xF0\x9F\x98\x80\"/>";
  tvgtest::GuardedBuffer guarded(good.data(), good.size(), true);
  oqcMarkupImpl markup;
  ASSERT_TRUE(markup.LoadText(guarded.data(), guarded.size()));
  std::string value;
  ASSERT_TRUE(markup.FindFirstNode("o", "", ""));
  EXPECT_TRUE(markup.GetAttribText("e", value));
  EXPECT_EQ("\xF0\x9F\x98\x80", value);
}

TEST(MarkupTest, OnlyWellFormedUtf8Loads) {
  const struct {
    const char* name;
    std::string text;
    bool loads;
  } cases[] = {
      {"ASCII", "<a b=\"c\">d</a>", true},
      {"two, three and four byte characters", "<a b=\"\xC3\xA9\">\xE2\x82\xAC\xF0\x9F\x98\x80</a>", true},
      {"leading byte-order mark", "\xEF\xBB\xBF<a/>", true},
      {"references to characters", "<a b=\"&#xE9;&#233;&#x1F600;\">&#10;&amp;</a>", true},
      {"broken reference is left to the parser", "<a>&#xZZ;</a>", true},
      {"lone continuation byte", "<a>\x80</a>", false},
      {"overlong form", "<a>\xC0\xAF</a>", false},
      {"surrogate", "<a>\xED\xA0\x80</a>", false},
      {"above U+10FFFF", "<a>\xF4\x90\x80\x80</a>", false},
      {"byte never used", "<a>\xFF</a>", false},
      {"sequence cut by another character", "<a>\xE2\x82<b/></a>", false},
      {"NUL inside", std::string("<a>\0</a>", 8), false},
      {"byte-order mark inside", "<a>\xEF\xBB\xBF</a>", false},
      {"U+FFFE", "<a>\xEF\xBF\xBE</a>", false},
      {"reference to NUL", "<a>&#0;</a>", false},
      {"empty reference", "<a b=\"&#x;\"/>", false},
      {"reference to a surrogate", "<a>&#xD800;</a>", false},
      {"reference above U+10FFFF", "<a>&#x110000;</a>", false},
      {"reference wrapping to a surrogate", "<a>&#x10000D800;</a>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqcMarkup xml;
    EXPECT_EQ(c.loads, xml.XmlLoadMemory(c.text));
    EXPECT_EQ(c.loads, xml.IsXmlLoad());
    tvgtest::TempDir dir;
    tvgtest::WriteFile(dir / "doc.xml", c.text);
    if (!c.loads) {
      EXPECT_FALSE(xml.XmlLoadFile(dir / "doc.xml"));
    }
  }
}

// Admitted text is UTF-8, and it is read as UTF-8 whatever its declaration says: a character
// reference gives the character's UTF-8 bytes, never a byte of another encoding.
TEST(MarkupTest, CharacterReferencesBecomeUtf8WhateverTheDeclaration) {
  const char* declarations[] = {"", "<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"};
  for (const char* declaration : declarations) {
    SCOPED_TRACE(declaration);
    oqcMarkup xml;
    ASSERT_TRUE(xml.XmlLoadMemory(std::string(declaration) + "<a n=\"&#233;\">&#xE9;&#x20AC;</a>"));
    ASSERT_TRUE(xml.FindFirstNode("a"));
    std::string value;
    ASSERT_TRUE(xml.GetNodeValue(value));
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", value);
    ASSERT_TRUE(xml.GetAttribText("n", value));
    EXPECT_EQ("\xC3\xA9", value);
  }
}

// The library prints a declaration's values as they are: a value holding a reference or a '"' would
// be printed into other markup (here an element nested 300 deep), so such a declaration is refused.
TEST(MarkupTest, DeclarationsThatWouldPrintAsOtherMarkupAreRefused) {
  const struct {
    const char* name;
    std::string text;
    bool loads;
  } cases[] = {
      {"plain declaration", "<?xml version=\"1.0\" encoding='UTF-8' standalone=\"yes\"?><a/>", true},
      {"quoted '>' and '<'", "<?xml version=\"1>0\" encoding='<'?><a/>", true},
      {"reference in a value", "<?xml version=\"&quot;?&gt;" + Nested(300) + "\"?><a/>", false},
      {"double quote inside single quotes", "<?xml encoding='\"?>" + Nested(300) + "'?><a/>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqcMarkup xml;
    EXPECT_EQ(c.loads, xml.XmlLoadMemory(c.text));
    std::string printed;
    if (c.loads) {
      ASSERT_TRUE(xml.XmlGetString(printed));
      EXPECT_TRUE(xml.XmlLoadMemory(printed));
      EXPECT_TRUE(xml.FindFirstNode("a"));
    }
  }
}

// A file is parsed from the bytes that were checked, with its line ends made "\n".
TEST(MarkupTest, LoadFileParsesTheBytesItChecked) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "doc.xml", "<a>\r\n<b>x\ry\r\nz</b></a>");
  oqcMarkup xml;
  ASSERT_TRUE(xml.XmlLoadFile(dir / "doc.xml"));
  ASSERT_TRUE(xml.FindFirstNode("a"));
  ASSERT_TRUE(xml.FindChildNode("b"));
  std::string value;
  ASSERT_TRUE(xml.GetNodeValue(value));
  EXPECT_EQ("x y z", value);  // the parser condenses the line ends it was given
  ASSERT_TRUE(xml.FindParentNode());
  ASSERT_TRUE(xml.FindParentNode());
  EXPECT_TRUE(xml.XmlSaveFile());  // saved under the name it was loaded from
  EXPECT_NE(std::string::npos, tvgtest::ReadFile(dir / "doc.xml").find("<b>x y z</b>"));
}

}  // namespace
