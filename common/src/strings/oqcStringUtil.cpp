/*
 * Public entry points for string conversion, formatting, comparison, cutting and number parsing,
 * which keep no state of their own. Most calls go straight to oqcStringUtilImpl, while numbers go
 * through the _oqfStrToNumber and _oqfNumberToStr templates. An oqString is handled as UTF-8 and
 * also as multi-byte text, so conversions between these forms return the text as it is. The pairs
 * that differ are narrow and wide text, and UTF-8, UTF-16 and UTF-32.
 */
#include "oq/cmn/oqcStringUtil.h"

#include "oq/cmn/oqcStringList.h"
#include "oqcStringUtilImpl.h"

namespace oq {
namespace cmn {

oqWString oqcStringUtil::MbsToWcs(const oqString& text, const std::locale& loc) {
  return oqcStringUtilImpl::MbsToWcs(text, loc);
}
oqString oqcStringUtil::WcsToMbs(const oqWString& text, const std::locale& loc) {
  return oqcStringUtilImpl::WcsToMbs(text, loc);
}
// Both sides have the same representation, so the locale has nothing to decide and is left
// unnamed.
oqString oqcStringUtil::MbsTooqString(const oqString& text, const std::locale&) { return text; }
oqString oqcStringUtil::oqStringToMbs(const oqString& text, const std::locale&) { return text; }
oqString oqcStringUtil::Utf8TooqString(const oqString& text) { return text; }
oqString oqcStringUtil::oqStringToUtf8(const oqString& text) { return text; }
// Runs the same conversion as WcsToMbs, because multi-byte text and oqString are one format here.
oqString oqcStringUtil::WcsTooqString(const oqWString& text, const std::locale& loc) {
  return oqcStringUtilImpl::WcsToMbs(text, loc);
}
oqWString oqcStringUtil::oqStringToWcs(const oqString& text, const std::locale& loc) {
  return oqcStringUtilImpl::MbsToWcs(text, loc);
}

// UTF-16 and UTF-32 text share the type oqWString, so the compiler cannot tell them apart. The
// caller has to remember which one a value holds and pick the matching function.
oqWString oqcStringUtil::Utf8To16(const oqString& text) { return oqcStringUtilImpl::Utf8To16(text); }
oqWString oqcStringUtil::Utf8To32(const oqString& text) { return oqcStringUtilImpl::Utf8To32(text); }
oqString oqcStringUtil::Utf16To8(const oqWString& text) { return oqcStringUtilImpl::Utf16To8(text); }
oqWString oqcStringUtil::Utf16To32(const oqWString& text) { return oqcStringUtilImpl::Utf16To32(text); }
oqString oqcStringUtil::Utf32To8(const oqWString& text) { return oqcStringUtilImpl::Utf32To8(text); }
oqWString oqcStringUtil::Utf32To16(const oqWString& text) { return oqcStringUtilImpl::Utf32To16(text); }
// The four functions from here on reuse the UTF-8 conversions, since an oqString counts as UTF-8.
oqString oqcStringUtil::Utf16TooqString(const oqWString& text) { return oqcStringUtilImpl::Utf16To8(text); }
oqString oqcStringUtil::Utf32TooqString(const oqWString& text) { return oqcStringUtilImpl::Utf32To8(text); }
oqWString oqcStringUtil::oqStringToUtf16(const oqString& text) { return oqcStringUtilImpl::Utf8To16(text); }
oqWString oqcStringUtil::oqStringToUtf32(const oqString& text) { return oqcStringUtilImpl::Utf8To32(text); }

// The arguments must match the format as with printf, and the output length is not limited. The
// result is stored before returning so that va_end runs first.
oqString oqcStringUtil::Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  oqString result = oqcStringUtilImpl::FormatUnlimited(format, arguments);
  va_end(arguments);
  return result;
}

// Gives the same result as the variadic Format under a name that has no va_list overload. Where
// va_list is a plain char*, calling Format with one char* argument selects the va_list overload; a
// call by this name cannot.
oqString oqcStringUtil::FormatVariadic(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  oqString result = oqcStringUtilImpl::FormatUnlimited(format, arguments);
  va_end(arguments);
  return result;
}

// Unlike the variadic forms, this one cuts the output at kFixedFormatLimit characters. Formatting
// uses up the arguments, so the caller must not read from the list again and still has to call
// va_end.
oqString oqcStringUtil::Format(const char* format, va_list arguments) {
  return oqcStringUtilImpl::FormatFixed(format, arguments);
}

oqString oqcStringUtil::ToUpper(const oqString& text, const std::locale& loc) {
  return oqcStringUtilImpl::ToUpper(text, loc);
}
oqString oqcStringUtil::ToLower(const oqString& text, const std::locale& loc) {
  return oqcStringUtilImpl::ToLower(text, loc);
}
oqInt32 oqcStringUtil::CompareCase(const oqString& a, const oqString& b) {
  return oqcStringUtilImpl::CompareCase(a, b);
}
// Both texts are lowered with the locale and then compared by bytes, giving -1, 0 or 1. "ABC" and
// "abd" give -1, because "c" sorts before "d".
oqInt32 oqcStringUtil::CompareNoCase(const oqString& a, const oqString& b, const std::locale& loc) {
  return oqcStringUtilImpl::CompareCase(oqcStringUtilImpl::ToLower(a, loc),
                                        oqcStringUtilImpl::ToLower(b, loc));
}

// Here and in Right and Mid, counts and offsets are in bytes, so a UTF-8 character may take up
// several.
oqString oqcStringUtil::Left(const oqString& text, oqUInt32 n) { return oqcStringUtilImpl::Left(text, n); }
oqString oqcStringUtil::Right(const oqString& text, oqUInt32 n) { return oqcStringUtilImpl::Right(text, n); }
oqString oqcStringUtil::Mid(const oqString& text, oqUInt32 start, oqUInt32 count) {
  return oqcStringUtilImpl::Mid(text, start, count);
}

// With all set to false only the first match is replaced.
oqString oqcStringUtil::Replace(const oqString& text, const oqString& find, const oqString& with,
                                bool all) {
  return oqcStringUtilImpl::Replace(text, find, with, all);
}
oqString oqcStringUtil::Replace(const oqString& text, char from, char to, bool all) {
  return oqcStringUtilImpl::Replace(text, from, to, all);
}

// The set is a group of single characters, not a prefix: trimming "abba-x" with "ab" leaves "-x".
oqString oqcStringUtil::TrimLeft(const oqString& text, const oqString& set) {
  return oqcStringUtilImpl::TrimLeft(text, set);
}
oqString oqcStringUtil::TrimRight(const oqString& text, const oqString& set) {
  return oqcStringUtilImpl::TrimRight(text, set);
}
oqString oqcStringUtil::Trim(const oqString& text, const oqString& set) {
  return oqcStringUtilImpl::Trim(text, set);
}

// Splits at the first separator, whereas GetValue below takes what follows the last one. For
// "a=b=c" this gives "a" and "b=c", and GetValue gives "c".
void oqcStringUtil::GetNameAndValue(const oqString& text, oqString& name, oqString& value,
                                    const oqString& separator) {
  oqcStringUtilImpl::GetNameAndValue(text, name, value, separator);
}
oqString oqcStringUtil::GetValue(const oqString& text, const oqString& separator) {
  return oqcStringUtilImpl::GetValue(text, separator);
}

// Signed forms read the text as the unsigned type of their width and keep the
// bit pattern, so any text within the unsigned range converts.
oqInt16 oqcStringUtil::TooqInt16(const oqString& text, oqeStringNumBase base) {
  // The decimal text "65535" is parsed as 65535 and comes back as -1.
  return static_cast<oqInt16>(_oqfStrToNumber<unsigned short, char>(text, base));
}
oqUInt16 oqcStringUtil::TooqUInt16(const oqString& text, oqeStringNumBase base) {
  return _oqfStrToNumber<unsigned short, char>(text, base);
}
oqInt32 oqcStringUtil::TooqInt32(const oqString& text, oqeStringNumBase base) {
  return static_cast<oqInt32>(_oqfStrToNumber<unsigned int, char>(text, base));
}
oqUInt32 oqcStringUtil::TooqUInt32(const oqString& text, oqeStringNumBase base) {
  return _oqfStrToNumber<unsigned int, char>(text, base);
}
oqInt64 oqcStringUtil::TooqInt64(const oqString& text, oqeStringNumBase base) {
  return static_cast<oqInt64>(_oqfStrToNumber<unsigned long long, char>(text, base));
}
oqUInt64 oqcStringUtil::TooqUInt64(const oqString& text, oqeStringNumBase base) {
  return _oqfStrToNumber<unsigned long long, char>(text, base);
}
oqDouble oqcStringUtil::TooqDouble(const oqString& text, oqeStringNumBase base) {
  return _oqfStrToNumber<double, char>(text, base);
}
oqFloat oqcStringUtil::TooqFloat(const oqString& text, oqeStringNumBase base) {
  return _oqfStrToNumber<float, char>(text, base);
}

oqString oqcStringUtil::TooqString(oqInt16 number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(oqUInt16 number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(oqInt32 number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(oqUInt32 number) { return _oqfNumberToStr<char>(number); }
// long is a type of its own even where it is as wide as int or long long. Without its own
// overloads a long argument would be ambiguous between the others.
oqString oqcStringUtil::TooqString(long number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(unsigned long number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(long long number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(unsigned long long number) { return _oqfNumberToStr<char>(number); }
oqString oqcStringUtil::TooqString(oqDouble number) { return _oqfNumberToStr<char>(number); }

// The bytes are written out by BytesToHex and not taken as characters, unlike what the shared name
// may suggest.
oqString oqcStringUtil::TooqString(const oqUInt8* bytes, oqUInt32 length) {
  return oqcStringUtilImpl::BytesToHex(bytes, length);
}
bool oqcStringUtil::ToHex(const oqString& text, oqUInt8* bytes, oqUInt32& length) {
  return oqcStringUtilImpl::ToHex(text, bytes, length);
}

// The destination must have room for sourceLength bytes and a NUL: a size of 4 accepts a length of
// 3 and refuses 4.
bool oqcStringUtil::StrSafeCopy(char* destination, oqUInt32 destinationSize, const char* source,
                                oqUInt32 sourceLength) {
  return oqcStringUtilImpl::StrSafeCopy(destination, destinationSize, source, sourceLength);
}
// Appends to buffer without clearing it, so a caller who reuses a buffer must empty it first. The
// overload below does the same for oqUInt8.
void oqcStringUtil::ConvertStringListToChar(const oqcStringList& list, std::vector<char>& buffer) {
  oqcStringUtilImpl::ConvertStringListToChar(list, buffer);
}
void oqcStringUtil::ConvertStringListToChar(const oqcStringList& list, std::vector<oqUInt8>& buffer) {
  oqcStringUtilImpl::ConvertStringListToChar(list, buffer);
}

}  // namespace cmn
}  // namespace oq
