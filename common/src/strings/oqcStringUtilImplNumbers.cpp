// Text to number and number to text, and hexadecimal text.
#include <charconv>
#include <limits>
#include <type_traits>

#include "oqcStringUtilImpl.h"

namespace oq {
namespace cmn {

namespace {

// ---------------------------------------------------------------------------
// Text to number

// The C locale's white space, which strtol and friends skip.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Reads [white space][sign][0x when radix 16]digits covering the whole range,
// with strtoul's rules: a minus sign on an unsigned type gives the two's
// complement of the magnitude, which must itself fit the type.
template <typename T>
bool ParseInteger(const char* s, size_t n, unsigned radix, T& out) {
  using Unsigned = typename std::make_unsigned<T>::type;
  size_t i = 0;
  while (i < n && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = (s[i++] == '-');
  if (radix == 16 && i + 2 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      DigitValue(s[i + 2]) < 16) {
    i += 2;
  }
  if (i == n) return false;

  // Largest magnitude accepted: max for unsigned and positive signed values,
  // max + 1 for negative signed values.
  unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  if (std::is_signed<T>::value && negative) limit += 1;

  unsigned long long magnitude = 0;
  for (; i < n; ++i) {
    const unsigned digit = static_cast<unsigned>(DigitValue(s[i]));
    if (digit >= radix) return false;
    if (magnitude > (limit - digit) / radix) return false;
    magnitude = magnitude * radix + digit;
  }
  Unsigned bits = static_cast<Unsigned>(magnitude);
  if (negative) bits = static_cast<Unsigned>(0u - bits);
  out = static_cast<T>(bits);
  return true;
}

// Reads [white space][sign]decimal floating-point number covering the whole
// range. Infinity, NaN and hexadecimal forms are not decimal numbers and fail;
// so does a value outside T's range (overflow, or underflow to zero); values in
// T's subnormal range are kept.
template <typename T>
bool ParseFloat(const char* s, size_t n, T& out) {
  size_t i = 0;
  while (i < n && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = (s[i++] == '-');
  const size_t start = i;
  size_t mantissaDigits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != n) return false;

  T value = 0;
  const std::from_chars_result r = std::from_chars(s + start, s + n, value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s + n) return false;
  out = negative ? -value : value;
  return true;
}

// Binary digits, most significant first; only the first `digits` characters
// count, so the value always fits T.
template <typename T>
bool ParseBinary(const char* s, size_t n, unsigned digits, T& out) {
  unsigned long long value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] != '0' && s[i] != '1') return false;
    if (i < digits) value = (value << 1) | static_cast<unsigned long long>(s[i] - '0');
  }
  out = static_cast<T>(value);
  return true;
}

// Value bits of a type: the binary digits read for it.
template <typename T>
constexpr unsigned ValueBits() {
  return static_cast<unsigned>(std::numeric_limits<T>::digits);
}

template <typename T>
T StrToNumber(const char* s, size_t n, oqeStringNumBase base) {
  if (n == 0) return 0;
  if (base == NUMBASE_AUTO) {
    base = NUMBASE_DEC;
    switch (s[0]) {
      case 'b': base = NUMBASE_BIN; break;
      case 'o': base = NUMBASE_OCT; break;
      case 'x': base = NUMBASE_HEX; break;
      default: break;
    }
    if (base != NUMBASE_DEC) ++s, --n;
  }
  T value = 0;
  bool ok = false;
  if (base == NUMBASE_BIN) {
    ok = ParseBinary(s, n, ValueBits<T>(), value);
  } else if constexpr (std::is_floating_point<T>::value) {
    // Floating-point targets read decimal text whatever the base.
    ok = ParseFloat(s, n, value);
  } else {
    const unsigned radix = base == NUMBASE_OCT ? 8u : base == NUMBASE_HEX ? 16u : 10u;
    ok = ParseInteger(s, n, radix, value);
  }
  return ok ? value : T(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Number templates

template <typename T, typename CharT>
T _oqfStrToNumber(const std::basic_string<CharT>& text, oqeStringNumBase base) {
  static_assert(std::is_same<CharT, char>::value, "narrow text only");
  return StrToNumber<T>(text.data(), text.size(), base);
}

template short _oqfStrToNumber<short, char>(const std::string&, oqeStringNumBase);
template unsigned short _oqfStrToNumber<unsigned short, char>(const std::string&, oqeStringNumBase);
template int _oqfStrToNumber<int, char>(const std::string&, oqeStringNumBase);
template unsigned int _oqfStrToNumber<unsigned int, char>(const std::string&, oqeStringNumBase);
template long long _oqfStrToNumber<long long, char>(const std::string&, oqeStringNumBase);
template unsigned long long _oqfStrToNumber<unsigned long long, char>(const std::string&,
                                                                      oqeStringNumBase);
template double _oqfStrToNumber<double, char>(const std::string&, oqeStringNumBase);
template float _oqfStrToNumber<float, char>(const std::string&, oqeStringNumBase);

template <typename CharT, typename T>
std::basic_string<CharT> _oqfNumberToStr(T number) {
  static_assert(std::is_same<CharT, char>::value, "narrow text only");
  char buffer[64];
  std::to_chars_result r;
  if constexpr (std::is_floating_point<T>::value) {
    // The default stream format of a double: "%g", 6 significant digits, in
    // the C locale whatever the process locale is.
    r = std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::general, 6);
  } else {
    r = std::to_chars(buffer, buffer + sizeof(buffer), number);
  }
  if (r.ec != std::errc()) return std::basic_string<CharT>();
  return std::basic_string<CharT>(buffer, r.ptr);
}

template std::string _oqfNumberToStr<char, short>(short);
template std::string _oqfNumberToStr<char, unsigned short>(unsigned short);
template std::string _oqfNumberToStr<char, int>(int);
template std::string _oqfNumberToStr<char, unsigned int>(unsigned int);
template std::string _oqfNumberToStr<char, long>(long);
template std::string _oqfNumberToStr<char, unsigned long>(unsigned long);
template std::string _oqfNumberToStr<char, long long>(long long);
template std::string _oqfNumberToStr<char, unsigned long long>(unsigned long long);
template std::string _oqfNumberToStr<char, double>(double);

// ---------------------------------------------------------------------------
// Hexadecimal

oqString oqcStringUtilImpl::BytesToHex(const oqUInt8* bytes, oqUInt32 length) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (bytes == nullptr || length == 0) return oqString();
  oqString out(static_cast<size_t>(length) * 2, '\0');
  for (oqUInt32 i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

bool oqcStringUtilImpl::ToHex(const oqString& text, oqUInt8* bytes, oqUInt32& length) {
  if (text.size() % 2 != 0) return false;
  const size_t count = text.size() / 2;
  if (static_cast<size_t>(length) < count) return false;
  if (count > 0 && bytes == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    const char* pair = text.data() + 2 * i;
    const int high = DigitValue(pair[0]);
    const int low = DigitValue(pair[1]);
    if (high < 16 && low < 16) {
      bytes[i] = static_cast<oqUInt8>(high << 4 | low);
    } else {
      // Anything else is read as a 16-bit hexadecimal number (" f" and "+f"
      // are numbers, "zz" gives 0) and kept to its low byte.
      bytes[i] = static_cast<oqUInt8>(StrToNumber<unsigned short>(pair, 2, NUMBASE_HEX));
    }
  }
  length = static_cast<oqUInt32>(count);
  return true;
}

}  // namespace cmn
}  // namespace oq
