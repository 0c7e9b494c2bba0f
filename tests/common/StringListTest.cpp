#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oq/cmn/oqcStringList.h"

using oq::cmn::oqcStringList;
using oq::cmn::oqString;

namespace {

std::vector<oqString> Entries(const oqcStringList& list) {
  std::vector<oqString> out;
  for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetString(i));
  return out;
}

void Fill(oqcStringList& list, const std::vector<oqString>& entries) {
  list.RemoveAll();
  for (const oqString& e : entries) list.Add(e);
}

using Strings = std::vector<oqString>;

TEST(StringList, StartsEmptyWithEqualsSeparator) {
  oqcStringList list;
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetNameValueSeparator(), "=");
  EXPECT_EQ(list.GetText(","), "");
  EXPECT_EQ(list.GetString(0), "");
  EXPECT_EQ(list.GetName(0), "");
}

TEST(StringList, AddKeepsDuplicatesAndEmptiesAddUniqueDoesNot) {
  oqcStringList list;
  list.Add("a");
  list.Add("a");
  list.Add("");
  EXPECT_EQ(Entries(list), (Strings{"a", "a", ""}));
  EXPECT_FALSE(list.IsEmpty());

  list.AddUnique("a");
  list.AddUnique("");
  list.AddUnique("A");  // byte-exact: a different entry
  list.AddUnique("b");
  list.AddUnique("b");
  EXPECT_EQ(Entries(list), (Strings{"a", "a", "", "A", "b"}));
}

TEST(StringList, AddStringsAppendsInOrderAndDoublesItself) {
  oqcStringList list, other;
  Fill(list, {"x"});
  Fill(other, {"a", "x", ""});
  list.AddStrings(other);
  EXPECT_EQ(Entries(list), (Strings{"x", "a", "x", ""}));
  EXPECT_EQ(Entries(other), (Strings{"a", "x", ""}));

  list.AddStrings(list);
  EXPECT_EQ(Entries(list), (Strings{"x", "a", "x", "", "x", "a", "x", ""}));
}

TEST(StringList, Update) {
  const struct {
    const char* name;
    int index;
    oqString text;
    bool ok;
    Strings after;
  } cases[] = {
      {"replaces", 1, "z", true, {"a", "z", "c"}},
      {"negative index", -1, "z", false, {"a", "b", "c"}},
      {"index at count", 3, "z", false, {"a", "b", "c"}},
      {"equal to itself", 1, "b", false, {"a", "b", "c"}},
      {"equal to another entry", 0, "c", false, {"a", "b", "c"}},
      {"empty text", 0, "", false, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oqcStringList list;
    Fill(list, {"a", "b", "c"});
    EXPECT_EQ(list.Update(c.index, c.text), c.ok);
    EXPECT_EQ(Entries(list), c.after);
  }
}

TEST(StringList, Remove) {
  oqcStringList list;
  EXPECT_TRUE(list.Remove(0));  // no entries: nothing to do, not an error
  EXPECT_TRUE(list.Remove(-5));

  Fill(list, {"a", "b", "c"});
  EXPECT_FALSE(list.Remove(3));
  EXPECT_FALSE(list.Remove(-1));
  EXPECT_TRUE(list.Remove(1));
  EXPECT_EQ(Entries(list), (Strings{"a", "c"}));

  // The first entry equal to the indexed one is the one removed.
  Fill(list, {"a", "b", "a", "c"});
  EXPECT_TRUE(list.Remove(2));
  EXPECT_EQ(Entries(list), (Strings{"b", "a", "c"}));
}

TEST(StringList, RemoveAllKeepsSeparator) {
  oqcStringList list;
  list.SetNameValueSeparator(": ");
  Fill(list, {"a", "b"});
  list.RemoveAll();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(list.GetNameValueSeparator(), ": ");
}

TEST(StringList, LookupByTextAndByName) {
  oqcStringList list;
  Fill(list, {"path=/a", "Path=/b", "flag", "path=/c", "=v", "k=a=b"});
  EXPECT_EQ(list.GetIndexOf("flag"), 2);
  EXPECT_EQ(list.GetIndexOf("path"), -1);
  EXPECT_EQ(list.GetIndexOf("path=/c"), 3);

  const struct {
    oqString name;
    int index;
    oqString value;
  } cases[] = {
      {"path", 0, "/a"}, {"Path", 1, "/b"}, {"PATH", -1, ""}, {"flag", 2, ""},
      {"", 4, "v"},      {"k", 5, "a=b"},   {"k=a", -1, ""},  {"pat", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name '" + c.name + "'");
    EXPECT_EQ(list.GetIndexOfName(c.name), c.index);
    EXPECT_EQ(list.GetValue(c.name), c.value);
  }
}

TEST(StringList, NamesAndValuesByIndex) {
  oqcStringList list;
  Fill(list, {"k=v", "bare", "k2=x=y", "=only"});
  EXPECT_EQ(list.GetName(0), "k");
  EXPECT_EQ(list.GetName(1), "bare");
  EXPECT_EQ(list.GetName(2), "k2");
  EXPECT_EQ(list.GetName(3), "");
  EXPECT_EQ(list.GetName(4), "");
  EXPECT_EQ(list.GetName(-1), "");

  oqString name = "n", value = "v";
  list.GetNameAndValue(2, name, value);
  EXPECT_EQ(name, "k2");
  EXPECT_EQ(value, "x=y");
  list.GetNameAndValue(1, name, value);
  EXPECT_EQ(name, "bare");
  EXPECT_EQ(value, "");

  name = "keep", value = "this";
  list.GetNameAndValue(4, name, value);
  list.GetNameAndValue(-1, name, value);
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(value, "this");
}

TEST(StringList, SetValueReplacesOrAppends) {
  oqcStringList list;
  list.SetText("k1=a,k2=b", ",");
  EXPECT_EQ(list.GetValue("k2"), "b");
  EXPECT_EQ(list.GetIndexOfName("k3"), -1);

  list.SetValue("k3", "x");
  EXPECT_EQ(Entries(list), (Strings{"k1=a", "k2=b", "k3=x"}));
  list.SetValue("k1", "y");
  EXPECT_EQ(Entries(list), (Strings{"k1=y", "k2=b", "k3=x"}));
  list.SetValue("k2", "");
  EXPECT_EQ(list.GetString(1), "k2=");
  list.SetValue("", "ignored");
  EXPECT_EQ(list.GetCount(), 3);
}

TEST(StringList, CustomSeparatorAppliesToEveryNameValueOperation) {
  oqcStringList list;
  list.SetNameValueSeparator(": ");
  Fill(list, {"Host: example", "Content-Type: text/xml", "a=b"});
  EXPECT_EQ(list.GetValue("Content-Type"), "text/xml");
  EXPECT_EQ(list.GetName(2), "a=b");
  list.SetValue("Host", "other");
  EXPECT_EQ(list.GetString(0), "Host: other");
  list.SetValue("Accept", "*/*");
  EXPECT_EQ(list.GetString(3), "Accept: */*");

  // Without a separator every entry is all name.
  list.SetNameValueSeparator("");
  EXPECT_EQ(list.GetName(0), "Host: other");
  EXPECT_EQ(list.GetIndexOfName("a=b"), 2);
  EXPECT_EQ(list.GetValue("a=b"), "");
}

TEST(StringList, SetTextSplitsAtDelimiter) {
  const struct {
    oqString text, delimiter;
    Strings entries;
  } cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a,b,", ",", {"a", "b"}},
      {"a,b,,", ",", {"a", "b", ""}},
      {",", ",", {""}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a\r\nb\r\n", "\r\n", {"a", "b"}},
      {"a\r\nb\nc", "\r\n", {"a", "b\nc"}},
      {"a", "long delimiter", {"a"}},
      {"a,b", "", {"a,b"}},
      {"", "", {""}},
      {oqString("a\0b", 3), oqString("\0", 1), {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "' split at '" + c.delimiter + "'");
    oqcStringList list;
    Fill(list, {"old", "entries"});
    list.SetText(c.text, c.delimiter);
    EXPECT_EQ(Entries(list), c.entries);
  }
}

TEST(StringList, GetTextAppendsDelimiterAfterEveryEntryAndRoundTrips) {
  oqcStringList list;
  Fill(list, {"a", "b"});
  EXPECT_EQ(list.GetText(","), "a,b,");
  EXPECT_EQ(list.GetText("\n"), "a\nb\n");
  EXPECT_EQ(list.GetText(""), "ab");

  oqcStringList back;
  back.SetText(list.GetText(","), ",");
  EXPECT_EQ(Entries(back), (Strings{"a", "b"}));

  // Empty entries survive the round trip, a trailing one included.
  Fill(list, {"", "x", ""});
  EXPECT_EQ(list.GetText(";"), ";x;;");
  back.SetText(list.GetText(";"), ";");
  EXPECT_EQ(Entries(back), (Strings{"", "x", ""}));
}

}  // namespace
