// Fixtures for the update engine's tests: an engine working beside a temporary agent folder, real
// password-protected 7z archives, digests, and child runs in a private mount namespace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oqcUpdateEngine.h"
#include "support/PrivateMounts.h"
#include "support/TestSupport.h"

namespace enginetest {

extern const char kCodecPath[];

// The build's archive password.
std::string ArchivePassword();

// Lowercase hexadecimal SHA-256 of bytes.
std::string Sha256Hex(const std::string& bytes);

// Packs the named files of folder (stored under their names, at the archive's top level) into a new
// 7z archive at archivePath with the password given (none when empty). Fails the test on error.
void Make7z(const std::string& archivePath, const std::string& folder, const std::vector<std::string>& names,
            const std::string& password);

// An agent folder in a temporary directory ("<dir>/agent/", the agent "<dir>/agent/tvginst") and an
// engine initialised for it with the real codec library and an empty policy.
class EngineSandbox {
 public:
  explicit EngineSandbox(bool useTls = false);
  const tvgtest::TempDir& dir() const { return dir_; }
  std::string AgentFolder() const { return dir_.path() + "/agent/"; }
  oqcUpdateEngine& engine() { return *engine_; }

 private:
  tvgtest::TempDir dir_;
  std::unique_ptr<oqcUpdateEngine> engine_;
};

// Seals (through module) an install manifest listing, in one folder entry with the given path, each file (name
// relative to that folder) with its digest and version.
struct ManifestEntry {
  std::string name;
  std::string hash;
  std::string version;
};
void SealManifest(oqcCryptoModule* module, const std::string& manifestPath, const std::string& folderPath,
                  const std::vector<ManifestEntry>& entries);

using tvgtest::ChildRun;
using tvgtest::CurrentTestName;
// Runs this test binary again with --gtest_filter=filter in a private mount namespace with a tmpfs of
// sizeKiB mounted at mountPoint (which must exist) and the environment variable name=mountPoint.
ChildRun RunWithPrivateTmpfs(const std::string& mountPoint, unsigned sizeKiB, const std::string& filter,
                             const std::string& name);

}  // namespace enginetest
