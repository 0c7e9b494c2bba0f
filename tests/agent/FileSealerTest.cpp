#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "AgentTestSupport.h"
#include "install/oqcInstallJournal.h"
#include "manifest/oqcFileSealer.h"
#include "module/oqcCryptoModule.h"
#include "trust/oqcUpdateState.h"
#include "support/BuildSettings.h"

namespace {

using tvgtest::ScopedBinding;
using tvgtest::Exists;
using tvgtest::RandomBytes;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// The OpenSSL reference from file to file: ARIA-256-CBC under the build's IV and key (or another key),
// with PKCS #7 padding or none.
bool OpenSslAriaFile(bool encrypt, const std::string& in, const std::string& out,
                     const std::string& key = tvgtest::SealKey(), bool padding = true) {
  std::string result;
  if (!tvgtest::OpenSslAria(encrypt, key, tvgtest::SealIv(), ReadFile(in), result, padding)) return false;
  WriteFile(out, result);
  return true;
}

// One binding to the built module for the whole suite: binding runs the module's self-tests.
class FileSealerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { binding_ = new ScopedBinding; }
  static void TearDownTestSuite() {
    delete binding_;
    binding_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(binding_->module(), nullptr); }

  oqcFileSealer Sealer() { return oqcFileSealer(binding_->module()); }

  static ScopedBinding* binding_;
  TempDir dir_;
};
ScopedBinding* FileSealerTest::binding_ = nullptr;

TEST(FileSealerSize, IsTheLengthPlusPaddingToTheNextWholeBlock) {
  const struct {
    oq::cmn::oqUInt32 n, sealed;
  } cases[] = {{0, 16},
               {1, 16},
               {15, 16},
               {16, 32},
               {17, 32},
               {31, 32},
               {32, 48},
               {1000, 1008},
               {0xFFFFFFEFu, 0xFFFFFFF0u},
               {0xFFFFFFF0u, 0},
               {std::numeric_limits<oq::cmn::oqUInt32>::max(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(c.sealed, oqcFileSealer::GetSealedSize(c.n));
  }
}

TEST(FileSealerKey, IsWipedFromTheSealersMemoryOnDestruction) {
  const std::string key = tvgtest::SealKey();
  const std::string iv = tvgtest::SealIv();
  alignas(oqcFileSealer) unsigned char storage[sizeof(oqcFileSealer)];
  auto* sealer = new (storage) oqcFileSealer(nullptr);
  const std::string live(reinterpret_cast<const char*>(storage), sizeof(storage));
  ASSERT_NE(std::string::npos, live.find(key));
  sealer->~oqcFileSealer();
  const std::string after(reinterpret_cast<const char*>(storage), sizeof(storage));
  EXPECT_EQ(std::string::npos, after.find(key));
  EXPECT_EQ(std::string::npos, after.find(iv));
}

TEST_F(FileSealerTest, SealedFilesAreAria256CbcThatOpenSslOpens) {
  oqcFileSealer sealer = Sealer();
  for (size_t size : {1u, 15u, 16u, 17u, 4099u}) {
    SCOPED_TRACE(size);
    const std::string plain = RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(dir_ / "plain", plain);
    ASSERT_TRUE(sealer.SealFile(dir_ / "plain", dir_ / "sealed"));
    EXPECT_EQ(oqcFileSealer::GetSealedSize(static_cast<oq::cmn::oqUInt32>(size)), ReadFile(dir_ / "sealed").size());
    ASSERT_TRUE(OpenSslAriaFile(false, dir_ / "sealed", dir_ / "opened"));
    EXPECT_EQ(plain, ReadFile(dir_ / "opened"));
  }
}

TEST_F(FileSealerTest, FilesSealedByOpenSslUnsealThroughEveryReader) {
  oqcFileSealer sealer = Sealer();
  for (size_t size : {1u, 16u, 33u, 2048u}) {
    SCOPED_TRACE(size);
    const std::string plain = RandomBytes(size, 100 + static_cast<unsigned>(size));
    WriteFile(dir_ / "plain", plain);
    ASSERT_TRUE(OpenSslAriaFile(true, dir_ / "plain", dir_ / "sealed"));

    ASSERT_TRUE(sealer.UnsealFile(dir_ / "sealed", dir_ / "opened"));
    EXPECT_EQ(plain, ReadFile(dir_ / "opened"));

    oq::cmn::oqUInt8* buffer = nullptr;
    oq::cmn::oqUInt32 length = 0;
    ASSERT_TRUE(sealer.UnsealFileToBuffer(dir_ / "sealed", buffer, length));
    std::unique_ptr<oq::cmn::oqUInt8[]> owned(buffer);
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(buffer), length));

    const std::string sealed = ReadFile(dir_ / "sealed");
    std::string out(sealed.size(), '\0');
    oq::cmn::oqUInt32 capacity = static_cast<oq::cmn::oqUInt32>(out.size());
    ASSERT_TRUE(sealer.UnsealBuffer(sealed.data(), static_cast<oq::cmn::oqUInt32>(sealed.size()), &out[0], capacity));
    EXPECT_EQ(plain, out.substr(0, capacity));
  }
}

TEST_F(FileSealerTest, StringsRoundTripAndTextEndsAtTheFirstZeroByte) {
  oqcFileSealer sealer = Sealer();
  const std::string document = "<policy><version>1</version></policy>\n";
  ASSERT_TRUE(sealer.SealStringToFile(document, dir_ / "doc.oqc"));
  ASSERT_TRUE(OpenSslAriaFile(false, dir_ / "doc.oqc", dir_ / "doc.xml"));
  EXPECT_EQ(document, ReadFile(dir_ / "doc.xml"));
  std::string text = "previous";
  ASSERT_TRUE(sealer.UnsealFileToString(dir_ / "doc.oqc", text));
  EXPECT_EQ(document, text);

  // A buffer sealed in memory and unsealed in place.
  char buffer[64];
  oq::cmn::oqUInt32 length = sizeof(buffer);
  ASSERT_TRUE(sealer.SealString("sixteen bytes!!!", buffer, length));
  EXPECT_EQ(32u, length);
  oq::cmn::oqUInt32 plainLength = sizeof(buffer);
  ASSERT_TRUE(sealer.UnsealBuffer(buffer, length, buffer, plainLength));
  EXPECT_EQ("sixteen bytes!!!", std::string(buffer, plainLength));

  WriteFile(dir_ / "zero", std::string("before\0after", 12));
  ASSERT_TRUE(sealer.SealFile(dir_ / "zero", dir_ / "zero.oqc"));
  ASSERT_TRUE(sealer.UnsealFileToString(dir_ / "zero.oqc", text));
  EXPECT_EQ("before", text);
}

TEST_F(FileSealerTest, DamagedFilesFailAndLeaveEveryOutputAsItWas) {
  const std::string plain = "a sealed document of some length\n";
  WriteFile(dir_ / "plain", plain);
  ASSERT_TRUE(OpenSslAriaFile(true, dir_ / "plain", dir_ / "good"));
  const std::string good = ReadFile(dir_ / "good");
  // Raw blocks whose last decrypted byte is 0 or 17: padding no PKCS #7 text can have.
  WriteFile(dir_ / "pad0", std::string(31, 'p') + '\0');
  WriteFile(dir_ / "pad17", std::string(31, 'p') + '\x11');

  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"truncated by one byte", "truncated"},
      // Whole blocks cut: the last decrypted byte is plaintext ('h'), not padding.
      {"truncated by a block", "short-block"},
      {"sealed with another key", "other-key"},
      {"padding byte 0", "pad0.oqc"},
      {"padding byte 17", "pad17.oqc"},
  };
  WriteFile(dir_ / "truncated", good.substr(0, good.size() - 1));
  WriteFile(dir_ / "short-block", good.substr(0, good.size() - 16));
  ASSERT_TRUE(OpenSslAriaFile(true, dir_ / "plain", dir_ / "other-key", std::string(32, '\x77')));
  ASSERT_TRUE(OpenSslAriaFile(true, dir_ / "pad0", dir_ / "pad0.oqc", tvgtest::SealKey(), false));
  ASSERT_TRUE(OpenSslAriaFile(true, dir_ / "pad17", dir_ / "pad17.oqc", tvgtest::SealKey(), false));

  oqcFileSealer sealer = Sealer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir_ / c.file;
    WriteFile(dir_ / "out", "previous output");
    EXPECT_FALSE(sealer.UnsealFile(source, dir_ / "out"));
    EXPECT_EQ("previous output", ReadFile(dir_ / "out"));

    std::string text = "kept";
    EXPECT_FALSE(sealer.UnsealFileToString(source, text));
    EXPECT_EQ("kept", text);

    oq::cmn::oqUInt8* buffer = nullptr;
    oq::cmn::oqUInt32 length = 99;
    EXPECT_FALSE(sealer.UnsealFileToBuffer(source, buffer, length));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(99u, length);

    const std::string sealed = ReadFile(source);
    std::string out(64, 'k');
    oq::cmn::oqUInt32 capacity = static_cast<oq::cmn::oqUInt32>(out.size());
    EXPECT_FALSE(sealer.UnsealBuffer(sealed.data(), static_cast<oq::cmn::oqUInt32>(sealed.size()), &out[0], capacity));
    EXPECT_EQ(std::string(64, 'k'), out);
    EXPECT_EQ(64u, capacity);
  }
}

TEST_F(FileSealerTest, RefusesMissingInputsWithoutWriting) {
  WriteFile(dir_ / "plain", "content");
  WriteFile(dir_ / "empty", "");
  oqcFileSealer unbound(nullptr);
  oqcFileSealer sealer = Sealer();
  char buffer[32];
  oq::cmn::oqUInt32 length = sizeof(buffer);
  std::string text = "kept";

  EXPECT_FALSE(unbound.SealFile(dir_ / "plain", dir_ / "a"));
  EXPECT_FALSE(unbound.SealStringToFile("text", dir_ / "b"));
  EXPECT_FALSE(unbound.SealString("text", buffer, length));
  EXPECT_FALSE(sealer.SealFile(dir_ / "empty", dir_ / "c"));
  EXPECT_FALSE(sealer.SealFile(dir_ / "missing", dir_ / "d"));
  EXPECT_FALSE(sealer.SealFile("", dir_ / "e"));
  EXPECT_FALSE(sealer.SealStringToFile("", dir_ / "f"));
  EXPECT_FALSE(sealer.SealFile(dir_ / "plain", dir_ / "no-folder/g"));
  EXPECT_FALSE(sealer.SealStringToFile("text", dir_ / "no-folder/h"));
  EXPECT_FALSE(sealer.SealString("", buffer, length));
  EXPECT_FALSE(sealer.SealString("text", nullptr, length));
  EXPECT_FALSE(sealer.UnsealFileToString(dir_ / "empty", text));
  EXPECT_FALSE(sealer.UnsealFileToString("", text));
  EXPECT_EQ("kept", text);
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) EXPECT_FALSE(Exists(dir_ / name)) << name;

  // Too small a capacity is the module's refusal: the caller's length is left alone.
  oq::cmn::oqUInt32 small = 16;
  EXPECT_FALSE(sealer.SealString(std::string(16, 'x'), buffer, small));
  EXPECT_EQ(16u, small);
  oq::cmn::oqUInt32 zero = 0;
  EXPECT_FALSE(sealer.SealString("text", buffer, zero));
}

TEST_F(FileSealerTest, ErrorLogHoldsTheLatestMessageOnly) {
  oqfWriteErrorLogIn(binding_->folder() + "/", "[Path][first failure]");
  oqfWriteErrorLogIn(binding_->folder() + "/", "[Path][second]");
  const std::string log = binding_->folder() + "/" + kErrorLogFileName;
  std::string text;
  ASSERT_TRUE(Sealer().UnsealFileToString(log, text));
  EXPECT_EQ("[Path][second]\n", text);
  EXPECT_EQ(16u, ReadFile(log).size());

  // Beside the running program, through the existing binding.
  const std::string besideProgram = tvgtest::BinDir() + "/" + kErrorLogFileName;
  testing::internal::CaptureStdout();
  oqfWriteErrorLog("[ZipHash][beside the program]");
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_TRUE(Sealer().UnsealFileToString(besideProgram, text));
  EXPECT_EQ("[ZipHash][beside the program]\n", text);
  std::remove(besideProgram.c_str());
}

TEST_F(FileSealerTest, ErrorLogThatCannotBeWrittenSaysSoOnStandardOutput) {
  testing::internal::CaptureStdout();
  oqfWriteErrorLogIn(dir_ / "missing-folder/", "lost");
  EXPECT_EQ("not write log\n", testing::internal::GetCapturedStdout());
}

TEST(ErrorLogWithoutModule, SaysNotWriteLog) {
  oqfReleaseCryptoModule();
  TempDir folder;
  testing::internal::CaptureStdout();
  oqfWriteErrorLogIn(folder.path() + "/", "lost");
  EXPECT_EQ("not write log\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(Exists(folder / kErrorLogFileName));
}

}  // namespace

namespace {

// The agent's private records are created 0600 whatever umask it was started with.
TEST_F(FileSealerTest, ErrorLogJournalAndStateAreTheAgentsAloneWhateverTheUmask) {
  const std::string folder = binding_->folder() + "/";
  for (const mode_t mask : {mode_t{0}, mode_t{0022}}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    oqfWriteErrorLogIn(folder, "[Path][a failure]");
    oqcInstallJournal journal(dir_ / kJournalFileName);
    journal.entries = {{dir_ / "dest", true, false}};
    const bool journalSaved = journal.Save();
    oqcFileSealer sealer = Sealer();
    oqcUpdateState state;
    state.Raise("", 3);
    const bool stateSaved = state.Save(dir_ / "tvgstate.oqc", sealer);
    umask(before);
    ASSERT_TRUE(journalSaved);
    ASSERT_TRUE(stateSaved);
    for (const std::string& path : {folder + kErrorLogFileName, dir_ / kJournalFileName, dir_ / "tvgstate.oqc"}) {
      struct stat info {};
      ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
      EXPECT_EQ(0600u, info.st_mode & 07777) << path;
      std::remove(path.c_str());
    }
  }
}

}  // namespace
