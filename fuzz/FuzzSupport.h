// Shared pieces of the fuzzing harnesses: a failed invariant crashes the run (so libFuzzer keeps the
// input), and folders that live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class oqcCryptoModule;

namespace tvgfuzz {

// Ends the run with a report when an invariant does not hold.
[[noreturn]] void Fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::tvgfuzz::Fail(__FILE__, __LINE__, #condition))

// A new empty folder under the system's temporary folder, removed when the process ends.
std::string MakeTempFolder(const char* name);

// Removes everything inside folder, keeping the folder.
void EmptyFolder(const std::string& folder);

// Every entry below folder (relative path -> "d" for a folder, "l" for a link, else the size).
std::map<std::string, std::string> ListTree(const std::string& folder);

// The crypto module built beside the harnesses, bound once (signature checked); null when it fails.
oqcCryptoModule* BoundModule();

// One Ed25519 key pair per process, in PEM form, for harnesses that sign and verify.
struct Ed25519Pems {
  std::string privatePem, publicPem;
};
const Ed25519Pems& Ed25519Keys();

// Input bytes as text.
inline std::string Text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace tvgfuzz
