// The JSON text of tvgpub's --json output must be readable by any conforming reader, whatever
// bytes the documents it shows contain: ill-formed UTF-8 becomes U+FFFD, one per offending byte.
#include <gtest/gtest.h>

#include <string>

#include "tvgpubJson.h"

namespace {

struct Case {
  const char* what;
  std::string in;
  std::string out;  // without the enclosing quotes
};

TEST(TvgpubJsonText, StringsAreWellFormedUtf8WhateverTheInput) {
  const Case cases[] = {
      {"plain text", "abc", "abc"},
      {"quote, backslash and controls", "\"\\\n\t\r\x01", "\\\"\\\\\\n\\t\\r\\u0001"},
      {"two-, three- and four-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"overlong two-byte lead C0/C1", std::string("\xC1\x81") + "\xC0\xAF", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"overlong three-byte form", "\xE0\x80\xAF", "\\ufffd\\ufffd\\ufffd"},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"lead bytes that never start a character", "\xF5\xFF", "\\ufffd\\ufffd"},
      {"lone continuation byte", "a\x80z", "a\\ufffdz"},
      {"sequence cut by the end", "x\xE2\x82", "x\\ufffd\\ufffd"},
      {"sequence cut by an ASCII byte", "\xE2" "A", "\\ufffdA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tvgpub::JsonString(c.in), "\"" + c.out + "\"");
  }
}

}  // namespace
