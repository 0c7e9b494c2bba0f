// The crypto module as the agent uses it: the shipped library loaded with dlopen, its one exported
// function, and every service reached through the object's table of virtual functions. Results are
// checked against OpenSSL.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RsaTestSupport.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "tv_cu.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Random(size_t n, unsigned seed) {
  const std::string s = tvgtest::RandomBytes(n, seed);
  return Bytes(s.begin(), s.end());
}

std::string Hex(const uint8_t* p, size_t n) { return tvgtest::ToHex(std::string(reinterpret_cast<const char*>(p), n)); }
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// A non-null pointer also for an empty buffer: a null input pointer is an argument error.
const uint8_t* Ptr(const Bytes& b) {
  static const uint8_t empty = 0;
  return b.empty() ? &empty : b.data();
}

std::string ModulePath() { return tvgtest::BinDir() + "/libtvcf_osx_u.dylib"; }

// The library stays loaded for the whole test binary, as in the agent.
CTv_cu* Module() {
  static CTv_cu* module = [] {
    void* lib = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return static_cast<CTv_cu*>(nullptr);
    auto get = reinterpret_cast<TvGetCTvCuFn>(dlsym(lib, "getCTv_cu"));
    return get != nullptr ? get() : nullptr;
  }();
  return module;
}

class ModuleTest : public ::testing::Test {
 protected:
  // One ready handle for the tests that do not change its state (TvInit gathers noise three times).
  static void SetUpTestSuite() {
    if (Module() != nullptr && Module()->TvInit(&shared_) != TV_OK) shared_ = nullptr;
  }
  static void TearDownTestSuite() {
    if (Module() != nullptr) Module()->TvDestroy(shared_);
    shared_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(nullptr, Module()) << dlerror();
    ASSERT_NE(nullptr, shared_);
    m_ = Module();
  }
  TV_CRYPTO_STATE State(void* handle) {
    TV_CRYPTO_STATE state = TV_CRYPTO_STATE(0);
    EXPECT_EQ(TV_OK, m_->TvGetState(handle, &state));
    return state;
  }

  static void* shared_;
  CTv_cu* m_ = nullptr;
};
void* ModuleTest::shared_ = nullptr;

TEST(ModuleLibraryTest, ExportsGetCTvCuAloneAndNeedsOnlyTheCRuntime) {
  const tvgtest::CommandResult nm = tvgtest::RunCommand("nm -D --defined-only " + tvgtest::ShellQuote(ModulePath()));
  ASSERT_EQ(0, nm.status) << nm.output;
  std::set<std::string> exported;
  std::istringstream lines(nm.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (words >> address >> type >> name) exported.insert(name);
  }
  EXPECT_EQ(std::set<std::string>{"getCTv_cu"}, exported) << nm.output;
  // The test seams of the wrapper exist only in its test build, not even as local symbols here.
  const tvgtest::CommandResult all = tvgtest::RunCommand("nm -C " + tvgtest::ShellQuote(ModulePath()));
  ASSERT_EQ(0, all.status);
  EXPECT_NE(std::string::npos, all.output.find("CTvCuWap::DoKAT"));
  for (const char* seam : {"TvSetIntegrityFile", "TvHandleMaskForTests", "tvcf_kat::"}) {
    EXPECT_EQ(std::string::npos, all.output.find(seam)) << seam;
  }

  const tvgtest::CommandResult ldd = tvgtest::RunCommand("ldd " + tvgtest::ShellQuote(ModulePath()));
  ASSERT_EQ(0, ldd.status) << ldd.output;
#ifdef TVG_SANITIZED_BUILD
  GTEST_SKIP() << "the sanitizer build links its runtimes into the module";
#endif
  if (ldd.output.find("libasan") != std::string::npos) GTEST_SKIP() << "sanitizer runtime linked";
  const std::set<std::string> allowed = {"linux-vdso.so.1", "libc.so.6",  "libstdc++.so.6",
                                         "libgcc_s.so.1",   "libm.so.6",  "ld-linux-x86-64.so.2"};
  std::istringstream deps(ldd.output);
  for (std::string line; std::getline(deps, line);) {
    std::istringstream words(line);
    std::string lib;
    words >> lib;
    const std::string base = lib.substr(lib.find_last_of('/') + 1);
    EXPECT_EQ(1u, allowed.count(base)) << "unexpected dependency: " << line;
  }
  const tvgtest::CommandResult readelf =
      tvgtest::RunCommand("readelf -d " + tvgtest::ShellQuote(ModulePath()) + " | grep NEEDED");
  EXPECT_EQ(std::string::npos, readelf.output.find("libcrypto")) << readelf.output;
}

TEST(ModuleLibraryTest, GetCTvCuReturnsTheSameObjectEveryTime) {
  ASSERT_NE(nullptr, Module());
  void* lib = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib);
  auto get = reinterpret_cast<TvGetCTvCuFn>(dlsym(lib, "getCTv_cu"));
  ASSERT_NE(nullptr, get);
  EXPECT_EQ(Module(), get());
  EXPECT_EQ(get(), get());
  dlclose(lib);  // the first dlopen keeps it loaded
}

TEST_F(ModuleTest, GetInfoFillsTheRecordWhateverTheHandle) {
  for (void* handle : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1234), shared_}) {
    ST_CRYPTO_INFO info;
    memset(&info, 0xcc, sizeof info);
    ASSERT_EQ(TV_OK, m_->TvGetInfo(handle, &info));
    char name[32] = "Tarvex Crypto", id[32] = "TVC";
    EXPECT_EQ(0, memcmp(info.module_name, name, 32));  // NUL-filled to the end
    EXPECT_EQ(0, memcmp(info.module_id, id, 32));
    EXPECT_EQ(0, memcmp(info.version, "1131", 4));
    EXPECT_EQ(5344u, info.module_code);
  }
  EXPECT_EQ(TV_ERR_NULL_OUT, m_->TvGetInfo(shared_, nullptr));
}

TEST_F(ModuleTest, LifecycleFromInitThroughSelfTestToDestroy) {
  void* handle = nullptr;
  ASSERT_EQ(TV_OK, m_->TvInit(&handle));
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(TV_STATE_READY, State(handle));
  EXPECT_EQ(TV_ERR_NULL_OUT, m_->TvGetState(handle, nullptr));

  Bytes before(32), after(32);
  ASSERT_EQ(TV_OK, m_->TvRandom(handle, before.data(), 32));
  ASSERT_EQ(TV_OK, m_->TvSelfTest(handle));
  EXPECT_EQ(TV_STATE_READY, State(handle));
  // The self-test wipes the generator; it must be seeded afresh, not left in its all-zero state.
  ASSERT_EQ(TV_OK, m_->TvRandom(handle, after.data(), 32));
  EXPECT_NE(Hex(before), Hex(after));
  EXPECT_NE(Hex(Bytes(32, 0)), Hex(after));

  m_->TvDestroy(handle);
  TV_CRYPTO_STATE state = TV_STATE_READY;
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvGetState(handle, &state));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvRandom(handle, after.data(), 32));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvSelfTest(handle));
  m_->TvDestroy(handle);  // a finished handle is refused, not freed twice
  m_->TvDestroy(nullptr);
}

TEST_F(ModuleTest, TwoHandlesAreIndependentAndDestroyingOneKeepsTheOther) {
  void* second = nullptr;
  ASSERT_EQ(TV_OK, m_->TvInit(&second));
  EXPECT_NE(shared_, second);
  m_->TvDestroy(second);
  EXPECT_EQ(TV_STATE_READY, State(shared_));
  // Destroying any handle wipes the process-wide generator; the next self-test seeds it again.
  ASSERT_EQ(TV_OK, m_->TvSelfTest(shared_));
  Bytes out(16);
  EXPECT_EQ(TV_OK, m_->TvRandom(shared_, out.data(), 16));
}

TEST_F(ModuleTest, HandlesThatFailTheCheckAreRefusedWithoutEffect) {
  // A buffer holding another 40-character text, and handles derived from a valid one.
  char other[41] = "0123456789ABCDEF0123456789ABCDEF01234567";
  const uintptr_t valid = reinterpret_cast<uintptr_t>(shared_);
  const std::vector<void*> handles = {nullptr,
                                      other,
                                      reinterpret_cast<void*>(valid ^ 0x10),
                                      reinterpret_cast<void*>(valid + 40),
                                      reinterpret_cast<void*>(valid ^ reinterpret_cast<uintptr_t>(other)),
                                      reinterpret_cast<void*>(~uintptr_t(0))};
  for (void* handle : handles) {
    SCOPED_TRACE(handle);
    Bytes out(16, 0);
    TV_CRYPTO_STATE state = TV_CRYPTO_STATE(0);
    unsigned len = 32;
    EXPECT_EQ(TV_ERR_HANDLE, m_->TvGetState(handle, &state));
    EXPECT_EQ(TV_ERR_HANDLE, m_->TvSelfTest(handle));
    EXPECT_EQ(TV_ERR_HANDLE, m_->TvRandom(handle, out.data(), 16));
    EXPECT_EQ(TV_ERR_HANDLE, m_->TvHash(handle, SHA_MD_256, out.data(), 1, out.data(), &len));
    EXPECT_EQ(Hex(Bytes(16, 0)), Hex(out));
    m_->TvDestroy(handle);
  }
  EXPECT_FALSE(m_->VerifySignature(other));
  EXPECT_FALSE(m_->VerifySignature(nullptr));
  EXPECT_EQ(TV_STATE_READY, State(shared_));
}

TEST_F(ModuleTest, RandomLengthZeroIsRefusedAndLeavesTheStateAlone) {
  Bytes out(1);
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvRandom(shared_, out.data(), 0));
  EXPECT_EQ(TV_ERR_NULL_ARG, m_->TvRandom(shared_, nullptr, 16));
  EXPECT_EQ(TV_STATE_READY, State(shared_));
}

TEST_F(ModuleTest, HashAndHmacFollowTheOutputLengthRulesAndMatchOpenSsl) {
  const Bytes msg = Random(200, 1), key = Random(37, 2);
  struct Case {
    SHA_MD_TYPE type;
    const EVP_MD* md;
  };
  for (const Case& c : {Case{SHA_MD_256, EVP_sha256()}, Case{SHA_MD_512, EVP_sha512()}}) {
    SCOPED_TRACE(c.type);
    const unsigned size = c.type;
    Bytes want(64);
    unsigned want_len = 0;
    EVP_Digest(msg.data(), msg.size(), want.data(), &want_len, c.md, nullptr);
    Bytes want_mac(64);
    HMAC(c.md, key.data(), int(key.size()), msg.data(), msg.size(), want_mac.data(), &want_len);

    // Too small: the needed length comes back, nothing is written.
    Bytes out(80, 0xee);
    unsigned len = size - 1;
    EXPECT_EQ(TV_ERR_LENGTH, m_->TvHash(shared_, c.type, msg.data(), unsigned(msg.size()), out.data(), &len));
    EXPECT_EQ(size, len);
    len = 16;
    EXPECT_EQ(TV_ERR_LENGTH, m_->TvHMAC(shared_, c.type, key.data(), unsigned(key.size()), msg.data(),
                                        unsigned(msg.size()), out.data(), &len));
    EXPECT_EQ(size, len);
    EXPECT_EQ(Hex(Bytes(80, 0xee)), Hex(out));

    // Larger than needed: the digest is written, the length and the bytes after it stay.
    len = 80;
    ASSERT_EQ(TV_OK, m_->TvHash(shared_, c.type, msg.data(), unsigned(msg.size()), out.data(), &len));
    EXPECT_EQ(80u, len);
    EXPECT_EQ(Hex(want.data(), size), Hex(out.data(), size));
    EXPECT_EQ(Hex(Bytes(80 - size, 0xee)), Hex(out.data() + size, 80 - size));
    len = size;
    ASSERT_EQ(TV_OK, m_->TvHMAC(shared_, c.type, key.data(), unsigned(key.size()), msg.data(), unsigned(msg.size()),
                                out.data(), &len));
    EXPECT_EQ(size, len);
    EXPECT_EQ(Hex(want_mac.data(), size), Hex(out.data(), size));
  }
  // Digest types other than the two are refused before anything is read or written.
  Bytes out(128, 0xee);
  unsigned len = 128;
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvHash(shared_, SHA_MD_TYPE(48), msg.data(), 10, out.data(), &len));
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvHMAC(shared_, SHA_MD_TYPE(0), key.data(), 5, msg.data(), 10, out.data(), &len));
  EXPECT_EQ(128u, len);
  EXPECT_EQ(Hex(Bytes(128, 0xee)), Hex(out));
  EXPECT_EQ(TV_STATE_READY, State(shared_));
}

Bytes OpenSslAria(bool encrypt, const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in) {
  const std::string keyBytes(reinterpret_cast<const char*>(key.key), key.key_len);
  const std::string iv = mode == ARIA_OP_CBC ? std::string(reinterpret_cast<const char*>(key.iv), 16) : std::string();
  std::string out;
  EXPECT_TRUE(tvgtest::OpenSslAria(encrypt, keyBytes, iv, std::string(in.begin(), in.end()), out));
  return Bytes(out.begin(), out.end());
}

TEST_F(ModuleTest, SymmetricKeysAndAriaInteroperateWithOpenSsl) {
  for (ARIA_KEY_SIZE size : {ARIA_KEY_128, ARIA_KEY_192, ARIA_KEY_256}) {
    _tag_sk_key_buffer key;
    memset(&key, 0xcc, sizeof key);
    ASSERT_EQ(TV_OK, m_->TvSKGen(shared_, &key, size));
    EXPECT_EQ(uint32_t(size), key.key_len);
    EXPECT_EQ(Hex(Bytes(32 - size, 0)), Hex(key.key + size, 32 - size));
    EXPECT_EQ(Hex(Bytes(16, 0)), Hex(key.iv, 16));
    EXPECT_NE(Hex(Bytes(size, 0)), Hex(key.key, size));
    const Bytes iv = Random(16, size);
    memcpy(key.iv, iv.data(), 16);

    for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
      for (size_t msg_len : {size_t(0), size_t(15), size_t(16), size_t(100)}) {
        SCOPED_TRACE(testing::Message() << "key " << size << " mode " << mode << " length " << msg_len);
        const Bytes msg = Random(msg_len, unsigned(msg_len + size + mode));
        Bytes ct(msg_len + 16);
        unsigned ct_len = unsigned(ct.size());
        ASSERT_EQ(TV_OK, m_->TvEncSymk(shared_, &key, mode, Ptr(msg), unsigned(msg_len), ct.data(), &ct_len));
        ct.resize(ct_len);
        EXPECT_EQ(Hex(OpenSslAria(true, key, mode, msg)), Hex(ct));

        const Bytes theirs = OpenSslAria(true, key, mode, msg);
        Bytes pt(theirs.size());
        unsigned pt_len = unsigned(pt.size());
        ASSERT_EQ(TV_OK, m_->TvDecSymk(shared_, &key, mode, theirs.data(), unsigned(theirs.size()), pt.data(), &pt_len));
        pt.resize(pt_len);
        EXPECT_EQ(Hex(msg), Hex(pt));
      }
    }
  }
  // Refusals come back unchanged and leave the module ready.
  _tag_sk_key_buffer key;
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvSKGen(shared_, &key, ARIA_KEY_SIZE(20)));
  EXPECT_EQ(TV_ERR_ARIA_KEYGEN, m_->TvSKGen(shared_, &key, ARIA_KEY_SIZE(0)));
  ASSERT_EQ(TV_OK, m_->TvSKGen(shared_, &key, ARIA_KEY_128));
  Bytes buf(32);
  unsigned len = 32;
  EXPECT_EQ(TV_ERR_ARIA_MODE, m_->TvEncSymk(shared_, &key, ARIA_OP_MODE(3), buf.data(), 16, buf.data(), &len));
  len = 8;
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvEncSymk(shared_, &key, ARIA_OP_ECB, buf.data(), 16, buf.data(), &len));
  EXPECT_EQ(32u, len);
  len = 32;
  EXPECT_EQ(TV_ERR_ARIA_DECRYPT, m_->TvDecSymk(shared_, &key, ARIA_OP_ECB, buf.data(), 15, buf.data(), &len));
  EXPECT_EQ(TV_STATE_READY, State(shared_));
}

TEST_F(ModuleTest, RsaKeysEncryptionAndSignaturesInteroperateWithOpenSsl) {
  tvgtest::KeyPair pair;
  ASSERT_EQ(TV_OK, m_->TvPKGen(shared_, &pair.pub, &pair.priv, RSA_KEY_2048));
  EXPECT_EQ(2048u, pair.pub.bits);
  EXPECT_EQ(65537u, pair.pub.e[0]);
  EXPECT_EQ(0, memcmp(pair.pub.n, pair.priv.n, sizeof pair.pub.n));
  pair.evp = tvgtest::ToEvp(pair.priv);
  ASSERT_NE(nullptr, pair.evp);

  const Bytes msg = Random(100, 7), label = Random(12, 8);
  for (bool with_label : {false, true}) {
    SCOPED_TRACE(with_label ? "label" : "null label");
    const uint8_t* lp = with_label ? label.data() : nullptr;
    const unsigned ll = with_label ? unsigned(label.size()) : 0;
    Bytes ct(256), pt(256);
    unsigned ct_len = 256, pt_len = 256;
    ASSERT_EQ(TV_OK, m_->TvEncPK(shared_, &pair.pub, msg.data(), unsigned(msg.size()), lp, ll, ct.data(), &ct_len));
    ASSERT_EQ(256u, ct_len);
    Bytes theirs_pt;
    ASSERT_TRUE(tvgtest::OpenSslOaepDecrypt(pair.evp, ct, with_label ? label : Bytes(), &theirs_pt));
    EXPECT_EQ(Hex(msg), Hex(theirs_pt));
    ASSERT_EQ(TV_OK, m_->TvDecPK(shared_, &pair.priv, ct.data(), 256, lp, ll, pt.data(), &pt_len));
    EXPECT_EQ(Hex(msg), Hex(pt.data(), pt_len));

    const Bytes theirs_ct = tvgtest::OpenSslOaepEncrypt(pair.evp, msg, with_label ? label : Bytes());
    pt_len = 256;
    ASSERT_EQ(TV_OK, m_->TvDecPK(shared_, &pair.priv, theirs_ct.data(), 256, lp, ll, pt.data(), &pt_len));
    EXPECT_EQ(Hex(msg), Hex(pt.data(), pt_len));
  }

  Bytes sig(256);
  unsigned sig_len = 256;
  ASSERT_EQ(TV_OK, m_->TvSignPK(shared_, &pair.priv, msg.data(), unsigned(msg.size()), sig.data(), &sig_len));
  ASSERT_EQ(256u, sig_len);
  EXPECT_TRUE(tvgtest::OpenSslPssVerify(pair.evp, msg, sig));
  EXPECT_EQ(TV_OK, m_->TvVerifyPK(shared_, &pair.pub, msg.data(), unsigned(msg.size()), sig.data(), 256));
  const Bytes theirs_sig = tvgtest::OpenSslPssSign(pair.evp, msg);
  EXPECT_EQ(TV_OK, m_->TvVerifyPK(shared_, &pair.pub, msg.data(), unsigned(msg.size()), theirs_sig.data(), 256));

  // Failures that are not critical leave the module ready.
  sig[100] ^= 1;
  EXPECT_EQ(TV_ERR_PSS_VERIFY, m_->TvVerifyPK(shared_, &pair.pub, msg.data(), unsigned(msg.size()), sig.data(), 256));
  Bytes ct(256), pt(256);
  unsigned ct_len = 256, pt_len = 256;
  ASSERT_EQ(TV_OK, m_->TvEncPK(shared_, &pair.pub, msg.data(), unsigned(msg.size()), label.data(),
                               unsigned(label.size()), ct.data(), &ct_len));
  EXPECT_EQ(TV_ERR_RSA_DECODE, m_->TvDecPK(shared_, &pair.priv, ct.data(), 256, nullptr, 0, pt.data(), &pt_len));
  const Bytes too_long(300, 1);
  ct_len = 256;
  EXPECT_EQ(TV_ERR_RSA_TOO_LONG, m_->TvEncPK(shared_, &pair.pub, too_long.data(), 191, nullptr, 0, ct.data(), &ct_len));
  tvgtest::KeyPair other;
  EXPECT_EQ(TV_ERR_LENGTH, m_->TvPKGen(shared_, &other.pub, &other.priv, RSA_KEY_SIZE(1024)));
  EXPECT_EQ(TV_STATE_READY, State(shared_));
}

}  // namespace
