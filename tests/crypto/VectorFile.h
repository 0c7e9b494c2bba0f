// Reader for test-vector files: blocks of "Key = value" lines separated by blank lines; '#' starts a
// comment line. A value in double quotes is literal text; any other value is hexadecimal (spaces
// allowed, an empty value is the empty byte string). An indented line continues the value above it.
//
//   # Source: where the vectors come from
//   Msg = "abc"
//   Digest = ba7816bf...
//
// ForEachVector runs a callback per block and fails the calling test for a file that cannot be read,
// holds no block or has malformed lines, for a key the callback asks for but the block lacks, and for
// a key the block has but the callback never read (so a misspelt or forgotten attribute is not
// silently ignored).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tvgtest {

class VectorBlock {
 public:
  VectorBlock(std::string file, int line) : file_(std::move(file)), line_(line) {}

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // Bytes of the value (quoted text, or hex decoded). Records a failure when the key is missing or
  // the hex is malformed, and returns an empty string then.
  std::string Bytes(const std::string& key);
  // The value as a decimal number; failure when missing or not a number.
  std::uint64_t Number(const std::string& key);
  // The value as written, without quotes.
  std::string Text(const std::string& key);

  // "file:line" of the block's first line, for traces.
  std::string Where() const { return file_ + ":" + std::to_string(line_); }

  // Used by the parser and by ForEachVector.
  bool Add(const std::string& key, const std::string& value);
  void Append(const std::string& key, const std::string& more);
  std::vector<std::string> UnreadKeys() const;

 private:
  const std::string* Raw(const std::string& key);

  std::string file_;
  int line_;
  std::map<std::string, std::string> values_;
  std::map<std::string, bool> read_;
};

// Parses `path`; empty result (and a recorded failure) when the file cannot be read or is malformed.
std::vector<VectorBlock> ReadVectorFile(const std::string& path);

// Runs `check` on every block of the file under a trace naming the block, then fails on unread keys.
void ForEachVector(const std::string& path, const std::function<void(VectorBlock&)>& check);

// Path of a file in tests/crypto/data.
std::string CryptoDataFile(const std::string& name);

}  // namespace tvgtest
