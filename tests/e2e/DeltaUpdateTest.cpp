// Deltas the whole way: tvgpub publishes a database with deltas from earlier publications, verify and
// plan show them, nginx serves them, the real tvginst fetches the delta for its version instead of the
// archive, and falls back to the archive in the same run when the delta is damaged or missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "PublisherFixture.h"
#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

namespace {

using tvge2e::Tvgpub;
using tvgtest::CommandResult;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// A signature database of `count` records; each later day rewrites one record in a hundred.
std::string Day(int day, std::size_t count = 12000) {
  std::mt19937 random(1);
  std::vector<std::string> records;
  for (std::size_t i = 0; i < count; ++i) {
    std::string record = "id=" + std::to_string(i) + ";name=Trojan.Win32.Agent." + std::to_string(random() % 100000) + ";";
    for (int j = 0; j < 64; ++j) record += static_cast<char>(random());
    records.push_back(record);
  }
  for (int d = 1; d < day; ++d) {
    std::mt19937 change(static_cast<unsigned>(100 + d));
    for (std::size_t k = 0; k < count / 100; ++k) {
      std::string& record = records[change() % count];
      for (int j = 0; j < 64; ++j) record[record.size() - 1 - j] = static_cast<char>(change());
    }
  }
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

class DeltaUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
    agent_.CopyPrograms();
    ASSERT_EQ(Tvgpub("manifest " + ShellQuote(agent_.Folder())).status, 0);
  }

  std::string Description() const {
    return "<oqUpdate><policy><updateUrl>" + nginx_.Url("/") + "</updateUrl><retryCount>2</retryCount></policy>"
           "<service name=\"data\"><file name=\"db\" payload=\"payload/sig.db\"><destination>" + Installed() +
           "</destination><updateType>2</updateType></file></service></oqUpdate>";
  }
  std::string Installed() const { return dir_ / "client/data/sig.db"; }

  // Publishes day `day` into dir/day<day> with the extra options; its output.
  CommandResult Publish(int day, const std::string& extra = "") {
    WriteFile(dir_ / "payload/sig.db", Day(day));
    WriteFile(dir_ / "update.xml", Description());
    return Tvgpub("publish " + ShellQuote(dir_ / "update.xml") + " " + ShellQuote(dir_ / ("day" + std::to_string(day))) +
                  " --serial " + std::to_string(100 + day) + " " + extra);
  }

  // Serves day `day` and gives the agent its policy; installs `installed` at the destination.
  void Serve(int day, const std::string& installed) {
    const std::string folder = dir_ / ("day" + std::to_string(day));
    ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(nginx_.Root()) + "/* && cp -r " + ShellQuote(folder) + "/. " +
                         ShellQuote(nginx_.Root()))
                  .status,
              0);
    WriteFile(agent_ / "tvginst.oqc.7z", ReadFile(folder + "/tvginst.oqc.7z"));
    WriteFile(agent_ / "tvginst.oqc.7z.sig", ReadFile(folder + "/tvginst.oqc.7z.sig"));
    WriteFile(Installed(), installed);
    ::chmod(Installed().c_str(), 0644);
  }

  // The agent's run; from: where its requests start in nginx's access log.
  CommandResult Run(std::size_t& from) {
    from = nginx_.AccessLog().size();
    return RunCommand(ShellQuote(agent_ / "tvginst"), true);
  }
  // Whether the run that started at `from` fetched uri (waits for the log line when it is expected).
  bool Fetched(const std::string& uri, std::size_t from, bool expected) {
    for (const std::string& request : nginx_.Requests(uri, from, expected ? 2 : 0)) {
      if (request == "GET 200") return true;
    }
    return false;
  }

  TempDir dir_;
  tvgtest::NginxServer nginx_;
  tvgtest::Product agent_{dir_ / "agent", tvgtest::BuildKeys()};
};

TEST_F(DeltaUpdate, PublishedDeltasAreShownAndTheAgentFetchesOnlyTheOneForItsVersion) {
  ASSERT_EQ(Publish(1).status, 0);
  ASSERT_EQ(Publish(2, "--delta-from " + ShellQuote(dir_ / "day1")).status, 0);
  const CommandResult published =
      Publish(3, "--delta-from " + ShellQuote(dir_ / "day1") + " --delta-from " + ShellQuote(dir_ / "day2"));
  ASSERT_EQ(published.status, 0) << published.output;
  EXPECT_NE(std::string::npos, published.output.find("with 2 delta(s) from 2 earlier publication(s)")) << published.output;
  const std::string day1 = tvgtest::Sha256Hex(Day(1)), day2 = tvgtest::Sha256Hex(Day(2));
  for (const std::string& base : {day1, day2}) {
    EXPECT_TRUE(tvgtest::Exists(dir_ / ("day3/deltas/pkg/data/db." + base.substr(0, 16) + ".zst"))) << base;
  }
  // At most one delta per earlier version: --delta-keep 1 keeps the newest only.
  ASSERT_EQ(Publish(4, "--delta-keep 1 --delta-from " + ShellQuote(dir_ / "day1") + " --delta-from " +
                           ShellQuote(dir_ / "day3") + " --delta-from " + ShellQuote(dir_ / "day2"))
                .status,
            0);
  const CommandResult listing = RunCommand("find " + ShellQuote(dir_ / "day4/deltas") + " -type f");
  EXPECT_NE(std::string::npos, listing.output.find("db." + tvgtest::Sha256Hex(Day(3)).substr(0, 16) + ".zst"));
  EXPECT_EQ(1, std::count(listing.output.begin(), listing.output.end(), '\n')) << listing.output;

  const CommandResult verified = Tvgpub("verify " + ShellQuote(dir_ / "day3"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(std::string::npos, verified.output.find("ok   data/db                          delta from " + day1.substr(0, 16)))
      << verified.output;
  EXPECT_NE(std::string::npos, verified.output.find("delta from " + day2.substr(0, 16))) << verified.output;

  Serve(3, Day(2));
  const CommandResult plan = Tvgpub("plan " + ShellQuote(agent_.Folder()) + " " + ShellQuote(dir_ / "day3"));
  ASSERT_EQ(plan.status, 0) << plan.output;
  EXPECT_NE(std::string::npos, plan.output.find("by delta deltas/pkg/data/db." + day2.substr(0, 16) + ".zst")) << plan.output;

  std::size_t from = 0;
  const CommandResult run = Run(from);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(ReadFile(Installed()) == Day(3));
  EXPECT_NE(std::string::npos, run.output.find("rebuilt from delta deltas/pkg/data/db." + day2.substr(0, 16) + ".zst"))
      << run.output;
  EXPECT_TRUE(Fetched("/deltas/pkg/data/db." + day2.substr(0, 16) + ".zst", from, true));
  EXPECT_FALSE(Fetched("/pkg/data/db.7z", from, false)) << "the archive stays on the server";
  EXPECT_FALSE(Fetched("/deltas/pkg/data/db." + day1.substr(0, 16) + ".zst", from, false));
  EXPECT_FALSE(agent_.HasErrorLog()) << agent_.ErrorLog();

  // A client whose version no delta starts from takes the archive, as a reader without deltas would.
  Serve(3, Day(1).substr(0, 5000));
  const CommandResult other = Run(from);
  ASSERT_EQ(other.status, 0) << other.output;
  EXPECT_TRUE(ReadFile(Installed()) == Day(3));
  EXPECT_TRUE(Fetched("/pkg/data/db.7z", from, true));
  EXPECT_EQ(std::string::npos, other.output.find("delta")) << other.output;
}

TEST_F(DeltaUpdate, ADamagedOrMissingDeltaFallsBackToTheArchiveInTheSameRun) {
  ASSERT_EQ(Publish(1).status, 0);
  ASSERT_EQ(Publish(2, "--delta-from " + ShellQuote(dir_ / "day1")).status, 0);
  const std::string delta = "deltas/pkg/data/db." + tvgtest::Sha256Hex(Day(1)).substr(0, 16) + ".zst";
  const struct {
    const char* name;
    const char* note;
  } kCases[] = {{"damaged on the server", "digest differs from the published one"},
                {"missing on the server", "not fetched"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Serve(2, Day(1));
    if (std::string(c.name) == "damaged on the server") {
      std::string bytes = ReadFile(nginx_.Root() + "/" + delta);
      bytes[bytes.size() / 2] ^= 0x40;
      WriteFile(nginx_.Root() + "/" + delta, bytes);
    } else {
      std::remove((nginx_.Root() + "/" + delta).c_str());
    }
    std::size_t from = 0;
    const CommandResult run = Run(from);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(ReadFile(Installed()) == Day(2));
    EXPECT_NE(std::string::npos, run.output.find(c.note)) << run.output;
    EXPECT_TRUE(Fetched("/pkg/data/db.7z", from, true));
    EXPECT_FALSE(agent_.HasErrorLog()) << "a delta's failure is no failure of the run: " << agent_.ErrorLog();
  }
}

}  // namespace
