#include "tvgpubJson.h"

#include <cstdio>

namespace tvgpub {

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return 0;
  }
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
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
