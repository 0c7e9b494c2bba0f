#include "oqMarkupText.h"

#include <cstdint>
#include <cstring>

namespace oq {
namespace cmn {

namespace {

// ---- Encoding ----

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at s[i] and its value; 0 when there is none.
size_t SequenceAt(const unsigned char* s, size_t n, size_t i, char32_t& c) {
  const unsigned char b = s[i];
  if (b < 0x80) {
    c = b;
    return 1;
  }
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
    if (b == 0xE0) low = 0xA0;   // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (n - i < length || s[i + 1] < low || s[i + 1] > high) return 0;
  for (size_t k = 1; k < length; ++k) {
    if (!IsContinuation(s[i + k])) return 0;
    c = (c << 6) | (s[i + k] & 0x3F);
  }
  return length;
}

// The numeric character reference at text[i] ("&#") as the library reads it: it takes everything up
// to the first ';' that follows and decodes only the digits after the last '#' (or 'x') before it, so a
// reference may swallow quotes and markup. value is what it decodes, with its own arithmetic, and
// end the position after the ';'. False when it decodes nothing (the parser then stops on an error).
bool ReadReference(const char* text, size_t size, size_t i, unsigned long& value, size_t& end) {
  if (i + 2 >= size) return false;
  const bool hex = text[i + 2] == 'x';
  const size_t from = i + (hex ? 3 : 2);
  if (from >= size) return false;
  const void* semicolon = std::memchr(text + from, ';', size - from);
  if (semicolon == nullptr) return false;
  end = static_cast<size_t>(static_cast<const char*>(semicolon) - text) + 1;
  const char stop = hex ? 'x' : '#';
  value = 0;
  uint32_t mult = 1;  // the library's multiplier is 32 bits wide and may wrap
  for (size_t k = end - 1; text[--k] != stop;) {
    const char d = text[k];
    uint32_t digit = 0;
    if (d >= '0' && d <= '9') {
      digit = static_cast<uint32_t>(d - '0');
    } else if (hex && d >= 'a' && d <= 'f') {
      digit = static_cast<uint32_t>(d - 'a' + 10);
    } else if (hex && d >= 'A' && d <= 'F') {
      digit = static_cast<uint32_t>(d - 'A' + 10);
    } else {
      return false;
    }
    value += static_cast<uint32_t>(mult * digit);
    mult *= hex ? 16u : 10u;
  }
  return true;
}

bool IsAcceptedCharacter(unsigned long c) {
  if (c == 0 || c > 0x10FFFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

// ---- Nesting: the parser's view of the text ----
// Every rule below is the parser's own: where it recognises a construct and where that construct ends.
// A construct the parser rejects stops its parse, so what follows it cannot deepen the nesting.

bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The parser takes every byte from 127 up as a letter.
bool IsNameStart(unsigned char c) { return c >= 127 || c == '_' || IsAsciiAlpha(c); }
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

class NestingScan {
 public:
  NestingScan(const char* text, size_t size) : m_text(text), m_size(size) {}

  int Run(int limit) {
    int depth = 0, deepest = 0;
    size_t i = 0;
    while (i < m_size) {
      if (m_text[i] != '<') {  // text runs to the next '<' outside character references
        i = TextCharacterEnd(i);
        continue;
      }
      if (StartsWith(i, "<?xml", true)) {
        i = DeclarationEnd(i + 5);
      } else if (StartsWith(i, "<!--")) {
        i = SkipPast(i + 4, "-->");
      } else if (StartsWith(i, "<![CDATA[")) {
        i = SkipPast(i + 9, "]]>");
      } else if (StartsWith(i, "</")) {
        // Inside an element: its end tag, or a mismatch that stops the parse. At the top level: a
        // construct running to the next '>'.
        if (depth > 0) --depth;
        i = SkipPast(i + 2, ">");
      } else if (StartsWith(i, "<!") || i + 1 >= m_size || !IsNameStart(static_cast<unsigned char>(m_text[i + 1]))) {
        i = SkipPast(i + 1, ">");  // anything else the parser does not know runs to the next '>'
      } else {
        bool opens = false;
        i = StartTagEnd(i + 1, opens);
        if (opens && ++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
      }
    }
    return deepest;
  }

 private:
  bool StartsWith(size_t i, const char* prefix, bool ignoreCase = false) const {
    const size_t n = std::strlen(prefix);
    if (m_size - i < n) return false;
    for (size_t k = 0; k < n; ++k) {
      char c = m_text[i + k];
      if (ignoreCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[k]) return false;
    }
    return true;
  }

  size_t SkipPast(size_t i, const char* terminator) const {
    for (; i < m_size; ++i) {
      if (StartsWith(i, terminator)) return i + std::strlen(terminator);
    }
    return m_size;
  }

  // The end of the character at i in text or a quoted value, where the library reads references: a
  // numeric reference runs to its ';' whatever it holds. One that does not decode stops the parse; the
  // scan then goes on after its '&'.
  size_t TextCharacterEnd(size_t i) const {
    if (m_text[i] != '&' || i + 1 >= m_size || m_text[i + 1] != '#') return i + 1;
    unsigned long value = 0;
    size_t end = 0;
    return ReadReference(m_text, m_size, i, value, end) ? end : i + 1;
  }

  size_t SkipSpace(size_t i) const {
    while (i < m_size && IsSpace(static_cast<unsigned char>(m_text[i]))) ++i;
    return i;
  }

  size_t SkipName(size_t i) const {
    while (i < m_size && IsNameChar(static_cast<unsigned char>(m_text[i]))) ++i;
    return i;
  }

  // An attribute from its name at i; the position after its value, or 0 when the parser rejects it.
  size_t AttributeEnd(size_t i) const {
    if (!IsNameStart(static_cast<unsigned char>(m_text[i]))) return 0;
    i = SkipSpace(SkipName(i));
    if (i >= m_size || m_text[i] != '=') return 0;
    i = SkipSpace(i + 1);
    if (i >= m_size) return 0;
    const char quote = m_text[i];
    if (quote == '"' || quote == '\'') {
      for (size_t k = i + 1; k < m_size; k = TextCharacterEnd(k)) {
        if (m_text[k] == quote) return k + 1;
      }
      return 0;
    }
    for (; i < m_size; ++i) {  // an unquoted value ends at white space, '/' or '>'
      const unsigned char c = static_cast<unsigned char>(m_text[i]);
      if (IsSpace(c) || c == '/' || c == '>') break;
      if (c == '"' || c == '\'') return 0;
    }
    return i;
  }

  // A start tag from its name at i: the position after it; opens tells whether content follows.
  // A rejected tag ends the parse: the scan then goes on after the rejected part, counting nothing.
  size_t StartTagEnd(size_t i, bool& opens) const {
    opens = false;
    i = SkipName(i);
    for (;;) {
      i = SkipSpace(i);
      if (i >= m_size) return m_size;
      if (m_text[i] == '/') return (i + 1 < m_size && m_text[i + 1] == '>') ? i + 2 : i + 1;
      if (m_text[i] == '>') {
        opens = true;
        return i + 1;
      }
      const size_t next = AttributeEnd(i);
      if (next == 0) return i + 1;
      i = next;
    }
  }

  // The declaration after "<?xml": its three known attributes are read as attributes (a quoted '>'
  // does not end it), any other word is skipped up to white space or '>'. The library prints the
  // values it keeps without escaping them: a value holding a reference or the other quote would be
  // printed into different markup, so such a declaration is noted.
  size_t DeclarationEnd(size_t i) {
    while (i < m_size) {
      if (m_text[i] == '>') return i + 1;
      i = SkipSpace(i);
      if (i >= m_size) break;
      if (StartsWith(i, "version", true) || StartsWith(i, "encoding", true) || StartsWith(i, "standalone", true)) {
        const size_t next = AttributeEnd(i);
        if (next == 0) {
          // The library stops here without an error and keeps the value read so far, unchecked.
          m_printsBack = false;
          return i + 1;
        }
        // The value runs from after '=' to next; quoted or not, the library prints it in double quotes.
        const char* equals = static_cast<const char*>(std::memchr(m_text + i, '=', next - i));
        const char quote = m_text[next - 1] == '"' || m_text[next - 1] == '\'' ? m_text[next - 1] : 0;
        for (size_t k = static_cast<size_t>(equals - m_text) + 1; k < next; ++k) {
          if (m_text[k] == '&' || (quote == '\'' && m_text[k] == '"')) m_printsBack = false;
        }
        i = next;
      } else {
        while (i < m_size && m_text[i] != '>' && !IsSpace(static_cast<unsigned char>(m_text[i]))) ++i;
      }
    }
    return m_size;
  }

 public:
  // False when a declaration holds a value the library would print into different markup.
  bool PrintsBack() const { return m_printsBack; }

 private:
  const char* m_text;
  size_t m_size;
  bool m_printsBack = true;
};

}  // namespace

bool oqfMarkupTextWellEncoded(const char* text, size_t size) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < size) {
    char32_t c = 0;
    const size_t length = SequenceAt(s, size, i, c);
    if (length == 0 || c == 0 || c == 0xFFFE || c == 0xFFFF || (c == 0xFEFF && i != 0)) return false;
    if (c == '&' && i + 1 < size && text[i + 1] == '#') {
      unsigned long value = 0;
      size_t end = 0;
      if (ReadReference(text, size, i, value, end) && !IsAcceptedCharacter(value)) return false;
    }
    i += length;
  }
  return true;
}

int oqfMarkupNestingDepth(const char* text, size_t size, int limit) { return NestingScan(text, size).Run(limit); }

bool oqfMarkupTextAdmissible(const char* text, size_t size, int maxDepth) {
  if (!oqfMarkupTextWellEncoded(text, size)) return false;
  NestingScan scan(text, size);
  return scan.Run(maxDepth) <= maxDepth && scan.PrintsBack();
}

}  // namespace cmn
}  // namespace oq
