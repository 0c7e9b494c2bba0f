// An entry's delta for the installed version, taken instead of its archive, and every way back to the
// archive in the same call: a locally changed base, a damaged or missing delta, one that applies to
// other bytes, one larger than published, one whose decoder needs more memory than allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "EngineTestSupport.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "tvg/tvgSettings.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "tvgpubDelta.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::Sha256Hex;
using tvgtest::WriteFile;

// Records with names and random patterns, about `count` * 120 bytes.
std::string Database(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "sig" + std::to_string(i) + ":Worm.Generic:";
    for (int j = 0; j < 100; ++j) text += static_cast<char>(random());
  }
  return text;
}

std::string Changed(std::string text, unsigned seed) {
  std::mt19937 random(seed);
  for (int k = 0; k < 20; ++k) {
    const std::size_t at = random() % (text.size() - 200);
    for (int j = 0; j < 100; ++j) text[at + j] = static_cast<char>(random());
  }
  return text;
}

// The cases' table reaches into the fixture, so its members are public.
class DeltaDownloadTest : public ::testing::Test {
 public:
  void SetUp() override {
    engine().policy->retryCount = 1;
    engine().policy->updateUrl = "file://" + Pub();
    base_ = Database(1, 8000);
    target_ = Changed(base_, 2);
    WriteFile(Dir() + "/src/db.bin", target_);
    std::remove((Pub() + "/db.7z").c_str());
    tvgtest::Make7zFromFolder(Pub() + "/db.7z", Dir() + "/src", {"db.bin"}, tvgtest::ArchivePassword());
    file_ = oqsUpdateFile();
    file_.name = "db";
    file_.version = "1.0.0.0";
    file_.destination = Dir() + "/installed/db.bin";
    file_.source = "db.7z";
    file_.size = static_cast<oq::cmn::oqInt64>(target_.size());
    file_.hash = Sha256Hex(target_);
    const std::string archive = ReadFile(Pub() + "/db.7z");
    file_.zipSize = static_cast<oq::cmn::oqInt64>(archive.size());
    file_.zipHash = Sha256Hex(archive);
    file_.updateType = UPDATE_BY_HASH;
    std::remove(file_.destination.c_str());  // a case may have left another owner or a link there
    WriteFile(file_.destination, base_);
    ::chmod(file_.destination.c_str(), 0644);
    file_.deltas.push_back(Delta(base_, target_, "deltas/db.1.zst"));
  }

  oqcUpdateEngine& engine() { return sandbox_.engine(); }
  std::string Dir() const { return sandbox_.dir().path(); }
  std::string Pub() const { return Dir() + "/pub"; }

  // Publishes pub/<source>, the delta from `from` to `to`, and its entry listed for `from`'s digest.
  oqsFileDelta Delta(const std::string& from, const std::string& to, const std::string& source) {
    WriteFile(Dir() + "/from", from);
    WriteFile(Dir() + "/to", to);
    WriteFile(Pub() + "/" + source, "");
    std::remove((Pub() + "/" + source).c_str());
    std::string error;
    EXPECT_TRUE(tvgpub::MakeDelta(Dir() + "/from", Dir() + "/to", Pub() + "/" + source, error)) << error;
    const std::string bytes = ReadFile(Pub() + "/" + source);
    return {Sha256Hex(from), source, static_cast<oq::cmn::oqInt64>(bytes.size()), Sha256Hex(bytes)};
  }

  // DownloadFile with standard error captured; its result.
  oq::cmn::oqUInt32 Download(std::string& log) {
    ::testing::internal::CaptureStderr();
    const oq::cmn::oqUInt32 result = engine().DownloadFile(file_);
    log = ::testing::internal::GetCapturedStderr();
    return result;
  }

  std::string Unpacked() { return engine().GetUnpackedFilePath(file_); }
  std::string StagedArchive() { return engine().GetStagedArchivePath(file_); }

  tvgtest::EngineSandbox sandbox_;
  std::string base_, target_;
  oqsUpdateFile file_;
};

TEST_F(DeltaDownloadTest, TheInstalledVersionsDeltaRebuildsTheFileWithoutTheArchive) {
  // Another version's delta first: the one for the installed file is chosen.
  file_.deltas.insert(file_.deltas.begin(), Delta(Changed(base_, 9), target_, "deltas/db.0.zst"));
  std::string log;
  ASSERT_EQ(UPDATE_OK, Download(log)) << engine().lastError;
  EXPECT_TRUE(ReadFile(Unpacked()) == target_);
  EXPECT_FALSE(Exists(StagedArchive())) << "the archive was fetched";
  EXPECT_FALSE(Exists(engine().GetStagedDeltaPath(file_, file_.deltas[1]))) << "the delta stays behind";
  EXPECT_NE(std::string::npos, log.find("rebuilt from delta deltas/db.1.zst: fetched " +
                                        std::to_string(file_.deltas[1].size) + " bytes instead of " +
                                        std::to_string(file_.zipSize)))
      << log;
  EXPECT_EQ("", engine().lastError);
  EXPECT_TRUE(ReadFile(file_.destination) == base_) << "the installed file is only read";

  // The rebuilt file is accepted as an unpacked one is: installing it moves it into place.
  engine().pendingUnpacked.clear();
  ASSERT_EQ(UPDATE_OK, engine().InstallFile(file_));
  EXPECT_TRUE(ReadFile(file_.destination) == target_);
}

TEST_F(DeltaDownloadTest, EveryFailureFallsBackToTheArchiveInTheSameCall) {
  const struct Case {
    const char* name;
    std::function<void(DeltaDownloadTest&)> arrange;
    const char* note;  // in the line on standard error; "" for none
  } kCases[] = {
      {"installed file changed locally", [](DeltaDownloadTest& t) { WriteFile(t.file_.destination, Changed(t.base_, 5)); },
       ""},
      {"delta missing on the server", [](DeltaDownloadTest& t) { std::remove((t.Pub() + "/deltas/db.1.zst").c_str()); },
       "not used (not fetched"},
      {"delta damaged on the way",
       [](DeltaDownloadTest& t) {
         std::string bytes = ReadFile(t.Pub() + "/deltas/db.1.zst");
         bytes[bytes.size() / 2] ^= 1;
         WriteFile(t.Pub() + "/deltas/db.1.zst", bytes);
       },
       "digest differs from the published one"},
      {"delta published damaged",
       [](DeltaDownloadTest& t) {
         std::string bytes = ReadFile(t.Pub() + "/deltas/db.1.zst");
         bytes[bytes.size() / 2] ^= 1;
         WriteFile(t.Pub() + "/deltas/db.1.zst", bytes);
         t.file_.deltas[0].hash = Sha256Hex(bytes);
       },
       "damaged"},
      {"delta applies to other bytes",
       [](DeltaDownloadTest& t) {
         // Listed for the installed file, which is not the base it was made against: what it copies
         // from the base comes out wrong.
         const std::string installed = Changed(t.base_, 6);
         WriteFile(t.file_.destination, installed);
         t.file_.deltas[0].baseHash = Sha256Hex(installed);
       },
       "not used ("},
      {"delta rebuilds other content",
       [](DeltaDownloadTest& t) {
         const oqsFileDelta other = t.Delta(t.base_, Changed(t.target_, 7), "deltas/db.1.zst");
         t.file_.deltas[0].size = other.size;
         t.file_.deltas[0].hash = other.hash;
       },
       "differs"},
      {"delta larger than published", [](DeltaDownloadTest& t) { t.file_.deltas[0].size -= 10; },
       "not used (larger than"},
      {"decoder needs more memory than allowed", [](DeltaDownloadTest& t) { t.engine().deltaMemoryLimit = 1u << 20; },
       "bytes of memory"},
      {"installed file writable by others",
       [](DeltaDownloadTest& t) { ::chmod(t.file_.destination.c_str(), 0666); }, "may be changed by others"},
      // Another user's file could be truncated under the mapping, or swapped while it is read.
      {"installed file of another user",
       [](DeltaDownloadTest& t) {
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(t.file_.destination.c_str(), 65534, 65534));
         } else {
           ::chmod(t.file_.destination.c_str(), 0664);  // not root: no other owner to give; group-writable
         }
       },
       "may be changed by others"},
      // A link at the destination is never followed to a base, wherever it points.
      {"installed file is a link to the base",
       [](DeltaDownloadTest& t) {
         WriteFile(t.Dir() + "/elsewhere.bin", t.base_);
         std::remove(t.file_.destination.c_str());
         ASSERT_EQ(0, ::symlink((t.Dir() + "/elsewhere.bin").c_str(), t.file_.destination.c_str()));
       },
       ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange(*this);
    std::string log;
    ASSERT_EQ(UPDATE_OK, Download(log)) << engine().lastError;
    EXPECT_TRUE(ReadFile(Unpacked()) == target_);
    EXPECT_TRUE(Exists(StagedArchive())) << "the archive was not fetched";
    EXPECT_EQ("", engine().lastError) << "a delta's failure is no error of the run";
    if (c.note[0] == '\0') {
      EXPECT_EQ("", log);
    } else {
      EXPECT_NE(std::string::npos, log.find(c.note)) << log;
      EXPECT_NE(std::string::npos, log.find("fetching the archive")) << log;
    }
    EXPECT_FALSE(Exists(engine().GetStagedDeltaPath(file_, file_.deltas[0])));
    std::remove(StagedArchive().c_str());
    std::remove(Unpacked().c_str());
    engine().deltaMemoryLimit = static_cast<std::size_t>(tvg::settings::kDeltaMemoryLimit);
  }
}

}  // namespace
