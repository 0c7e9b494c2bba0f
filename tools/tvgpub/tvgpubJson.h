// The machine-readable output of tvgpub's commands: JSON text built from strings, numbers and lists.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvgpub {

// A JSON string literal (quoted and escaped; bytes that are not valid UTF-8 become U+FFFD).
std::string JsonString(const std::string& text);

// One JSON object, members in the order added. Values are JSON text: use JsonString for strings.
class JsonObject {
 public:
  JsonObject& Add(const std::string& key, const std::string& jsonValue);
  JsonObject& AddString(const std::string& key, const std::string& text);
  JsonObject& AddNumber(const std::string& key, long long number);
  JsonObject& AddBool(const std::string& key, bool value);
  std::string Text() const;
  const std::vector<std::pair<std::string, std::string>>& Members() const { return members_; }

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

// A JSON array of JSON texts.
std::string JsonArray(const std::vector<std::string>& jsonValues);
std::string JsonStrings(const std::vector<std::string>& texts);

}  // namespace tvgpub
