/*
 * Builds JSON directly as text, without a document tree. Strings are escaped first by JsonString,
 * and JsonObject and JsonArray then only join finished fragments, so nested values are built from
 * the inside out. Fragments given to Add or JsonArray are not checked or escaped; plain text must
 * go through JsonString, AddString or JsonStrings.
 */
#include "tvgpubJson.h"

#include <cstdio>

namespace tvgpub {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0. Well-formed is the Unicode
// standard's table: no overlong forms (C0, C1, E0 80..9F, F0 80..8F), no surrogates
// (ED A0..BF) and nothing above U+10FFFF (F4 90.., F5..FF), so a JSON reader never meets
// a byte sequence it must refuse.
size_t Utf8Length(const std::string& text, size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as negative.
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = at(0);
  if (c < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads of the later bytes: E2 82 at the end of the text announces three
  // bytes but has two.
  if (i + length > text.size()) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    // Continuation bytes have the top bits 10: 0x82 >> 6 is 2, while 'A' (0x41) gives 1.
    if ((at(k) >> 6) != 2) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // No increment here, because a UTF-8 sequence advances i by its whole length.
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else {
      const size_t length = Utf8Length(text, i);
      if (length == 0) {
        // Only one byte is skipped, so valid text after a broken sequence survives: E2 82 'A'
        // becomes two replacements and then A.
        out += "\\ufffd";
        ++i;
        continue;
      }
      out.append(text, i, length);
      i += length;
      continue;
    }
    ++i;
  }
  return out + "\"";
}

JsonObject& JsonObject::Add(const std::string& key, const std::string& jsonValue) {
  members_.emplace_back(key, jsonValue);
  return *this;
}
JsonObject& JsonObject::AddString(const std::string& key, const std::string& text) { return Add(key, JsonString(text)); }
JsonObject& JsonObject::AddNumber(const std::string& key, long long number) { return Add(key, std::to_string(number)); }
JsonObject& JsonObject::AddBool(const std::string& key, bool value) { return Add(key, value ? "true" : "false"); }

std::string JsonObject::Text() const {
  std::string out = "{";
  for (size_t i = 0; i < members_.size(); ++i) {
    // Only the key is escaped; the value is already JSON.
    out += (i == 0 ? "" : ", ") + JsonString(members_[i].first) + ": " + members_[i].second;
  }
  return out + "}";
}

std::string JsonArray(const std::vector<std::string>& jsonValues) {
  std::string out = "[";
  for (size_t i = 0; i < jsonValues.size(); ++i) out += (i == 0 ? "" : ", ") + jsonValues[i];
  return out + "]";
}

std::string JsonStrings(const std::vector<std::string>& texts) {
  std::vector<std::string> values;
  for (const std::string& text : texts) values.push_back(JsonString(text));
  return JsonArray(values);
}

}  // namespace tvgpub
