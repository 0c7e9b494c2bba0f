/*
 * Checks the text helpers of oqcStringUtil with Google Test: Unicode and locale conversions,
 * formatting, cutting and replacing, name/value splitting, numbers in both directions, hexadecimal
 * text and raw buffer copies. Many tests walk a local table whose rows hold the input and the
 * expected result, with a trace that identifies the failing row. Two small helpers supply input:
 * one builds wide strings from numeric units, the other reaches the argument-list overload of
 * Format. The tests share no mutable state, so their order does not matter. Several pin that
 * failure is reported as an empty text or a zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqcStringList;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt8;
using oq::cmn::oqWString;
using namespace oq::cmn;  // NUMBASE_* enumerators

namespace {

// Stores one wchar_t per unit, so the caller decides whether the list is UTF-16 or UTF-32, and
// zeros or unpaired surrogates can be placed freely. Values above 0xFFFF survive the cast only
// where wchar_t is wider than 16 bits, which the supplementary rows below depend on.
oqWString Wide(std::initializer_list<char32_t> units) {
  oqWString out;
  for (char32_t u : units) out.push_back(static_cast<wchar_t>(u));
  return out;
}

// Calls the argument-list form of Format the way a variadic wrapper does.
oqString FormatList(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Passing a va_list selects the overload that has the 1024 character limit. The result is held
  // in a local because va_end must run before the function returns.
  oqString result = oqcStringUtil::Format(format, arguments);
  va_end(arguments);
  return result;
}

// ---------------------------------------------------------------------------
// Unicode encoding forms

struct UnicodeCase {
  const char* name;
  oqString utf8;
  // One UTF-16 unit per element, so a character above U+FFFF takes two elements here but one in
  // utf32.
  oqWString utf16;
  oqWString utf32;
};

TEST(StringUtilUnicode, ConvertsBetweenAllThreeFormsBothWays) {
  // The boundary rows hold the smallest and largest character of each UTF-8 length, and 0xD7FF and
  // 0xE000 sit on either side of the surrogate gap. For U+1F600 in the last row, subtracting
  // 0x10000 leaves 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, which gives the
  // pair 0xD83D, 0xDE00.
  const UnicodeCase cases[] = {
      {"ascii", "Az09~", Wide({'A', 'z', '0', '9', '~'}), Wide({'A', 'z', '0', '9', '~'})},
      {"nul inside", oqString("a\0b", 3), Wide({'a', 0, 'b'}), Wide({'a', 0, 'b'})},
      {"two-byte bounds", "\xC2\x80\xDF\xBF", Wide({0x80, 0x7FF}), Wide({0x80, 0x7FF})},
      {"three-byte bounds", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       Wide({0x800, 0xD7FF, 0xE000, 0xFFFF}), Wide({0x800, 0xD7FF, 0xE000, 0xFFFF})},
      {"supplementary bounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       Wide({0xD800, 0xDC00, 0xDBFF, 0xDFFF}), Wide({0x10000, 0x10FFFF})},
      {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", Wide({'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 'z'}),
       Wide({'a', 0xE9, 0x20AC, 0x1F600, 'z'})},
  };
  for (const UnicodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oqcStringUtil::Utf8To16(c.utf8), c.utf16);
    EXPECT_EQ(oqcStringUtil::Utf8To32(c.utf8), c.utf32);
    EXPECT_EQ(oqcStringUtil::Utf16To8(c.utf16), c.utf8);
    EXPECT_EQ(oqcStringUtil::Utf16To32(c.utf16), c.utf32);
    EXPECT_EQ(oqcStringUtil::Utf32To8(c.utf32), c.utf8);
    EXPECT_EQ(oqcStringUtil::Utf32To16(c.utf32), c.utf16);
    // The oqString variants must give the same results as the Utf8 ones, which fixes UTF-8 as the
    // encoding assumed for an oqString here.
    EXPECT_EQ(oqcStringUtil::oqStringToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(oqcStringUtil::oqStringToUtf32(c.utf8), c.utf32);
    EXPECT_EQ(oqcStringUtil::Utf16TooqString(c.utf16), c.utf8);
    EXPECT_EQ(oqcStringUtil::Utf32TooqString(c.utf32), c.utf8);
  }
}

// One bad sequence discards the whole result: "a\x80" yields nothing rather than "a".
TEST(StringUtilUnicode, IllFormedUtf8GivesEmptyResult) {
  // The overlong rows would decode to values that have a shorter form: C0 AF gives 0x2F and E0 9F
  // BF gives 0x7FF. ED A0 80 would be the surrogate 0xD800, and F4 90 80 80 would be 0x110000, one
  // past the last code point. Literals such as "\xC3" "a" are split because a hex escape would
  // otherwise swallow the following letter as another digit.
  const struct {
    const char* name;
    oqString text;
  } cases[] = {
      {"lone continuation", "a\x80"},
      {"overlong two-byte", "\xC0\xAF"},
      {"overlong C1 lead", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x9F\xBF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"},
      {"encoded surrogate", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FF byte", "ok\xFF"},
      {"truncated at end", "ab\xE2\x82"},
      {"lead followed by ascii", "\xC3" "a"},
      {"bad second continuation", "\xE2\x82" "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(oqcStringUtil::Utf8To16(c.text).empty());
    EXPECT_TRUE(oqcStringUtil::Utf8To32(c.text).empty());
  }
}

TEST(StringUtilUnicode, UnpairedSurrogatesAndOutOfRangeValuesGiveEmptyResult) {
  // In the "high then high" row the second and third units form a valid pair, yet the unpaired
  // first unit must still void the whole text. The last row holds a value that is a valid code
  // point but cannot be a single UTF-16 unit.
  const struct {
    const char* name;
    oqWString text;
  } utf16Cases[] = {
      {"lone high at end", Wide({'a', 0xD800})},
      {"lone low", Wide({0xDC00, 'a'})},
      {"high then ascii", Wide({0xDBFF, 'a'})},
      {"high then high", Wide({0xD800, 0xD800, 0xDC00})},
      {"unit above 16 bits", Wide({'a', 0x10000})},
  };
  for (const auto& c : utf16Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(oqcStringUtil::Utf16To8(c.text).empty());
    EXPECT_TRUE(oqcStringUtil::Utf16To32(c.text).empty());
  }
  // Where wchar_t is signed, -1 lies below every upper bound, so a decoder that tested only value
  // > 0x10FFFF on the signed type would let it through.
  const struct {
    const char* name;
    oqWString text;
  } utf32Cases[] = {
      {"surrogate value", Wide({'a', 0xDFFF})},
      {"above U+10FFFF", Wide({0x110000})},
      {"negative wide value", oqWString(1, static_cast<wchar_t>(-1))},
  };
  for (const auto& c : utf32Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(oqcStringUtil::Utf32To8(c.text).empty());
    EXPECT_TRUE(oqcStringUtil::Utf32To16(c.text).empty());
  }
}

// Empty input and ill-formed input both give an empty result, so a caller who must tell them apart
// has to look at the input as well.
TEST(StringUtilUnicode, EmptyInputGivesEmptyOutput) {
  EXPECT_TRUE(oqcStringUtil::Utf8To16("").empty());
  EXPECT_TRUE(oqcStringUtil::Utf8To32("").empty());
  EXPECT_TRUE(oqcStringUtil::Utf16To8(L"").empty());
  EXPECT_TRUE(oqcStringUtil::Utf16To32(L"").empty());
  EXPECT_TRUE(oqcStringUtil::Utf32To8(L"").empty());
  EXPECT_TRUE(oqcStringUtil::Utf32To16(L"").empty());
}

// ---------------------------------------------------------------------------
// Multibyte <-> wide through a locale

TEST(StringUtilMultibyte, AsciiRoundTripsUnderTheClassicLocale) {
  // The explicit length of 23 counts 18 characters, the NUL and "tail"; without it the string
  // would end at the NUL and the test would not show that conversion continues past one.
  const oqString text("path/to file-1.txt\0tail", 23);
  const oqWString wide = oqcStringUtil::MbsToWcs(text);
  // Must stop the test on a mismatch, because the loop below indexes both strings with the same
  // counter.
  ASSERT_EQ(wide.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(wide[i], static_cast<wchar_t>(text[i]));
  EXPECT_EQ(oqcStringUtil::WcsToMbs(wide), text);
  EXPECT_EQ(oqcStringUtil::oqStringToWcs(text), wide);
  EXPECT_EQ(oqcStringUtil::WcsTooqString(wide), text);
  EXPECT_TRUE(oqcStringUtil::MbsToWcs("").empty());
  EXPECT_TRUE(oqcStringUtil::WcsToMbs(L"").empty());
}

// The classic locale converts the tag characters U+E0000..U+E007F to nothing; glibc aborted when a run
// of them produced no byte at all. Every wide text converts without ending the process.
TEST(StringUtilMultibyte, TagCharactersConvertToNothingUnderTheClassicLocale) {
  // The NULs must come out in the right number even when the runs between them yield no bytes: the
  // third row has three NULs among three tags and expects exactly three bytes. In the last row
  // 0xE9 makes the conversion fail, which gives the same empty text as a run of tags alone.
  const struct {
    const char* name;
    oqWString wide;
    oqString expected;
  } cases[] = {
      {"one tag", Wide({0xE0001}), ""},
      {"only tags", Wide({0xE0000, 0xE0041, 0xE007F}), ""},
      {"tags between NULs", Wide({0xE0001, 0, 0xE0002, 0, 0, 0xE0003}), oqString("\0\0\0", 3)},
      {"tags around text", Wide({0xE0001, 'a', 0xE0002, 0, 0xE0003, 'b'}), oqString("a\0b", 3)},
      {"tags and a character the locale cannot convert", Wide({0xE0001, 0xE9}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, oqcStringUtil::WcsToMbs(c.wide));
  }
}

// A multibyte locale exercises the error and incomplete-sequence paths, which
// the single-byte classic locale cannot reach.
TEST(StringUtilMultibyte, Utf8LocaleConvertsStopsAtIncompleteSequencesAndRejectsErrors) {
  std::locale utf8;
  // Constructing a named locale throws when the system does not provide it, so the absence of
  // C.UTF-8 skips the test instead of failing it.
  try {
    utf8 = std::locale("C.UTF-8");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  }
  EXPECT_EQ(oqcStringUtil::MbsToWcs("a\xC3\xA9\xE2\x82\xAC", utf8), Wide({'a', 0xE9, 0x20AC}));
  // The last unit, 0x1F600, is a single wide element that becomes four bytes, so the output buffer
  // cannot be sized at one byte per wide character.
  EXPECT_EQ(oqcStringUtil::WcsToMbs(Wide({'a', 0xE9, 0x20AC, 0x1F600}), utf8),
            "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Ends inside a sequence: what came before it.
  EXPECT_EQ(oqcStringUtil::MbsToWcs("ab\xE2\x82", utf8), Wide({'a', 'b'}));
  // Invalid byte: the whole conversion fails.
  EXPECT_TRUE(oqcStringUtil::MbsToWcs("ab\xFF" "cd", utf8).empty());
  EXPECT_TRUE(oqcStringUtil::WcsToMbs(Wide({'a', 0xD800}), utf8).empty());  // surrogate
}

// ---------------------------------------------------------------------------
// Formatting

TEST(StringUtilFormat, FormatsWithoutLengthLimit) {
  EXPECT_EQ(oqcStringUtil::Format("%d-%s", 7, "x"), "7-x");
  // 3.14159 is rounded to "3.14" and padded on the left to five places, "a" is padded on the right
  // to three, and 255 prints as "ff".
  EXPECT_EQ(oqcStringUtil::Format("[%5.2f|%-3s|%x]", 3.14159, "a", 255u), "[ 3.14|a  |ff]");
  EXPECT_EQ(oqcStringUtil::Format("plain"), "plain");
  const oqString big(2000, 'q');
  EXPECT_EQ(oqcStringUtil::Format("<%s>", big.c_str()), "<" + big + ">");
  // The %c writes a NUL after the 2000 characters, and the result ends there, so "tail" is lost
  // although the formatted output contains it.
  EXPECT_EQ(oqcStringUtil::Format("%s%c%s", big.c_str(), '\0', "tail"), big);
  // These lengths lie on both sides of 256 and far beyond it, so an implementation that first
  // tries a fixed buffer and then a larger one is checked at the switch, including the place its
  // terminating NUL needs.
  for (size_t n : {254, 255, 256, 257, 4096}) {
    const oqString text(n, 'a');
    EXPECT_EQ(oqcStringUtil::Format("%s", text.c_str()), text) << n;
  }
}

TEST(StringUtilFormat, SingleZeroOrNullArgumentUsesTheVariadicForm) {
  // A literal 0 converts to a va_list pointer; it must still be formatted as a value.
  EXPECT_EQ(oqcStringUtil::Format("%d", 0), "0");
  // 0L is a null pointer constant too, so it could pick the argument-list overload just like a
  // plain 0.
  EXPECT_EQ(oqcStringUtil::Format("%ld", 0L), "0");
  EXPECT_EQ(oqcStringUtil::Format("%c", 'z'), "z");
  // How %p prints a null pointer depends on the C library, so the expected text comes from a call
  // whose argument is a typed pointer and cannot be taken for an argument list.
  EXPECT_EQ(oqcStringUtil::Format("%p", nullptr), oqcStringUtil::Format("%p", static_cast<void*>(nullptr)));
}

// A null format, an empty output and a failed conversion all return the empty string, in the
// variadic form and in the argument-list form alike.
TEST(StringUtilFormat, EmptyResults) {
  EXPECT_EQ(oqcStringUtil::Format(nullptr), "");
  EXPECT_EQ(oqcStringUtil::Format("%s", ""), "");
  EXPECT_EQ(FormatList(nullptr), "");
  EXPECT_EQ(FormatList("%s", ""), "");
  // The output ends at its first NUL.
  EXPECT_EQ(oqcStringUtil::Format("ab%cdef", '\0'), "ab");
  EXPECT_EQ(FormatList("ab%cdef", '\0'), "ab");
  // A wide character the classic locale cannot encode makes formatting fail.
  const wchar_t unencodable[] = {static_cast<wchar_t>(0x20AC), 0};
  // The "x" formatted before the failing character is dropped too, so no partial text is returned.
  EXPECT_EQ(oqcStringUtil::Format("x%lsy", unencodable), "");
  EXPECT_EQ(FormatList("x%lsy", unencodable), "");
}

TEST(StringUtilFormat, ArgumentListFormIsCutAfter1024Characters) {
  EXPECT_EQ(FormatList("%d-%s", 7, "x"), "7-x");
  // Exactly 1024 characters must pass uncut; the limit counts characters of text, without a
  // terminating NUL.
  const oqString exact(1024, 'e');
  EXPECT_EQ(FormatList("%s", exact.c_str()), exact);
  const oqString big(2000, 'q');
  EXPECT_EQ(FormatList("%s", big.c_str()), big.substr(0, 1024));
  // The formatted text is 1025 characters long, so just the final "!" is cut off.
  EXPECT_EQ(FormatList("%s!", exact.c_str()), exact);
}

// ---------------------------------------------------------------------------
// Case and comparison

TEST(StringUtilCase, ClassicLocaleChangesOnlyAsciiLetters) {
  // The 11 bytes include a NUL followed by "q", which shows that conversion runs over the full
  // length. The bytes C3 A9 and E9 are not ASCII and must come through unchanged.
  const oqString text("aZ09_-\xC3\xA9\xE9\0q", 11);
  EXPECT_EQ(oqcStringUtil::ToUpper(text), oqString("AZ09_-\xC3\xA9\xE9\0Q", 11));
  EXPECT_EQ(oqcStringUtil::ToLower(text), oqString("az09_-\xC3\xA9\xE9\0q", 11));
  EXPECT_EQ(oqcStringUtil::ToUpper(""), "");
}

TEST(StringUtilCase, Comparisons) {
  // "a" against "B" changes sign between the two comparisons: as bytes 0x61 is above 0x42, but
  // with case ignored a comes before b. The rows with NULs show that the full length is compared
  // and that a longer text sorts after its own prefix.
  const struct {
    oqString a, b;
    int caseSign, noCaseSign;
  } cases[] = {
      {"abc", "abc", 0, 0},
      {"", "", 0, 0},
      {"ab", "abc", -1, -1},
      {"abc", "ab", 1, 1},
      {"", "a", -1, -1},
      {"ABC", "abc", -1, 0},
      {"a", "B", 1, -1},
      {"\x80", "a", 1, 1},  // bytes compare unsigned
      {oqString("a\0b", 3), oqString("a\0c", 3), -1, -1},
      {oqString("a\0", 2), "a", 1, 1},
  };
  // Reduces a result to -1, 0 or 1, for example 7 to 1, because the tests fix the direction of the
  // comparison but not its magnitude.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.a + "' vs '" + c.b + "'");
    EXPECT_EQ(sign(oqcStringUtil::CompareCase(c.a, c.b)), c.caseSign);
    EXPECT_EQ(sign(oqcStringUtil::CompareNoCase(c.a, c.b)), c.noCaseSign);
  }
}

// ---------------------------------------------------------------------------
// Cutting, replacing, trimming

TEST(StringUtilCut, LeftRightMid) {
  // A count larger than the text returns the whole text, and a count of 0 returns an empty one, at
  // either end.
  EXPECT_EQ(oqcStringUtil::Left("hello", 2), "he");
  EXPECT_EQ(oqcStringUtil::Left("ab", 5), "ab");
  EXPECT_EQ(oqcStringUtil::Left("ab", 0), "");
  EXPECT_EQ(oqcStringUtil::Right("hello", 2), "lo");
  EXPECT_EQ(oqcStringUtil::Right("ab", 5), "ab");
  EXPECT_EQ(oqcStringUtil::Right("ab", 0), "");
  // Positions start at 0, and a start at or past the end gives an empty text. In 32 bits 1 +
  // 0xFFFFFFFF wraps to 0 and 0xFFFFFFFF + 2 wraps to 1, so the two largest rows catch an end
  // position computed without regard to overflow.
  const struct {
    oqUInt32 start, count;
    const char* expected;
  } mids[] = {
      {0, 5, "hello"}, {1, 3, "ell"}, {2, 10, "llo"}, {4, 1, "o"}, {5, 1, ""},
      {7, 1, ""}, {1, 0, ""}, {1, 0xFFFFFFFFu, "ello"}, {0xFFFFFFFFu, 2, ""},
  };
  for (const auto& m : mids) {
    SCOPED_TRACE(testing::Message() << "Mid(hello, " << m.start << ", " << m.count << ")");
    EXPECT_EQ(oqcStringUtil::Mid("hello", m.start, m.count), m.expected);
  }
}

TEST(StringUtilReplace, TextForm) {
  // Matches are taken from left to right without overlap, so "aaaa" holds two matches of "aa" and
  // becomes "bb". An empty search text matches nothing and leaves the input as it is.
  const struct {
    oqString text, find, with;
    // When false, only the first match is replaced: "abcabc" without its first "bc" is "aabc".
    bool all;
    oqString expected;
  } cases[] = {
      {"aaa", "a", "aa", true, "aaaaaa"},  // inserted text is not searched again
      {"aaa", "a", "aa", false, "aaaa"},
      {"aaaa", "aa", "b", true, "bb"},
      {"a/b/c", "/", "::", true, "a::b::c"},
      {"abcabc", "bc", "", true, "aa"},
      {"abcabc", "bc", "", false, "aabc"},
      {"abc", "", "x", true, "abc"},
      {"abc", "zz", "x", true, "abc"},
      {"", "a", "b", true, ""},
      {"abc", "abc", "", true, ""},
      {"$loghome$/x", "$loghome$", "/home/u", true, "/home/u/x"},
      {oqString("a\0b\0", 4), oqString("\0", 1), "-", true, "a-b-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Replace('" + c.text + "', '" + c.find + "', '" + c.with + "')");
    EXPECT_EQ(oqcStringUtil::Replace(c.text, c.find, c.with, c.all), c.expected);
  }
  EXPECT_EQ(oqcStringUtil::Replace("x.y.z", ".", "/"), "x/y/z");  // all is the default
}

TEST(StringUtilReplace, ByteForm) {
  EXPECT_EQ(oqcStringUtil::Replace("a.b.c", '.', '/', true), "a/b/c");
  // With all set to false just the first dot changes, as in the text form.
  EXPECT_EQ(oqcStringUtil::Replace("a.b.c", '.', '/', false), "a/b.c");
  EXPECT_EQ(oqcStringUtil::Replace("a.b.c", '.', '/'), "a/b/c");
  EXPECT_EQ(oqcStringUtil::Replace("abc", 'z', '/'), "abc");
  // The copy ends at the first NUL of the text...
  EXPECT_EQ(oqcStringUtil::Replace(oqString("a.b\0c.d", 7), '.', '_'), "a_b");
  // ...except that a NUL `from` returns the text untouched.
  const oqString withNul("a\0b", 3);
  // Here the bytes after the NUL are kept, in contrast to the call above, which returns three of
  // its seven bytes.
  EXPECT_EQ(oqcStringUtil::Replace(withNul, '\0', 'x'), withNul);
}

TEST(StringUtilTrim, RemovesSetBytesButKeepsTextsMadeOnlyOfThem) {
  // The set is a collection of bytes, not a prefix or suffix to match in order, so " \t/" strips
  // these three in whatever order they occur. A text made up entirely of set bytes, such as three
  // spaces, is returned whole instead of becoming empty, and an empty set removes nothing.
  const struct {
    oqString text, set, left, right, both;
  } cases[] = {
      {"  a b  ", " ", "a b  ", "  a b", "a b"},
      {"   ", " ", "   ", "   ", "   "},
      {"//x/", "/", "x/", "//x", "x"},
      {"x", " ", "x", "x", "x"},
      {"", " ", "", "", ""},
      {" a ", "", " a ", " a ", " a "},
      {" \t/a/\t ", " \t/", "a/\t ", " \t/a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "' set '" + c.set + "'");
    EXPECT_EQ(oqcStringUtil::TrimLeft(c.text, c.set), c.left);
    EXPECT_EQ(oqcStringUtil::TrimRight(c.text, c.set), c.right);
    EXPECT_EQ(oqcStringUtil::Trim(c.text, c.set), c.both);
  }
}

// ---------------------------------------------------------------------------
// Name/value on one text

TEST(StringUtilNameValue, SplitsAtFirstSeparator) {
  // The value starts after the complete separator, so "a::b::c" splits into "a" and "b::c".
  // Without a separator the whole text is the name and the value is empty.
  const struct {
    oqString text, separator, name, value;
  } cases[] = {
      {"k=v", "=", "k", "v"},
      {"k=v=w", "=", "k", "v=w"},
      {"k=", "=", "k", ""},
      {"=v", "=", "", "v"},
      {"k", "=", "k", ""},
      {"a::b::c", "::", "a", "b::c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The outputs start with stale contents so that a row expecting an empty name or value fails
    // if the function leaves that output unassigned.
    oqString name = "old name", value = "old value";
    oqcStringUtil::GetNameAndValue(c.text, name, value, c.separator);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
  }
}

// Neither call touches the outputs, so a caller sees whatever they held before. This differs from
// a text that merely lacks the separator, where the value is set to empty.
TEST(StringUtilNameValue, EmptyTextOrSeparatorWritesNothing) {
  oqString name = "n", value = "v";
  oqcStringUtil::GetNameAndValue("", name, value, "=");
  oqcStringUtil::GetNameAndValue("k=v", name, value, "");
  EXPECT_EQ(name, "n");
  EXPECT_EQ(value, "v");
}

TEST(StringUtilNameValue, OutputMayBeTheInputText) {
  oqString text = "key=value";
  oqString name;
  // The same object is both the input and the value output. The function must have taken both
  // parts out of the text before it overwrites it, or the name would be cut from changed contents.
  oqcStringUtil::GetNameAndValue(text, name, text, "=");
  EXPECT_EQ(name, "key");
  EXPECT_EQ(text, "value");
}

// Differs from GetNameAndValue in two ways: "a=b=c" gives "c" rather than "b=c", and a text
// without the separator comes back whole instead of as an empty value. An empty separator gives an
// empty result.
TEST(StringUtilNameValue, GetValueTakesThePartAfterTheLastSeparator) {
  EXPECT_EQ(oqcStringUtil::GetValue("a=b=c", "="), "c");
  EXPECT_EQ(oqcStringUtil::GetValue("dir/sub/file", "/"), "file");
  EXPECT_EQ(oqcStringUtil::GetValue("dir/", "/"), "");
  EXPECT_EQ(oqcStringUtil::GetValue("plain", "="), "plain");
  EXPECT_EQ(oqcStringUtil::GetValue("", "="), "");
  EXPECT_EQ(oqcStringUtil::GetValue("a=b", ""), "");
}

// ---------------------------------------------------------------------------
// Text to number

TEST(StringUtilNumber, UInt32AcrossBases) {
  // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF and "-4294967295" gives 1. Leading
  // white space is accepted except in binary, trailing characters are not, and a magnitude over 32
  // bits gives 0, so a returned 0 may mean a real zero or unusable text. A leading zero does not
  // switch decimal to octal: "00042" is 42. In automatic mode the first letter x, b or o picks the
  // base and must be followed by digits.
  const struct {
    const char* text;
    oqeStringNumBase base;
    oqUInt32 expected;
  } cases[] = {
      {"42", NUMBASE_DEC, 42},
      {" 42", NUMBASE_DEC, 42},
      {"\t\n\v\f\r 7", NUMBASE_DEC, 7},
      {"+42", NUMBASE_DEC, 42},
      {"-1", NUMBASE_DEC, 0xFFFFFFFFu},
      {"-4294967295", NUMBASE_DEC, 1},
      {"4294967295", NUMBASE_DEC, 0xFFFFFFFFu},
      {"00042", NUMBASE_DEC, 42},
      {"42 ", NUMBASE_DEC, 0},
      {"4x", NUMBASE_DEC, 0},
      {"4294967296", NUMBASE_DEC, 0},
      {"-4294967296", NUMBASE_DEC, 0},
      {"99999999999999999999999", NUMBASE_DEC, 0},
      {"", NUMBASE_DEC, 0},
      {" ", NUMBASE_DEC, 0},
      {"+", NUMBASE_DEC, 0},
      {"- 1", NUMBASE_DEC, 0},
      {"0x10", NUMBASE_DEC, 0},
      {"1.5", NUMBASE_DEC, 0},
      {"ff", NUMBASE_HEX, 255},
      {"FF", NUMBASE_HEX, 255},
      {"0x1F", NUMBASE_HEX, 31},
      {"0X1f", NUMBASE_HEX, 31},
      {" -0x1", NUMBASE_HEX, 0xFFFFFFFFu},
      {"ffffffff", NUMBASE_HEX, 0xFFFFFFFFu},
      {"100000000", NUMBASE_HEX, 0},
      {"0x", NUMBASE_HEX, 0},
      {"fg", NUMBASE_HEX, 0},
      {"17", NUMBASE_OCT, 15},
      {"017", NUMBASE_OCT, 15},
      {"8", NUMBASE_OCT, 0},
      {"37777777777", NUMBASE_OCT, 0xFFFFFFFFu},
      {"101", NUMBASE_BIN, 5},
      {"0000101", NUMBASE_BIN, 5},
      {"102", NUMBASE_BIN, 0},
      {" 101", NUMBASE_BIN, 0},
      {"-101", NUMBASE_BIN, 0},
      {"x1F", NUMBASE_AUTO, 31},
      {"b101", NUMBASE_AUTO, 5},
      {"o17", NUMBASE_AUTO, 15},
      {"42", NUMBASE_AUTO, 42},
      {"0x1F", NUMBASE_AUTO, 0},  // "0x" is not a prefix in this mode
      {"X1F", NUMBASE_AUTO, 0},   // prefixes are lower case only
      {"B101", NUMBASE_AUTO, 0},
      {"x", NUMBASE_AUTO, 0},
      {"b", NUMBASE_AUTO, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "'" << c.text << "' base " << c.base);
    EXPECT_EQ(oqcStringUtil::TooqUInt32(c.text, c.base), c.expected);
  }
  EXPECT_EQ(oqcStringUtil::TooqUInt32("42"), 42u);  // decimal by default
}

TEST(StringUtilNumber, WidthsAndSignedBitPatterns) {
  EXPECT_EQ(oqcStringUtil::TooqUInt16("65535"), 65535);
  // Dropping the high bits of 70000 would leave 4464; the rule is that a value too wide for the
  // type becomes 0.
  EXPECT_EQ(oqcStringUtil::TooqUInt16("70000"), 0);
  EXPECT_EQ(oqcStringUtil::TooqUInt16("65536"), 0);
  EXPECT_EQ(oqcStringUtil::TooqUInt16("-65535"), 1);
  // Signed types accept the full unsigned range of their width and reinterpret the bits: 65535
  // becomes -1 and 32768 becomes -32768. Only a magnitude that needs a 17th bit is refused.
  EXPECT_EQ(oqcStringUtil::TooqInt16("65535"), -1);
  EXPECT_EQ(oqcStringUtil::TooqInt16("-1"), -1);
  EXPECT_EQ(oqcStringUtil::TooqInt16("32768"), -32768);
  EXPECT_EQ(oqcStringUtil::TooqInt16("-32768"), -32768);
  EXPECT_EQ(oqcStringUtil::TooqInt16("65536"), 0);
  EXPECT_EQ(oqcStringUtil::TooqInt16("ffff", NUMBASE_HEX), -1);

  EXPECT_EQ(oqcStringUtil::TooqInt32("4294967295"), -1);
  EXPECT_EQ(oqcStringUtil::TooqInt32("2147483648"), std::numeric_limits<oqInt32>::min());
  EXPECT_EQ(oqcStringUtil::TooqInt32("-2147483648"), std::numeric_limits<oqInt32>::min());
  EXPECT_EQ(oqcStringUtil::TooqInt32("-12"), -12);
  EXPECT_EQ(oqcStringUtil::TooqInt32("4294967296"), 0);

  EXPECT_EQ(oqcStringUtil::TooqUInt64("18446744073709551615"), std::numeric_limits<oqUInt64>::max());
  EXPECT_EQ(oqcStringUtil::TooqUInt64("18446744073709551616"), 0u);
  EXPECT_EQ(oqcStringUtil::TooqUInt64("ffffffffffffffff", NUMBASE_HEX), std::numeric_limits<oqUInt64>::max());
  // A 1 followed by sixteen hexadecimal zeros is 2^64, the first value that no longer fits.
  EXPECT_EQ(oqcStringUtil::TooqUInt64("10000000000000000", NUMBASE_HEX), 0u);
  EXPECT_EQ(oqcStringUtil::TooqInt64("18446744073709551615"), -1);
  EXPECT_EQ(oqcStringUtil::TooqInt64("-9223372036854775808"), std::numeric_limits<oqInt64>::min());
  // This is 2^40, which would be lost if the value passed through a 32-bit type on its way.
  EXPECT_EQ(oqcStringUtil::TooqInt64("1099511627776"), 1099511627776LL);
}

TEST(StringUtilNumber, BinaryReadsOnlyAsManyDigitsAsTheTypeHasValueBits) {
  // Binary differs from the other bases in that excess digits are ignored instead of making the
  // result 0. Of these 17 digits the first 16 are read, which gives 0x8000.
  const oqString one16 = "1" + oqString(16, '0');  // 17 digits
  EXPECT_EQ(oqcStringUtil::TooqUInt16(one16, NUMBASE_BIN), 0x8000);
  // Signed types read as many digits as their unsigned counterparts, so the sign bit is filled
  // from the text as well.
  EXPECT_EQ(oqcStringUtil::TooqInt16(oqString(16, '1'), NUMBASE_BIN), -1);
  EXPECT_EQ(oqcStringUtil::TooqUInt32(oqString(33, '1'), NUMBASE_BIN), 0xFFFFFFFFu);
  EXPECT_EQ(oqcStringUtil::TooqInt32(oqString(32, '1'), NUMBASE_BIN), -1);
  // Leading zeros use up the limit: after the prefix, the first 32 digits are 31 zeros and a
  // single 1, and the last 1 is ignored.
  EXPECT_EQ(oqcStringUtil::TooqUInt32("b" + oqString(31, '0') + "11", NUMBASE_AUTO), 1u);
  EXPECT_EQ(oqcStringUtil::TooqUInt64(oqString(64, '1') + "0", NUMBASE_BIN),
            std::numeric_limits<oqUInt64>::max());
  // Digits past the limit still have to be binary digits.
  EXPECT_EQ(oqcStringUtil::TooqUInt16(oqString(16, '1') + "2", NUMBASE_BIN), 0);
  // double: 53 digits; float: 24 digits.
  EXPECT_EQ(oqcStringUtil::TooqDouble(oqString(54, '1'), NUMBASE_BIN), 9007199254740991.0);
  // The 25th digit is ignored, which leaves 2^24 - 1, still exact in a float; the double above
  // likewise stops at 2^53 - 1.
  EXPECT_EQ(oqcStringUtil::TooqFloat(oqString(25, '1'), NUMBASE_BIN), 16777215.0f);
}

TEST(StringUtilNumber, FloatingPointReadsDecimalNumbers) {
  // A number may omit the digits on one side of the point but not on both, and an exponent needs
  // digits. Overflow such as 1e400 gives 0, while the subnormal 1e-310 keeps its value. The comma,
  // inf, nan and hexadecimal forms are refused.
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"1.5", 1.5},     {" -2.5e3", -2500.0}, {"+.5", 0.5},    {"1.", 1.0},     {"7", 7.0},
      {"1E-2", 0.01},   {"1e308", 1e308},     {"1e400", 0.0},  {"1e", 0.0},     {"1e+", 0.0},
      {".", 0.0},       {"", 0.0},            {"inf", 0.0},    {"nan", 0.0},    {"0x10", 0.0},
      {"1.5 ", 0.0},    {"1,5", 0.0},         {"- 1", 0.0},    {"--1", 0.0},    {"1e-310", 1e-310},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(oqcStringUtil::TooqDouble(c.text), c.expected);
  }
  EXPECT_EQ(oqcStringUtil::TooqFloat("0.1"), 0.1f);  // rounded once, to float
  // 1e39 is above the largest float, so the float reader returns 0 although the double reader on
  // the next line accepts the same text.
  EXPECT_EQ(oqcStringUtil::TooqFloat("1e39"), 0.0f);
  EXPECT_EQ(oqcStringUtil::TooqDouble("1e39"), 1e39);
  EXPECT_EQ(oqcStringUtil::TooqDouble("b101", NUMBASE_AUTO), 5.0);
  // The hexadecimal base has no effect on this decimal text, whereas the automatic mode above does
  // honour the binary prefix.
  EXPECT_EQ(oqcStringUtil::TooqDouble("2.5", NUMBASE_HEX), 2.5);
}

// ---------------------------------------------------------------------------
// Number to text

TEST(StringUtilNumber, IntegersToText) {
  EXPECT_EQ(oqcStringUtil::TooqString(static_cast<oqInt16>(-32768)), "-32768");
  EXPECT_EQ(oqcStringUtil::TooqString(static_cast<oqUInt16>(65535)), "65535");
  EXPECT_EQ(oqcStringUtil::TooqString(0), "0");
  EXPECT_EQ(oqcStringUtil::TooqString(std::numeric_limits<oqInt32>::min()), "-2147483648");
  EXPECT_EQ(oqcStringUtil::TooqString(4294967295u), "4294967295");
  EXPECT_EQ(oqcStringUtil::TooqString(std::numeric_limits<oqInt64>::min()), "-9223372036854775808");
  EXPECT_EQ(oqcStringUtil::TooqString(std::numeric_limits<oqUInt64>::max()), "18446744073709551615");
  // The long long, unsigned long long and size_t arguments check that a call with these types
  // resolves to an overload without a cast, whatever types the fixed-width names stand for.
  EXPECT_EQ(oqcStringUtil::TooqString(-5LL), "-5");
  EXPECT_EQ(oqcStringUtil::TooqString(5ULL), "5");
  EXPECT_EQ(oqcStringUtil::TooqString(static_cast<size_t>(12)), "12");
}

TEST(StringUtilNumber, DoublesToTextMatchTheDefaultStreamFormat) {
  // The default stream format keeps six significant digits, so 999999.5 prints as 1e+06 and a
  // third as 0.333333. The list also holds negative zero, the smallest subnormal, infinities and
  // NaN, which a hand-written formatter easily gets wrong.
  const double values[] = {0.0,     -0.0,   0.1,      1.5,        100000.0, 1000000.0, 123456789.0,
                           1e20,    1e-5,   0.0001,   -2.5e-300,  3.0,      1.0 / 3.0, 999999.5,
                           1e308,   5e-324, HUGE_VAL, -HUGE_VAL,  std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    std::ostringstream stream;
    stream << v;
    SCOPED_TRACE(stream.str());
    EXPECT_EQ(oqcStringUtil::TooqString(v), stream.str());
  }
  // Fixed strings complement the stream comparison, which by itself would accept the same change
  // on both sides, for example through another global locale.
  EXPECT_EQ(oqcStringUtil::TooqString(0.1), "0.1");
  EXPECT_EQ(oqcStringUtil::TooqString(1e6), "1e+06");
  EXPECT_EQ(oqcStringUtil::TooqString(123456789.0), "1.23457e+08");
}

// ---------------------------------------------------------------------------
// Hexadecimal text

TEST(StringUtilHex, BytesToUpperCaseHex) {
  const oqUInt8 bytes[] = {0x01, 0xAB};
  EXPECT_EQ(oqcStringUtil::TooqString(bytes, 2), "01AB");
  EXPECT_EQ(oqcStringUtil::TooqString(bytes, 0), "");
  // A null pointer gives an empty text even with a non-zero length, so the length must not be used
  // to read from it.
  EXPECT_EQ(oqcStringUtil::TooqString(nullptr, 4), "");
}

TEST(StringUtilHex, EveryByteRoundTrips) {
  std::vector<oqUInt8> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<oqUInt8>(i);
  const oqString hex = oqcStringUtil::TooqString(all.data(), 256);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  // Two digits per byte put the text of byte 252 at position 504, so this is the end of the 512
  // characters.
  EXPECT_EQ(hex.substr(504), "FCFDFEFF");

  std::vector<oqUInt8> back(256, 0x55);
  // The length is both input and output: it carries the capacity in and the number of bytes
  // written out, and is therefore set again before the second conversion.
  oqUInt32 length = 256;
  ASSERT_TRUE(oqcStringUtil::ToHex(hex, back.data(), length));
  EXPECT_EQ(length, 256u);
  EXPECT_EQ(back, all);
  // Lower case reads the same.
  length = 256;
  ASSERT_TRUE(oqcStringUtil::ToHex(oqcStringUtil::ToLower(hex), back.data(), length));
  EXPECT_EQ(back, all);
}

TEST(StringUtilHex, HexToBytesResults) {
  // Each pair is converted as a small number, so a space or sign is allowed in it: " f" and "+f"
  // are 0x0F, and "-1" wraps to 0xFF. A pair that is no number, such as "zz" or "0g", becomes 0
  // without failing the call. Failure comes from an odd text length or too little capacity.
  const struct {
    const char* name;
    oqString text;
    oqUInt32 capacity;
    bool ok;
    // On failure this equals the capacity passed in, because the length is left unchanged.
    oqUInt32 lengthAfter;
    std::vector<oqUInt8> bytes;
  } cases[] = {
      {"lower case", "01ab", 4, true, 2, {0x01, 0xAB}},
      {"exact capacity", "01AB", 2, true, 2, {0x01, 0xAB}},
      {"odd length", "abc", 8, false, 8, {}},
      {"capacity too small", "010203", 2, false, 2, {}},
      {"empty text", "", 0, true, 0, {}},
      {"pair that is no number", "zz0g7f", 3, true, 3, {0x00, 0x00, 0x7F}},
      {"pairs read as numbers", " f+f-1", 3, true, 3, {0x0F, 0x0F, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<oqUInt8> buffer(8, 0xEE);
    oqUInt32 length = c.capacity;
    EXPECT_EQ(oqcStringUtil::ToHex(c.text, buffer.data(), length), c.ok);
    EXPECT_EQ(length, c.lengthAfter);
    if (c.ok) {
      EXPECT_EQ(std::vector<oqUInt8>(buffer.begin(), buffer.begin() + length), c.bytes);
      // The index stays inside the buffer of eight bytes, since the successful rows convert at
      // most three.
      EXPECT_EQ(buffer[length], 0xEE) << "wrote past the converted bytes";
    } else {
      EXPECT_EQ(buffer, std::vector<oqUInt8>(8, 0xEE)) << "failure must write nothing";
    }
  }
}

// ---------------------------------------------------------------------------
// Raw buffers

TEST(StringUtilRaw, StrSafeCopy) {
  const struct {
    const char* name;
    oqUInt32 size;
    oqString source;
    oqUInt32 sourceLength;
    bool ok;
    // After success the bytes behind the copied text are all zero, and when the text plus its NUL
    // does not fit, the whole destination is zero. No truncated text is left: "abcdef" into two
    // bytes gives two NULs.
    oqString expected;  // the whole destination afterwards
  } cases[] = {
      {"fits", 6, "abc", 3, true, oqString("abc\0\0\0", 6)},
      {"exactly fits", 4, "abc", 3, true, oqString("abc\0", 4)},
      {"no room for NUL", 3, "abc", 3, false, oqString(3, '\0')},
      {"too small", 2, "abcdef", 6, false, oqString(2, '\0')},
      {"stops at source NUL", 6, oqString("ab\0cd", 5), 5, true, oqString(6, '\0').replace(0, 2, "ab")},
      {"prefix of source", 6, "abcdef", 2, true, oqString("ab\0\0\0\0", 6)},
      {"empty source", 2, "", 0, true, oqString(2, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than the biggest size in the table, so the guard byte at index c.size exists in every
    // row.
    char buffer[16];
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_EQ(oqcStringUtil::StrSafeCopy(buffer, c.size, c.source.data(), c.sourceLength), c.ok);
    EXPECT_EQ(oqString(buffer, c.size), c.expected);
    EXPECT_EQ(buffer[c.size], 'X') << "wrote past the destination size";
  }
  char buffer[4] = {'X', 'X', 'X', 'X'};
  // With a size of 0 there is no room even for a NUL, so the buffer must stay as it was.
  EXPECT_FALSE(oqcStringUtil::StrSafeCopy(buffer, 0, "a", 1));
  EXPECT_EQ(buffer[0], 'X');
  EXPECT_FALSE(oqcStringUtil::StrSafeCopy(nullptr, 4, "a", 1));
  EXPECT_FALSE(oqcStringUtil::StrSafeCopy(buffer, 4, nullptr, 1));
}

TEST(StringUtilRaw, ConvertStringListToCharAppendsNulTerminatedNames) {
  oqcStringList list;
  list.Add("a");
  list.Add("key=value");
  list.Add("");
  // The existing byte shows that the function appends and does not clear the buffer first.
  std::vector<char> buffer = {'>'};
  oqcStringUtil::ConvertStringListToChar(list, buffer);
  // "key=value" contributes just its name, the empty entry contributes a lone NUL, and one more
  // NUL closes the list: 1 + 2 + 4 + 1 + 1 = 9 bytes.
  EXPECT_EQ(oqString(buffer.begin(), buffer.end()), oqString(">a\0key\0\0\0", 9));

  oqcStringList empty;
  std::vector<oqUInt8> bytes;
  oqcStringUtil::ConvertStringListToChar(empty, bytes);
  // An empty list still produces two NULs, not just the closing one, so a reader that looks for a
  // double NUL finds it here too.
  EXPECT_EQ(bytes, (std::vector<oqUInt8>{0, 0}));

  oqcStringList ab;
  ab.Add("a");
  ab.Add("b");
  // Since the function appends, the two bytes from the empty list have to be removed before the
  // next check.
  bytes.clear();
  oqcStringUtil::ConvertStringListToChar(ab, bytes);
  EXPECT_EQ(bytes, (std::vector<oqUInt8>{'a', 0, 'b', 0, 0}));
}

}  // namespace
