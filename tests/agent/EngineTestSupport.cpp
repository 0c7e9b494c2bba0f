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

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

ChildRun RunWithPrivateTmpfs(const std::string& mountPoint, unsigned sizeKiB, const std::string& filter,
                             const std::string& name) {
  ChildRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.output = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  const std::string filterArgument = "--gtest_filter=" + filter;
  const std::string options = "size=" + std::to_string(sizeKiB) + "k";
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    run.output = std::string("fork: ") + std::strerror(errno);
    return run;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[1]);
    auto fail = [](const char* step) {
      const std::string message = std::string(step) + ": " + std::strerror(errno) + "\n";
      const ssize_t ignored = write(2, message.data(), message.size());
      (void)ignored;
      _exit(125);
    };
    // The mount exists only in this process's private copy of the mount table.
    if (unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount --make-rprivate /");
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) fail("mount tmpfs");
    for (const char* variable : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_REPEAT", "GTEST_OUTPUT",
                                 "GTEST_FILTER", "GTEST_SHARD_STATUS_FILE"}) {
      unsetenv(variable);
    }
    setenv(name.c_str(), mountPoint.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", filterArgument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) run.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (run.status == 125) run.skipped = true;
  return run;
}

}  // namespace enginetest
