#include "EngineTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "oqcFileSealer.h"
#include "tvg/tvgSettings.h"

namespace enginetest {

namespace {
// A copy of this test binary started with TVG_TEST_IDLE_PROCESS set stands for a long-running
// program: it waits for a signal before any test code runs.
[[maybe_unused]] const int kIdleCheck = [] {
  if (std::getenv("TVG_TEST_IDLE_PROCESS") != nullptr) {
    for (;;) pause();
  }
  return 0;
}();
}  // namespace

const char kCodecPath[] = "/usr/lib/p7zip/7z.so";

std::string ArchivePassword() {
  return std::string(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                     tvg::settings::kArchivePasswordSize);
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(1, EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr));
  return tvgtest::ToHex(std::string(reinterpret_cast<const char*>(digest), length));
}

void Make7z(const std::string& archivePath, const std::string& folder, const std::vector<std::string>& names,
            const std::string& password) {
  std::string command = "cd " + tvgtest::ShellQuote(folder) + " && 7z a -t7z -bso0 -bsp0 ";
  if (!password.empty()) command += "-mhe=on " + tvgtest::ShellQuote("-p" + password) + " ";
  command += tvgtest::ShellQuote(archivePath);
  for (const std::string& name : names) command += " " + tvgtest::ShellQuote(name);
  const tvgtest::CommandResult result = tvgtest::RunCommand(command, true);
  ASSERT_EQ(0, result.status) << command << "\n" << result.output;
}

EngineSandbox::EngineSandbox(bool useTls) : engine_(new oqcUpdateEngine()) {
  tvgtest::WriteFile(AgentFolder() + "tvginst", "agent");
  engine_->Init(nullptr, useTls, kCodecPath, AgentFolder() + "tvginst");
  engine_->policy.reset(new oqsUpdatePolicy());
}

void SealManifest(oqcCryptoModule* module, const std::string& manifestPath, const std::string& folderPath,
                  const std::vector<ManifestEntry>& entries) {
  std::string xml = "<policy><version>1.0.0.1</version><files_info><directory_info path=\"" + folderPath + "\">";
  for (const ManifestEntry& entry : entries) {
    xml += "<file_info name=\"" + entry.name + "\" hash=\"" + entry.hash + "\" version=\"" + entry.version + "\"/>";
  }
  xml += "</directory_info></files_info></policy>";
  oqcFileSealer sealer(module);
  tvgtest::WriteFile(manifestPath, "");
  ASSERT_TRUE(sealer.SealStringToFile(xml, manifestPath));
}

ChildRun RunWithPrivateTmpfs(const std::string& mountPoint, unsigned sizeKiB, const std::string& filter,
                             const std::string& name) {
  const std::string options = "size=" + std::to_string(sizeKiB) + "k";
  return tvgtest::RunInPrivateMountNamespace(filter, {{name, mountPoint}}, [&]() -> const char* {
    return mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0 ? nullptr : "mount tmpfs";
  });
}

}  // namespace enginetest
