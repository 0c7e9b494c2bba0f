#include "VectorFile.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"

namespace tvgtest {

namespace {

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  const auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool IsQuoted(const std::string& v) { return v.size() >= 2 && v.front() == '"' && v.back() == '"'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool VectorBlock::Add(const std::string& key, const std::string& value) {
  if (!values_.emplace(key, value).second) return false;
  read_[key] = false;
  return true;
}

void VectorBlock::Append(const std::string& key, const std::string& more) { values_[key] += " " + more; }

const std::string* VectorBlock::Raw(const std::string& key) {
  auto it = values_.find(key);
  if (it == values_.end()) {
    ADD_FAILURE() << Where() << ": no attribute \"" << key << "\"";
    return nullptr;
  }
  read_[key] = true;
  return &it->second;
}

std::string VectorBlock::Text(const std::string& key) {
  const std::string* v = Raw(key);
  if (v == nullptr) return "";
  return IsQuoted(*v) ? v->substr(1, v->size() - 2) : *v;
}

std::string VectorBlock::Bytes(const std::string& key) {
  const std::string* v = Raw(key);
  if (v == nullptr) return "";
  if (IsQuoted(*v)) return v->substr(1, v->size() - 2);
  std::string digits;
  for (char c : *v) {
    if (c == ' ') continue;
    if (HexDigit(c) < 0) {
      ADD_FAILURE() << Where() << ": \"" << key << "\" is neither quoted text nor hex";
      return "";
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    ADD_FAILURE() << Where() << ": \"" << key << "\" has an odd number of hex digits";
    return "";
  }
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes += static_cast<char>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1]));
  }
  return bytes;
}

std::uint64_t VectorBlock::Number(const std::string& key) {
  const std::string* v = Raw(key);
  if (v == nullptr) return 0;
  if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos) {
    ADD_FAILURE() << Where() << ": \"" << key << "\" is not a decimal number";
    return 0;
  }
  return std::stoull(*v);
}

std::vector<std::string> VectorBlock::UnreadKeys() const {
  std::vector<std::string> unread;
  for (const auto& entry : read_) {
    if (!entry.second) unread.push_back(entry.first);
  }
  return unread;
}

std::vector<VectorBlock> ReadVectorFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read vector file " << path;
    return {};
  }
  std::vector<VectorBlock> blocks;
  bool inBlock = false;
  std::string line;
  std::string lastKey;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string t = Trim(line);
    if (t.empty()) {
      inBlock = false;
      continue;
    }
    if (t[0] == '#') continue;
    if (inBlock && (line[0] == ' ' || line[0] == '\t')) {
      // An indented line continues the previous value (long hex strings).
      blocks.back().Append(lastKey, t);
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << path << ":" << lineNo << ": expected \"Key = value\"";
      return {};
    }
    const std::string key = Trim(t.substr(0, eq));
    if (key.empty()) {
      ADD_FAILURE() << path << ":" << lineNo << ": empty key";
      return {};
    }
    if (!inBlock) {
      blocks.emplace_back(path, lineNo);
      inBlock = true;
    }
    if (!blocks.back().Add(key, Trim(t.substr(eq + 1)))) {
      ADD_FAILURE() << path << ":" << lineNo << ": \"" << key << "\" given twice in one block";
      return {};
    }
    lastKey = key;
  }
  if (blocks.empty()) ADD_FAILURE() << "no vectors in " << path;
  return blocks;
}

void ForEachVector(const std::string& path, const std::function<void(VectorBlock&)>& check) {
  for (VectorBlock& block : ReadVectorFile(path)) {
    SCOPED_TRACE(block.Where());
    check(block);
    for (const std::string& key : block.UnreadKeys()) {
      ADD_FAILURE() << block.Where() << ": attribute \"" << key << "\" was never read";
    }
  }
}

std::string CryptoDataFile(const std::string& name) { return TestSourceDir() + "/crypto/data/" + name; }

}  // namespace tvgtest
