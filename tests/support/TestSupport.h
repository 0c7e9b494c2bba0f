// Helpers shared by the test suites: temporary folders, whole-file I/O, running commands.
#pragma once

#include <string>
#include <vector>

namespace tvgtest {

// A fresh folder under $TMPDIR (or /tmp), removed with everything below it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file (creating parent folders); fails the calling test on error.
void WriteFile(const std::string& path, const std::string& bytes);
// Whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

struct CommandResult {
  int status = -1;     // exit status, or -1 when the command did not run or was killed
  std::string output;  // standard output (standard error is merged when asked)
};
// Runs a /bin/sh command line and captures its output.
CommandResult RunCommand(const std::string& commandLine, bool mergeStderr = false);

// Quotes a word for /bin/sh.
std::string ShellQuote(const std::string& word);

// Deterministic pseudo-random bytes for fixtures.
std::string RandomBytes(std::size_t size, unsigned seed);

std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// Folder of the built programs and the crypto module (build/bin) and of the test sources.
std::string BinDir();
std::string TestSourceDir();

}  // namespace tvgtest
