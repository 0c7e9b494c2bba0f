// What a transfer or an extraction may cost: hostile servers on loopback and archives that unpack
// to far more than they publish, against short bounds set on the engine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "EngineTestSupport.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/HostileHttpServer.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"

namespace {

using tvgtest::Exists;
using tvgtest::HostileHttpServer;
using tvgtest::ReadFile;
using tvgtest::WriteFile;

constexpr unsigned kStallSeconds = 2;

long long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

class BoundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine().policy->retryCount = 2;
    engine().requestMethod = REQUEST_GET;
    engine().connectTimeoutMs = 2000;
    engine().lowSpeedLimit = 1024;
    engine().lowSpeedTime = kStallSeconds;
    engine().documentCap = 256 * 1024;
  }

  oqcUpdateEngine& engine() { return sandbox_.engine(); }
  std::string Dir() const { return sandbox_.dir().path(); }

  tvgtest::EngineSandbox sandbox_;
};

TEST(BoundDefaults, AreTheDocumentedOnes) {
  oqcUpdateEngine engine;
  EXPECT_EQ(30000u, engine.connectTimeoutMs);
  EXPECT_EQ(1024u, engine.lowSpeedLimit);
  EXPECT_EQ(60u, engine.lowSpeedTime);
  EXPECT_EQ(16u << 20, engine.documentCap);
  EXPECT_EQ(64u, engine.extractMaxItems);
  EXPECT_EQ(1800u, engine.transferTimeoutS);
  EXPECT_EQ(7200u, engine.runBudgetS);
}

// Each attempt ends within the low-speed window (or at the cap); the retries stay, and nothing of the
// body outlives the failed download. A stalled transfer reports its transfer code; one stopped at the
// cap fails the archive's size check, with the size announced or the bytes sent by the time it stopped.
TEST_F(BoundsTest, HostileServersEndEachAttemptWithinTheBounds) {
  struct Case {
    const char* what;
    HostileHttpServer::Behaviour behaviour;
    unsigned long long announced;
    unsigned code;
    const char* sizeReported;  // the ZipFileSize text's number; "" any above zipSize; null: none
  };
  const Case cases[] = {
      {"accepts and never answers", HostileHttpServer::kSilent, 0, 28, nullptr},
      {"trickles a byte a second", HostileHttpServer::kTrickle, 0, 28, nullptr},
      {"endless body without a length", HostileHttpServer::kEndless, 0, 23, ""},
      {"200 announcing far more than zipSize", HostileHttpServer::kOversized, 64ull << 20, 63, "67108864"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostileHttpServer server(c.behaviour, c.announced, 60);
    ASSERT_TRUE(server.Start());
    oqsUpdateFile file;
    file.name = "tool";
    file.destination = Dir() + "/installed/tool";
    file.source = server.Url("/pkg/tool.7z");
    file.zipSize = 4096;
    file.size = 8192;
    file.updateType = UPDATE_ALWAYS;
    const std::string staged = engine().GetStagedArchivePath(file);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1u, engine().DownloadFile(file));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // Two attempts of at most the stall window each, with a wide margin for a loaded machine.
    EXPECT_LT(seconds.count(), 2 * (kStallSeconds + 8));
    const std::string error = engine().GetLastError();
    if (c.sizeReported == nullptr) {
      EXPECT_NE(std::string::npos, error.find("[CUrl_error][" + std::to_string(c.code) + "]")) << error;
    } else {
      const std::string prefix = "[Path][" + staged + "]:[ZipFileSize][";
      ASSERT_EQ(prefix, error.substr(0, prefix.size()));
      const std::string number = error.substr(prefix.size(), error.size() - prefix.size() - 1);
      EXPECT_EQ("]", error.substr(error.size() - 1));
      if (*c.sizeReported != '\0') {
        EXPECT_EQ(c.sizeReported, number);
      } else {
        EXPECT_GT(std::stoull(number), 4096u) << error;
      }
    }
    EXPECT_EQ(2, server.Connections());
    EXPECT_FALSE(Exists(staged));

    // What one transfer may leave on disk is bounded by the cap it was given; Fetch itself reports the
    // transfer's code.
    EXPECT_EQ(1u, engine().Fetch(file.source, Dir() + "/one.7z", 4096));
    EXPECT_LE(FileSize(Dir() + "/one.7z"), 4096);
    EXPECT_NE(std::string::npos, engine().GetLastError().find("[CUrl_error][" + std::to_string(c.code) + "]"))
        << engine().GetLastError();
  }
}

TEST_F(BoundsTest, PolicyAndRedirectionArchivesStopAtTheDocumentCap) {
  HostileHttpServer server(HostileHttpServer::kEndless, 0, 60);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(1u, engine().Fetch(server.Url("/tvginst.oqc.7z"), Dir() + "/policy.7z"));
  EXPECT_NE(std::string::npos, engine().GetLastError().find("[CUrl_error][23]")) << engine().GetLastError();
  EXPECT_LE(FileSize(Dir() + "/policy.7z"), static_cast<long long>(engine().documentCap));
  // A file:// source past the cap is not copied at all.
  WriteFile(Dir() + "/big.7z", std::string(engine().documentCap + 1, 'x'));
  EXPECT_EQ(1u, engine().Fetch("file://" + Dir() + "/big.7z", Dir() + "/copy.7z"));
  EXPECT_FALSE(Exists(Dir() + "/copy.7z"));
}

// A file:// archive far larger than its zipSize (a sparse terabyte) fails at once with its size: it is
// not copied, so neither time nor disk goes into it.
TEST_F(BoundsTest, FileArchiveLargerThanPublishedIsNotCopied) {
  const std::string huge = Dir() + "/pub/huge.7z";
  WriteFile(huge, "");
  ASSERT_EQ(0, tvgtest::RunCommand("truncate -s 1T " + tvgtest::ShellQuote(huge)).status);
  oqsUpdateFile file;
  file.name = "tool";
  file.destination = Dir() + "/installed/tool";
  file.source = "file://" + huge;
  file.zipSize = 4096;
  file.size = 8192;
  file.updateType = UPDATE_ALWAYS;
  const std::string staged = engine().GetStagedArchivePath(file);
  EXPECT_EQ(1u, engine().DownloadFile(file));
  EXPECT_EQ("[Path][" + staged + "]:[ZipFileSize][1099511627776]", engine().GetLastError());
  EXPECT_FALSE(Exists(staged));
}

// Archives whose content passes the bound: many megabytes of zeros published as a small file, and
// more items than an extraction may write. The extraction fails and leaves nothing of them.
TEST_F(BoundsTest, DecompressionBombsStopAtTheBoundWithNothingLeft) {
  const std::string password = tvgtest::ArchivePassword();
  const std::string src = Dir() + "/src";
  WriteFile(src + "/tool", "");
  ASSERT_EQ(0, tvgtest::RunCommand("truncate -s 64M " + tvgtest::ShellQuote(src + "/tool")).status);
  tvgtest::Make7zFromFolder(Dir() + "/pub/bomb.7z", src, {"tool"}, password);
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) {
    many.push_back("item" + std::to_string(i));
    WriteFile(src + "/" + many.back(), "x");
  }
  tvgtest::Make7zFromFolder(Dir() + "/pub/many.7z", src, many, password);

  struct Case {
    const char* what;
    std::string archive;
    std::string leftover;  // a name the extraction would have written
  };
  const Case cases[] = {{"64 MiB of zeros published as 1 MiB", Dir() + "/pub/bomb.7z", "tool"},
                        {"100 items, 64 allowed", Dir() + "/pub/many.7z", "item0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = ReadFile(c.archive);
    oqsUpdateFile file;
    file.name = "tool";
    file.destination = Dir() + "/installed/tool";
    file.source = "file://" + c.archive;
    file.zipSize = static_cast<oq::cmn::oqInt64>(archive.size());
    file.zipHash = tvgtest::Sha256Hex(archive);
    file.size = 1 << 20;
    file.hash = tvgtest::Sha256Hex("unused");
    file.updateType = UPDATE_ALWAYS;
    const std::string folder = Dir() + "/work/";
    const std::string staged = engine().GetStagedArchivePath(file);
    const std::string stagedFolder = staged.substr(0, staged.rfind('/') + 1);

    EXPECT_EQ(3u, engine().DownloadFile(file));
    EXPECT_EQ("[Path][" + staged + "]:[ExctractPath][" + stagedFolder + "]", engine().GetLastError());
    EXPECT_FALSE(Exists(stagedFolder + c.leftover));
    EXPECT_FALSE(Exists(staged));

    // The same archive straight through Extract with the bound of a policy archive.
    WriteFile(folder + "keep", "not the extraction's");
    engine().documentCap = 1 << 20;
    EXPECT_EQ(3u, engine().Extract(c.archive, folder));
    EXPECT_FALSE(Exists(folder + c.leftover));
    EXPECT_EQ("not the extraction's", ReadFile(folder + "keep"));
  }
}

}  // namespace
