#include "oqcStringUtilImpl.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <type_traits>

#include "oq/cmn/oqcStringList.h"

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
// so does a value too large for T. A value too small for T rounds toward 0.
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
  if (r.ptr != s + n) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched on underflow and overflow alike; a
    // mantissa with only zero digits never gets here, so decide by the exponent.
    const char* e = s + start;
    while (e < s + n && *e != 'e' && *e != 'E') ++e;
    const bool tiny = (e < s + n) && e[1] == '-';
    if (!tiny) return false;
    value = 0;
  } else if (r.ec != std::errc()) {
    return false;
  }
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

// ---------------------------------------------------------------------------
// Unicode

constexpr char32_t kMaxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsScalarValue(char32_t c) { return c <= kMaxCodePoint && !IsSurrogate(c); }

// Decodes one well-formed UTF-8 sequence at s[i] (the Unicode standard's table
// of well-formed byte sequences: no overlong forms, no surrogates, nothing
// above U+10FFFF) and advances i; false on any ill-formed or truncated input.
bool DecodeUtf8(const oqString& s, size_t& i, char32_t& c) {
  const size_t n = s.size();
  const unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    c = b0;
    ++i;
    return true;
  }
  size_t extra;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return false;
  }
  if (n - i - 1 < extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    c = (c << 6) | (b & 0x3F);
  }
  i += extra + 1;
  return true;
}

void EncodeUtf8(char32_t c, oqString& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void EncodeUtf16(char32_t c, oqWString& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<wchar_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  }
}

// Decodes one UTF-16 code point from units held one per wide character.
bool DecodeUtf16(const oqWString& s, size_t& i, char32_t& c) {
  const char32_t u = static_cast<char32_t>(s[i]);
  if (u > 0xFFFF) return false;
  if (u >= 0xDC00 && u <= 0xDFFF) return false;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i + 1 >= s.size()) return false;
    const char32_t v = static_cast<char32_t>(s[i + 1]);
    if (v < 0xDC00 || v > 0xDFFF) return false;
    c = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    i += 2;
    return true;
  }
  c = u;
  ++i;
  return true;
}

bool DecodeUtf32(const oqWString& s, size_t& i, char32_t& c) {
  c = static_cast<char32_t>(s[i++]);
  return IsScalarValue(c);
}

// Runs decoder over the whole input and encoder on each code point; empty on
// the first error.
template <typename Out, typename In, typename Decode, typename Encode>
Out Transcode(const In& in, size_t reserve, Decode decode, Encode encode) {
  Out out;
  if (in.empty()) return out;
  out.reserve(reserve);
  size_t i = 0;
  char32_t c = 0;
  while (i < in.size()) {
    if (!decode(in, i, c)) return Out();
    encode(c, out);
  }
  return out;
}

void AppendUtf32(char32_t c, oqWString& out) { out.push_back(static_cast<wchar_t>(c)); }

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
// Encodings

oqWString oqcStringUtilImpl::MbsToWcs(const oqString& text, const std::locale& loc) {
  if (text.empty()) return oqWString();
  using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;
  const Facet& facet = std::use_facet<Facet>(loc);
  std::mbstate_t state{};
  // One wide character per input byte is always enough.
  oqWString out(text.size(), L'\0');
  const char* fromNext = nullptr;
  wchar_t* toNext = nullptr;
  const std::codecvt_base::result r = facet.in(state, text.data(), text.data() + text.size(), fromNext,
                                               &out[0], &out[0] + out.size(), toNext);
  switch (r) {
    case std::codecvt_base::error:
      return oqWString();
    case std::codecvt_base::noconv:
      for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
      return out;
    default:  // ok, or partial: what was converted up to an incomplete sequence
      out.resize(static_cast<size_t>(toNext - out.data()));
      return out;
  }
}

oqString oqcStringUtilImpl::WcsToMbs(const oqWString& text, const std::locale& loc) {
  if (text.empty()) return oqString();
  using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;
  const Facet& facet = std::use_facet<Facet>(loc);
  std::mbstate_t state{};
  const int maxLength = facet.max_length();
  oqString out(text.size() * static_cast<size_t>(maxLength > 0 ? maxLength : 1), '\0');
  const wchar_t* fromNext = nullptr;
  char* toNext = nullptr;
  const std::codecvt_base::result r = facet.out(state, text.data(), text.data() + text.size(), fromNext,
                                                &out[0], &out[0] + out.size(), toNext);
  if (r == std::codecvt_base::error || r == std::codecvt_base::noconv) return oqString();
  out.resize(static_cast<size_t>(toNext - out.data()));
  return out;
}

oqWString oqcStringUtilImpl::Utf8To16(const oqString& text) {
  return Transcode<oqWString>(text, text.size(), DecodeUtf8, EncodeUtf16);
}
oqWString oqcStringUtilImpl::Utf8To32(const oqString& text) {
  return Transcode<oqWString>(text, text.size(), DecodeUtf8, AppendUtf32);
}
oqString oqcStringUtilImpl::Utf16To8(const oqWString& text) {
  return Transcode<oqString>(text, text.size() * 3, DecodeUtf16, EncodeUtf8);
}
oqWString oqcStringUtilImpl::Utf16To32(const oqWString& text) {
  return Transcode<oqWString>(text, text.size(), DecodeUtf16, AppendUtf32);
}
oqString oqcStringUtilImpl::Utf32To8(const oqWString& text) {
  return Transcode<oqString>(text, text.size() * 4, DecodeUtf32, EncodeUtf8);
}
oqWString oqcStringUtilImpl::Utf32To16(const oqWString& text) {
  return Transcode<oqWString>(text, text.size() * 2, DecodeUtf32, EncodeUtf16);
}

// ---------------------------------------------------------------------------
// Formatting

oqString oqcStringUtilImpl::FormatUnlimited(const char* format, va_list arguments) {
  if (format == nullptr) return oqString();
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return oqString();
  oqString out(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(&out[0], out.size(), format, arguments);
  out.resize(std::strlen(out.c_str()));
  return out;
}

oqString oqcStringUtilImpl::FormatFixed(const char* format, va_list arguments) {
  if (format == nullptr) return oqString();
  char buffer[kFixedFormatLimit + 1] = {};
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  if (length <= 0) return oqString();
  return oqString(buffer);
}

// ---------------------------------------------------------------------------
// Case, comparison, cutting

oqString oqcStringUtilImpl::ToUpper(const oqString& text, const std::locale& loc) {
  oqString out(text);
  if (!out.empty()) std::use_facet<std::ctype<char>>(loc).toupper(&out[0], &out[0] + out.size());
  return out;
}

oqString oqcStringUtilImpl::ToLower(const oqString& text, const std::locale& loc) {
  oqString out(text);
  if (!out.empty()) std::use_facet<std::ctype<char>>(loc).tolower(&out[0], &out[0] + out.size());
  return out;
}

oqInt32 oqcStringUtilImpl::CompareCase(const oqString& a, const oqString& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  const int r = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);  // memcmp is unsigned
  if (r != 0) return r < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

oqString oqcStringUtilImpl::Left(const oqString& text, oqUInt32 n) { return text.substr(0, n); }

oqString oqcStringUtilImpl::Right(const oqString& text, oqUInt32 n) {
  if (n >= text.size()) return text;
  return text.substr(text.size() - n);
}

oqString oqcStringUtilImpl::Mid(const oqString& text, oqUInt32 start, oqUInt32 count) {
  if (start >= text.size()) return oqString();
  return text.substr(start, count);
}

// ---------------------------------------------------------------------------
// Replacing, trimming

oqString oqcStringUtilImpl::Replace(const oqString& text, const oqString& find, const oqString& with,
                                    bool all) {
  if (find.empty()) return text;
  size_t found = text.find(find);
  if (found == oqString::npos) return text;
  oqString out;
  out.reserve(with.size() > find.size() ? text.size() + (text.size() / find.size()) *
                                                            (with.size() - find.size())
                                        : text.size());
  size_t position = 0;
  do {
    out.append(text, position, found - position).append(with);
    position = found + find.size();
    if (!all) break;
    found = text.find(find, position);
  } while (found != oqString::npos);
  out.append(text, position, oqString::npos);
  return out;
}

oqString oqcStringUtilImpl::Replace(const oqString& text, char from, char to, bool all) {
  if (from == '\0') return text;
  // The copy ends at the first NUL, as the byte-wise copy of a C string does.
  const size_t length = std::strlen(text.c_str());
  oqString out(text, 0, length);
  for (size_t i = 0; i < length; ++i) {
    if (out[i] == from) {
      out[i] = to;
      if (!all) break;
    }
  }
  return out;
}

oqString oqcStringUtilImpl::TrimLeft(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  if (first == oqString::npos) return text;
  return text.substr(first);
}

oqString oqcStringUtilImpl::TrimRight(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t last = text.find_last_not_of(set);
  if (last == oqString::npos) return text;
  return text.substr(0, last + 1);
}

oqString oqcStringUtilImpl::Trim(const oqString& text, const oqString& set) {
  if (text.empty() || set.empty()) return text;
  const size_t first = text.find_first_not_of(set);
  if (first == oqString::npos) return text;
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// ---------------------------------------------------------------------------
// Name/value

void oqcStringUtilImpl::GetNameAndValue(const oqString& text, oqString& name, oqString& value,
                                        const oqString& separator) {
  if (text.empty() || separator.empty()) return;
  // Built aside first: name or value may be the same object as text.
  const size_t found = text.find(separator);
  if (found == oqString::npos) {
    oqString whole(text);
    value.clear();
    name.swap(whole);
    return;
  }
  oqString newName(text, 0, found);
  oqString newValue(text, found + separator.size());
  value.swap(newValue);
  name.swap(newName);
}

oqString oqcStringUtilImpl::GetValue(const oqString& text, const oqString& separator) {
  if (text.empty() || separator.empty()) return oqString();
  const size_t found = text.rfind(separator);
  if (found == oqString::npos) return text;
  return text.substr(found + separator.size());
}

// ---------------------------------------------------------------------------
// Hexadecimal, raw buffers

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
    // Each pair is read as a 16-bit hexadecimal number, kept to its low byte.
    bytes[i] = static_cast<oqUInt8>(StrToNumber<unsigned short>(text.data() + 2 * i, 2, NUMBASE_HEX));
  }
  length = static_cast<oqUInt32>(count);
  return true;
}

bool oqcStringUtilImpl::StrSafeCopy(char* destination, oqUInt32 destinationSize, const char* source,
                                    oqUInt32 sourceLength) {
  if (destinationSize == 0 || destination == nullptr || source == nullptr) return false;
  std::memset(destination, 0, destinationSize);
  if (static_cast<oqUInt64>(destinationSize) < static_cast<oqUInt64>(sourceLength) + 1) return false;
  std::memcpy(destination, source, strnlen(source, sourceLength));
  return true;
}

template <typename Byte>
void oqcStringUtilImpl::ConvertStringListToChar(const oqcStringList& list, std::vector<Byte>& buffer) {
  const oqInt32 count = list.GetCount();
  if (count == 0) {
    buffer.push_back(0);
  }
  for (oqInt32 i = 0; i < count; ++i) {
    const oqString name = list.GetName(i);
    buffer.insert(buffer.end(), name.begin(), name.end());
    buffer.push_back(0);
  }
  buffer.push_back(0);
}

template void oqcStringUtilImpl::ConvertStringListToChar<char>(const oqcStringList&, std::vector<char>&);
template void oqcStringUtilImpl::ConvertStringListToChar<oqUInt8>(const oqcStringList&,
                                                                  std::vector<oqUInt8>&);

}  // namespace cmn
}  // namespace oq
