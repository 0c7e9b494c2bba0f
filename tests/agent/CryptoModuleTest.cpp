/*
 * Binds copies of the built module and checks which files are accepted, which are refused and what
 * becomes of them on disk. The binding is shared by the process and answers later requests
 * whatever their path, so one left over from another test would hide a refusal; the fixture
 * releases it before and after its tests. A typical test copies the module into a temporary
 * folder, alters or signs the copy, then asks for a binding. A file refused for its signature
 * stays untouched, while a signed one that cannot serve is deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "module/oqcCryptoModule.h"
#include "platform/linux/oqcSignatureBlock.h"
#include "support/BuildSettings.h"
#include "tvg/tvgSettings.h"

namespace {

using tvgtest::CopyBuiltModule;
using tvgtest::DevSigningKey;
using tvgtest::SignFile;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// The copies take their length from the key's own fields, so kSealKey and kSealIv must be at least
// as long as those fields.
_tag_sk_key_buffer SealingKey() {
  _tag_sk_key_buffer key{};
  key.key_len = ARIA_KEY_256;
  std::memcpy(key.key, tvg::settings::kSealKey, sizeof(key.key));
  std::memcpy(key.iv, tvg::settings::kSealIv, sizeof(key.iv));
  return key;
}

// Only A to Z change, by plain arithmetic that no locale affects: 'T' is 84, and 84 - 65 + 97
// gives 116, 't'. Digits pass through.
std::string ToLowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Every test starts and ends without a process-wide binding.
class CryptoModuleBinding : public ::testing::Test {
 protected:
  void SetUp() override { oqfReleaseCryptoModule(); }
  void TearDown() override { oqfReleaseCryptoModule(); }

  // Destroyed with the fixture, after TearDown has released the binding made from a file in it.
  TempDir dir_;
};

TEST_F(CryptoModuleBinding, SignedModuleBindsAndEncryptsLikeOpenSsl) {
  oqcCryptoModule* module = oqfGetCryptoModule(CopyBuiltModule(dir_.path()));
  ASSERT_NE(module, nullptr);
  _tag_sk_key_buffer key = SealingKey();
  // Lengths below, at and beyond the 16-byte block: padding adds 1 to 16 bytes, so 1 byte seals to
  // 16, 16 bytes to 32 and 100 to 112. Size + 16 therefore always has room.
  for (const std::string& plain : {std::string("x"), std::string(16, 'a'), std::string(100, '\0')}) {
    SCOPED_TRACE(plain.size());
    std::vector<unsigned char> sealed(plain.size() + 16);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    unsigned sealedLength = static_cast<unsigned>(sealed.size());
    ASSERT_EQ(0u, module->EncSymk(&key, ARIA_OP_CBC, reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<unsigned>(plain.size()), sealed.data(), &sealedLength));
    EXPECT_EQ(tvgtest::Seal(plain), std::string(reinterpret_cast<char*>(sealed.data()), sealedLength));

    std::vector<unsigned char> opened(sealedLength);
    unsigned openedLength = sealedLength;
    ASSERT_EQ(0u, module->DecSymk(&key, ARIA_OP_CBC, sealed.data(), sealedLength, opened.data(), &openedLength));
    EXPECT_EQ(plain, std::string(reinterpret_cast<char*>(opened.data()), openedLength));
  }
  EXPECT_TRUE(oqfReleaseCryptoModule());
  // With nothing bound a release returns false, which other tests here use to show that a refused
  // file left no binding.
  EXPECT_FALSE(oqfReleaseCryptoModule());
}

TEST_F(CryptoModuleBinding, TeamIdentifierIsComparedIgnoringCase) {
  const std::string path = CopyBuiltModule(dir_.path());
  // Same key, same file: only the letter case of the team differs from the usual signature.
  ASSERT_TRUE(SignFile(path, DevSigningKey(), ToLowerAscii(tvg::settings::kTeamId)));
  EXPECT_NE(oqfGetCryptoModule(path), nullptr);
}

TEST_F(CryptoModuleBinding, LaterRequestsReturnTheFirstBindingWhateverThePath) {
  oqcCryptoModule* first = oqfGetCryptoModule(CopyBuiltModule(dir_.path()));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, oqfGetCryptoModule(dir_ / "no-such-module.dylib"));
  EXPECT_EQ(first, oqfGetCryptoModule(""));
}

TEST_F(CryptoModuleBinding, AfterReleaseTheFileIsCheckedAndLoadedAgain) {
  const std::string path = CopyBuiltModule(dir_.path());
  ASSERT_NE(oqfGetCryptoModule(path), nullptr);
  ASSERT_TRUE(oqfReleaseCryptoModule());

  // A file changed since the first binding is checked anew and refused...
  std::string changed = ReadFile(path);
  changed[changed.size() / 2] ^= 0x01;
  WriteFile(path, changed);
  EXPECT_EQ(oqfGetCryptoModule(path), nullptr);
  // The refusal left the changed file in place, byte for byte.
  EXPECT_EQ(changed, ReadFile(path));

  // ...and a good file binds again, serving calls through a new handle.
  CopyBuiltModule(dir_.path());
  oqcCryptoModule* again = oqfGetCryptoModule(path);
  ASSERT_NE(again, nullptr);
  _tag_sk_key_buffer key = SealingKey();
  // One byte plus 15 of padding fills the 16-byte output exactly.
  unsigned char in[1] = {7}, out[16];
  unsigned length = sizeof(out);
  EXPECT_EQ(0u, again->EncSymk(&key, ARIA_OP_CBC, in, 1, out, &length));
}

TEST_F(CryptoModuleBinding, FilesWithoutAValidSignatureForTheTeamAreRefusedAndKept) {
  TempDir keys;
  const std::string otherKey = keys / "other.pem";
  ASSERT_EQ(0, tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + tvgtest::ShellQuote(otherKey)).status);

  const struct {
    const char* name;
    // A plain function pointer, so the lambdas below can capture nothing; the other key's path
    // reaches them as an argument.
    void (*make)(const std::string& path, const std::string& otherKey);
  } cases[] = {
      {"unsigned",
       [](const std::string& path, const std::string&) {
         std::string file = ReadFile(path);
         oq::cmn::platform::sigblock::Block block;
         ASSERT_TRUE(oq::cmn::platform::sigblock::Parse(file, block));
         // Keeping only the first contentSize bytes drops the signature block and leaves the
         // content as it was.
         WriteFile(path, file.substr(0, block.contentSize));
       }},
      {"signed with another key",
       [](const std::string& path, const std::string& key) {
         ASSERT_TRUE(SignFile(path, key, tvg::settings::kTeamId));
       }},
      {"signed for another team",
       [](const std::string& path, const std::string&) { ASSERT_TRUE(SignFile(path, DevSigningKey(), "OTHER12345")); }},
      {"changed after signing",
       [](const std::string& path, const std::string&) {
         std::string file = ReadFile(path);
         file[file.size() / 3] ^= 0x40;
         WriteFile(path, file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const std::string path = CopyBuiltModule(folder.path());
    c.make(path, otherKey);
    const std::string before = ReadFile(path);
    EXPECT_EQ(oqfGetCryptoModule(path), nullptr);
    EXPECT_EQ(before, ReadFile(path));
    EXPECT_FALSE(oqfReleaseCryptoModule());
  }
  EXPECT_EQ(oqfGetCryptoModule(dir_ / "missing.dylib"), nullptr);
}

TEST_F(CryptoModuleBinding, SignedFilesThatCannotServeAreDeleted) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"not a library", "this text is signed but the loader cannot map it\n"},
      {"TvInit fails", ReadFile(TVG_TEST_FAILING_MODULE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An unreadable failing module would give empty content, and the case would then no longer
    // test a failing TvInit.
    ASSERT_FALSE(c.content.empty());
    const std::string path = dir_ / kCryptoModuleFileName;
    WriteFile(path, c.content);
    ASSERT_TRUE(SignFile(path, DevSigningKey(), tvg::settings::kTeamId));
    EXPECT_EQ(oqfGetCryptoModule(path), nullptr);
    // The signature was good, so the refusal comes from loading or starting the module, and here
    // the file is removed.
    EXPECT_FALSE(tvgtest::Exists(path));
    EXPECT_FALSE(oqfReleaseCryptoModule());
  }
}

TEST(CryptoModuleCalls, WithoutModuleHandleReturn4WithoutTouchingBuffers) {
  oqcCryptoModule unloaded;
  _tag_sk_key_buffer key = SealingKey();
  // Only out[0] is 0x5a, the other bytes are zero; it is the mark that shows a write at the start
  // of the buffer.
  unsigned char in[16] = {1}, out[32] = {0x5a};
  unsigned length = sizeof(out);
  EXPECT_EQ(TV_ERR_HANDLE, unloaded.EncSymk(&key, ARIA_OP_CBC, in, sizeof(in), out, &length));
  EXPECT_EQ(TV_ERR_HANDLE, unloaded.DecSymk(&key, ARIA_OP_CBC, in, sizeof(in), out, &length));
  EXPECT_EQ(sizeof(out), length);
  EXPECT_EQ(0x5a, out[0]);
}

}  // namespace
