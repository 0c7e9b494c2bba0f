// Text operations of the common library: encodings, formatting, case,
// comparison, cutting, replacing, trimming, numbers and hexadecimal text.
#pragma once

#include <cstdarg>
#include <locale>
#include <type_traits>
#include <vector>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;

// Base of a text-to-number conversion.
enum oqeStringNumBase {
  NUMBASE_BIN = 0,   // only "0" and "1" characters
  NUMBASE_OCT = 1,
  NUMBASE_DEC = 2,   // the default of every conversion
  NUMBASE_HEX = 3,   // an optional "0x"/"0X" prefix is accepted
  NUMBASE_AUTO = 4,  // a leading "b", "o" or "x" selects the base and is removed; else decimal
};

// Static operations only. Every operation takes its arguments by value or
// const reference and changes nothing but a named output parameter. Failures
// are results: the empty string, 0 or false, as each operation states.
class oqcStringUtil {
 public:
  // --- Encodings -----------------------------------------------------------
  // Multibyte text to wide text through loc's codecvt facet. A conversion error
  // gives the empty string; input ending inside a sequence gives what was
  // converted up to there.
  static oqWString MbsToWcs(const oqString& text, const std::locale& loc = std::locale::classic());
  // Wide text to multibyte text through loc's codecvt facet; empty on error.
  static oqString WcsToMbs(const oqWString& text, const std::locale& loc = std::locale::classic());
  // Unchanged copies: multibyte text, UTF-8 and oqString are the same bytes.
  static oqString MbsTooqString(const oqString& text, const std::locale& loc = std::locale::classic());
  static oqString oqStringToMbs(const oqString& text, const std::locale& loc = std::locale::classic());
  static oqString Utf8TooqString(const oqString& text);
  static oqString oqStringToUtf8(const oqString& text);
  // WcsToMbs and MbsToWcs under the library's names.
  static oqString WcsTooqString(const oqWString& text, const std::locale& loc = std::locale::classic());
  static oqWString oqStringToWcs(const oqString& text, const std::locale& loc = std::locale::classic());

  // Strict conversions between the Unicode encoding forms. UTF-8 is held in
  // oqString; UTF-16 in oqWString with one 16-bit code unit per element; UTF-32
  // in oqWString with one code point per element. An ill-formed sequence, an
  // unpaired surrogate, a value above U+10FFFF and an empty input all give an
  // empty result.
  static oqWString Utf8To16(const oqString& text);
  static oqWString Utf8To32(const oqString& text);
  static oqString Utf16To8(const oqWString& text);
  static oqWString Utf16To32(const oqWString& text);
  static oqString Utf32To8(const oqWString& text);
  static oqWString Utf32To16(const oqWString& text);
  static oqString Utf16TooqString(const oqWString& text);  // Utf16To8
  static oqString Utf32TooqString(const oqWString& text);  // Utf32To8
  static oqWString oqStringToUtf16(const oqString& text);  // Utf8To16
  static oqWString oqStringToUtf32(const oqString& text);  // Utf8To32

  // --- Formatting ----------------------------------------------------------
  // printf-style formatting without a length limit; the result ends at the
  // first NUL of the output. A null format, an empty output and a formatting
  // failure give the empty string.
  static oqString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // The same for a started argument list, cut after 1024 characters.
  static oqString Format(const char* format, va_list arguments);
  // A single integer or null-pointer argument: a literal 0 would otherwise
  // convert to va_list and select the form above.
  template <typename T,
            typename std::enable_if<std::is_integral<T>::value || std::is_null_pointer<T>::value,
                                    int>::type = 0>
  static oqString Format(const char* format, T value) {
    return FormatVariadic(format, value);
  }

  // --- Case and comparison -------------------------------------------------
  // A copy with every byte mapped through loc's ctype facet; with the classic
  // locale only ASCII letters change.
  static oqString ToUpper(const oqString& text, const std::locale& loc = std::locale::classic());
  static oqString ToLower(const oqString& text, const std::locale& loc = std::locale::classic());
  // Byte-wise (unsigned) comparison; a proper prefix is the smaller. Negative,
  // 0 or positive.
  static oqInt32 CompareCase(const oqString& a, const oqString& b);
  // CompareCase of the ToLower forms.
  static oqInt32 CompareNoCase(const oqString& a, const oqString& b,
                               const std::locale& loc = std::locale::classic());

  // --- Cutting -------------------------------------------------------------
  // The first n bytes, or the whole text when it is shorter.
  static oqString Left(const oqString& text, oqUInt32 n);
  // The last n bytes, or the whole text when it is shorter.
  static oqString Right(const oqString& text, oqUInt32 n);
  // Up to count bytes from start; empty when start is at or past the end.
  static oqString Mid(const oqString& text, oqUInt32 start, oqUInt32 count);

  // --- Replacing -----------------------------------------------------------
  // Replaces find by with (every occurrence, or only the first when all is
  // false); inserted text is never searched again. An empty find changes nothing.
  static oqString Replace(const oqString& text, const oqString& find, const oqString& with,
                          bool all = true);
  // Byte form: copies text up to its first NUL, writing to in place of from
  // (every occurrence, or only the first). A NUL from returns text unchanged.
  static oqString Replace(const oqString& text, char from, char to, bool all = true);

  // --- Trimming ------------------------------------------------------------
  // Remove the leading / trailing / both runs of bytes that are in set. An
  // empty text, an empty set and a text made only of set bytes come back
  // unchanged.
  static oqString TrimLeft(const oqString& text, const oqString& set = " ");
  static oqString TrimRight(const oqString& text, const oqString& set = " ");
  static oqString Trim(const oqString& text, const oqString& set = " ");

  // --- Name/value ----------------------------------------------------------
  // Splits text at the first separator: name before it, value after it (value
  // empty and name the whole text when it does not occur). Writes nothing when
  // text or separator is empty.
  static void GetNameAndValue(const oqString& text, oqString& name, oqString& value,
                              const oqString& separator = "=");
  // The part after the last separator; the whole text when it does not occur;
  // empty when text or separator is empty.
  static oqString GetValue(const oqString& text, const oqString& separator = "=");

  // --- Numbers -------------------------------------------------------------
  // Text to number in the given base; every failure (empty text, bad digit,
  // trailing characters, out of range) gives 0. Leading white space and a sign
  // are accepted except in binary. The signed integer forms read the text as
  // the unsigned type of their width and return its bit pattern ("65535" gives
  // -1 for 16 bits). Floating-point forms read a decimal number.
  static oqInt16 TooqInt16(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqUInt16 TooqUInt16(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqInt32 TooqInt32(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqUInt32 TooqUInt32(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqInt64 TooqInt64(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqUInt64 TooqUInt64(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqDouble TooqDouble(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);
  static oqFloat TooqFloat(const oqString& text, oqeStringNumBase base = NUMBASE_DEC);

  // Number to text in the default stream format: decimal integers; doubles
  // with 6 significant digits as printf's "%g" writes them. long and long long
  // are both accepted so that every 64-bit spelling selects an exact overload.
  static oqString TooqString(oqInt16 number);
  static oqString TooqString(oqUInt16 number);
  static oqString TooqString(oqInt32 number);
  static oqString TooqString(oqUInt32 number);
  static oqString TooqString(long number);
  static oqString TooqString(unsigned long number);
  static oqString TooqString(long long number);
  static oqString TooqString(unsigned long long number);
  static oqString TooqString(oqDouble number);

  // Bytes to upper-case hexadecimal, high nibble first; empty for length 0 or
  // null bytes.
  static oqString TooqString(const oqUInt8* bytes, oqUInt32 length);
  // Hexadecimal text to bytes. length is the capacity of bytes on entry and the
  // number of bytes written on success. False (length unchanged) for an odd
  // text length or too small a capacity; a pair that is no hexadecimal number
  // gives the byte 0.
  static bool ToHex(const oqString& text, oqUInt8* bytes, oqUInt32& length);

  // --- Raw buffers ---------------------------------------------------------
  // Zero-fills destination and copies up to sourceLength bytes of source
  // (stopping at a NUL) when destinationSize > sourceLength. False for a null
  // pointer, a destinationSize of 0 or too small a destination (left all zero).
  static bool StrSafeCopy(char* destination, oqUInt32 destinationSize, const char* source,
                          oqUInt32 sourceLength);
  // Appends each entry's name followed by a NUL (a single NUL for a list
  // without entries), then one more NUL. buffer is not cleared first.
  static void ConvertStringListToChar(const oqcStringList& list, std::vector<char>& buffer);
  static void ConvertStringListToChar(const oqcStringList& list, std::vector<oqUInt8>& buffer);

 private:
  oqcStringUtil() = delete;
  static oqString FormatVariadic(const char* format, ...);
};

}  // namespace cmn
}  // namespace oq
