// Multibyte/wide conversions through a locale and the Unicode encoding forms.
#include <algorithm>
#include <cwchar>

#include "oqcStringUtilImpl.h"

namespace oq {
namespace cmn {

namespace {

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
  const size_t perCharacter = static_cast<size_t>(maxLength > 0 ? maxLength : 1);
  // glibc's wcsnrtombs, under the facet, checks the byte before its output when it wrote nothing, and
  // aborts when that byte is 0: a run of characters the locale converts to nothing (the classic locale
  // drops U+E0000..U+E007F) must not start where a 0 byte precedes. So each run between NUL characters
  // (and each NUL) is converted on its own, one byte into a buffer whose first byte is not 0.
  oqString out;
  out.reserve(text.size() * perCharacter);
  oqString buffer;
  const wchar_t* from = text.data();
  const wchar_t* const end = from + text.size();
  while (from < end) {
    const wchar_t* runEnd = *from == L'\0' ? from + 1 : std::find(from, end, L'\0');
    buffer.assign(1 + static_cast<size_t>(runEnd - from) * perCharacter, '\x01');
    const wchar_t* fromNext = nullptr;
    char* toNext = nullptr;
    const std::codecvt_base::result r =
        facet.out(state, from, runEnd, fromNext, &buffer[1], &buffer[0] + buffer.size(), toNext);
    if (r == std::codecvt_base::error || r == std::codecvt_base::noconv) return oqString();
    out.append(&buffer[1], toNext);
    if (r == std::codecvt_base::partial) break;  // what was converted up to there
    from = runEnd;
  }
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

}  // namespace cmn
}  // namespace oq
