// Implementation of oqcStringUtil's operations.
#pragma once

#include <cstdarg>
#include <locale>
#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

class oqcStringList;

// Text to number of type T; instantiated for short, unsigned short, int,
// unsigned int, long long, unsigned long long, double and float with CharT char.
// Every failure gives 0.
template <typename T, typename CharT>
T _oqfStrToNumber(const std::basic_string<CharT>& text, oqeStringNumBase base);

// Number to text in the default stream format; instantiated for CharT char and
// T short, unsigned short, int, unsigned int, long, unsigned long, long long,
// unsigned long long and double.
template <typename CharT, typename T>
std::basic_string<CharT> _oqfNumberToStr(T number);

class oqcStringUtilImpl {
 public:
  static oqWString MbsToWcs(const oqString& text, const std::locale& loc);
  static oqString WcsToMbs(const oqWString& text, const std::locale& loc);

  static oqWString Utf8To16(const oqString& text);
  static oqWString Utf8To32(const oqString& text);
  static oqString Utf16To8(const oqWString& text);
  static oqWString Utf16To32(const oqWString& text);
  static oqString Utf32To8(const oqWString& text);
  static oqWString Utf32To16(const oqWString& text);

  // Unlimited form: measures, then formats into a buffer of that size.
  static oqString FormatUnlimited(const char* format, va_list arguments);
  // Fixed form: at most kFixedFormatLimit characters.
  static oqString FormatFixed(const char* format, va_list arguments);
  static constexpr size_t kFixedFormatLimit = 1024;

  static oqString ToUpper(const oqString& text, const std::locale& loc);
  static oqString ToLower(const oqString& text, const std::locale& loc);
  static oqInt32 CompareCase(const oqString& a, const oqString& b);

  static oqString Left(const oqString& text, oqUInt32 n);
  static oqString Right(const oqString& text, oqUInt32 n);
  static oqString Mid(const oqString& text, oqUInt32 start, oqUInt32 count);

  static oqString Replace(const oqString& text, const oqString& find, const oqString& with, bool all);
  static oqString Replace(const oqString& text, char from, char to, bool all);

  static oqString TrimLeft(const oqString& text, const oqString& set);
  static oqString TrimRight(const oqString& text, const oqString& set);
  static oqString Trim(const oqString& text, const oqString& set);

  static void GetNameAndValue(const oqString& text, oqString& name, oqString& value,
                              const oqString& separator);
  static oqString GetValue(const oqString& text, const oqString& separator);

  static oqString BytesToHex(const oqUInt8* bytes, oqUInt32 length);
  static bool ToHex(const oqString& text, oqUInt8* bytes, oqUInt32& length);

  static bool StrSafeCopy(char* destination, oqUInt32 destinationSize, const char* source,
                          oqUInt32 sourceLength);
  template <typename Byte>
  static void ConvertStringListToChar(const oqcStringList& list, std::vector<Byte>& buffer);

 private:
  oqcStringUtilImpl() = delete;
};

}  // namespace cmn
}  // namespace oq
