// The module's self-tests, state machine and file check, through the test build of the wrapper (its
// known-answer tables writable, the noise source and the checked file replaceable). The object and
// wrapper code are the module's own sources, compiled a second time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ctr_drbg_u_internal.h"
#include "noise_mac_internal.h"
#include "support/TestSupport.h"
#include "tv_cu.h"
#include "tv_cu_wrapper.h"
#include "tv_cu_wrapper_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Noise that differs on every gathering (so the health test passes quickly), counting the gatherings.
int g_gatherings = 0;
int CountingNoise(uint8_t* pool, uint32_t pool_len) {
  ++g_gatherings;
  for (uint32_t i = 0; i < pool_len && i < 64; ++i) pool[i] ^= uint8_t(g_gatherings * 31 + i * 7 + 1);
  return 0;
}
// Noise that yields the same pool every time.
int StuckNoise(uint8_t* pool, uint32_t pool_len) {
  ++g_gatherings;
  for (uint32_t i = 0; i < pool_len && i < 64; ++i) pool[i] = uint8_t(0xa5 ^ i);
  return 0;
}

class ModuleSelfTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_gatherings = 0;
    TvSetNoiseSource(CountingNoise);
    m_ = getCTv_cu();
  }
  void TearDown() override {
    for (void* handle : handles_) m_->TvDestroy(handle);
    TvSetNoiseSource(nullptr);
    TvSetIntegrityFile(nullptr);
  }
  uint32_t Init(void** handle) {
    const uint32_t rc = m_->TvInit(handle);
    handles_.push_back(*handle);
    return rc;
  }
  TV_CRYPTO_STATE State(void* handle) {
    TV_CRYPTO_STATE state = TV_CRYPTO_STATE(0);
    EXPECT_EQ(TV_OK, m_->TvGetState(handle, &state));
    return state;
  }
  static CTvCuWap* WrapperOf(void* handle) { return static_cast<CTvCuWap*>(CTvCuWap::Unmask(handle)); }

  CTv_cu* m_ = nullptr;
  std::vector<void*> handles_;
};

// Flips one byte of a table for the lifetime of the object.
class Corruption {
 public:
  explicit Corruption(uint8_t* byte) : byte_(byte) { *byte_ ^= 0x01; }
  ~Corruption() { *byte_ ^= 0x01; }
  Corruption(const Corruption&) = delete;
  Corruption& operator=(const Corruption&) = delete;

 private:
  uint8_t* byte_;
};

TEST_F(ModuleSelfTestTest, PassingSelfTestsMakeTheModuleReady) {
  void* handle = nullptr;
  ASSERT_EQ(TV_OK, Init(&handle));
  EXPECT_EQ(TV_STATE_READY, State(handle));
  // Two gatherings for the health test, one to seed the generator.
  EXPECT_EQ(3, g_gatherings);
  // The handle is the masked address of a wrapper carrying the signature text.
  EXPECT_EQ(TvHandleMaskForTests(), reinterpret_cast<uintptr_t>(handle) ^ reinterpret_cast<uintptr_t>(WrapperOf(handle)));
  EXPECT_NE(0u, TvHandleMaskForTests());
  EXPECT_EQ(0, memcmp(WrapperOf(handle)->signature, TvSignatureTextForTests(), 40));
}

TEST_F(ModuleSelfTestTest, EachCorruptedTableFailsItsOwnTestAndStopsTheSequence) {
  using namespace tvcf_kat;
  struct Case {
    const char* table;
    std::vector<uint8_t*> bytes;
    uint32_t code;
  };
  const Case cases[] = {
      {"SHA-256 digest", {&kKatSha256Digest[1][31]}, TV_ERR_KAT_SHA256},
      {"SHA-512 digest", {&kKatSha512Digest[0][0]}, TV_ERR_KAT_SHA512},
      {"PSS signature", {&kKatRsaPssSignature[1][128]}, TV_ERR_KAT_RSA_PSS},
      {"ARIA ciphertext", {&kKatAriaCipher[5][15]}, TV_ERR_KAT_ARIA},
      {"HMAC-SHA-256", {&kKatHmacSha256[1][0]}, TV_ERR_KAT_HMAC_SHA256},
      {"HMAC-SHA-512", {&kKatHmacSha512[0][63]}, TV_ERR_KAT_HMAC_SHA512},
      {"CTR_DRBG output", {&kKatDrbgOutput[1][7]}, TV_ERR_KAT_DRBG},
      {"OAEP ciphertext", {&kKatRsaOaepCiphertext[0][255]}, TV_ERR_KAT_RSAES},
      // The first failing test in the order decides: ARIA runs before HMAC, SHA before RSA-PSS.
      {"HMAC and ARIA", {&kKatHmacSha512[1][3], &kKatAriaCipher[0][0]}, TV_ERR_KAT_ARIA},
      {"RSA-PSS and SHA-512", {&kKatRsaPssSignature[0][0], &kKatSha512Digest[1][9]}, TV_ERR_KAT_SHA512},
      {"OAEP and CTR_DRBG", {&kKatRsaOaepCiphertext[1][0], &kKatDrbgOutput[0][0]}, TV_ERR_KAT_DRBG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::vector<std::unique_ptr<Corruption>> corrupted;
    for (uint8_t* byte : c.bytes) corrupted.emplace_back(new Corruption(byte));
    g_gatherings = 0;
    void* handle = nullptr;
    EXPECT_EQ(c.code, Init(&handle));
    ASSERT_NE(nullptr, WrapperOf(handle));  // the handle is valid even though the tests failed
    EXPECT_EQ(TV_STATE_ERROR, State(handle));
    // Neither the health test (the last) nor the generator's seeding ran.
    EXPECT_EQ(0, g_gatherings);
    Bytes out(16);
    EXPECT_EQ(TV_ERR_STATE, m_->TvRandom(handle, out.data(), 16));
  }
  // With the tables intact the same module passes again.
  void* handle = nullptr;
  EXPECT_EQ(TV_OK, Init(&handle));
}

TEST_F(ModuleSelfTestTest, RepeatedNoiseFailsTheHealthTest) {
  TvSetNoiseSource(StuckNoise);
  void* handle = nullptr;
  EXPECT_EQ(TV_ERR_ENTROPY, Init(&handle));
  EXPECT_EQ(TV_STATE_ERROR, State(handle));
  EXPECT_EQ(2, g_gatherings);  // the generator was not seeded
}

TEST_F(ModuleSelfTestTest, TheErrorStateIsFinalForTheHandle) {
  void* handle = nullptr;
  {
    Corruption bad(&tvcf_kat::kKatAriaCipher[2][2]);
    ASSERT_EQ(TV_ERR_KAT_ARIA, Init(&handle));
  }
  // Tables repaired: the handle still refuses everything, and its self-test runs no test.
  g_gatherings = 0;
  EXPECT_EQ(TV_ERR_STATE, m_->TvSelfTest(handle));
  EXPECT_EQ(0, g_gatherings);
  EXPECT_EQ(TV_STATE_ERROR, State(handle));
  Bytes buf(64);
  unsigned len = 64;
  _tag_sk_key_buffer key{};
  EXPECT_EQ(TV_ERR_STATE, m_->TvHash(handle, SHA_MD_256, buf.data(), 1, buf.data(), &len));
  EXPECT_EQ(TV_ERR_STATE, m_->TvSKGen(handle, &key, ARIA_KEY_128));
  EXPECT_EQ(TV_ERR_STATE, m_->TvEncSymk(handle, &key, ARIA_OP_ECB, buf.data(), 1, buf.data(), &len));
  // A new handle works.
  void* fresh = nullptr;
  EXPECT_EQ(TV_OK, Init(&fresh));
  EXPECT_EQ(TV_STATE_READY, State(fresh));
}

TEST_F(ModuleSelfTestTest, ServicesBeforeTheSelfTestsAnswerHandleError) {
  CTvCuWap* wrapper = CTvCuWap::Create();
  ASSERT_NE(nullptr, wrapper);
  void* handle = CTvCuWap::Mask(wrapper);
  handles_.push_back(handle);
  EXPECT_EQ(TV_STATE_INIT, State(handle));
  Bytes buf(64);
  unsigned len = 64;
  _RSA_PUBLIC_KEY pub{};
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvRandom(handle, buf.data(), 16));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvHMAC(handle, SHA_MD_512, buf.data(), 4, buf.data(), 4, buf.data(), &len));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvVerifyPK(handle, &pub, buf.data(), 4, buf.data(), 4));
  // The self-test is admitted and makes the handle ready.
  EXPECT_EQ(TV_OK, m_->TvSelfTest(handle));
  EXPECT_EQ(TV_STATE_READY, State(handle));
  EXPECT_EQ(TV_OK, m_->TvRandom(handle, buf.data(), 16));
}

TEST_F(ModuleSelfTestTest, AWrapperWithAnotherSignatureTextIsRefused) {
  void* handle = nullptr;
  ASSERT_EQ(TV_OK, Init(&handle));
  CTvCuWap* wrapper = WrapperOf(handle);
  wrapper->signature[39] ^= 0x20;
  Bytes out(16);
  TV_CRYPTO_STATE state;
  EXPECT_FALSE(m_->VerifySignature(wrapper));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvRandom(handle, out.data(), 16));
  EXPECT_EQ(TV_ERR_HANDLE, m_->TvGetState(handle, &state));
  m_->TvDestroy(handle);  // refused: the wrapper is still there
  wrapper->signature[39] ^= 0x20;
  EXPECT_TRUE(m_->VerifySignature(wrapper));
  EXPECT_EQ(TV_OK, m_->TvRandom(handle, out.data(), 16));
}

TEST_F(ModuleSelfTestTest, DoKatFromAFinishedWrapperRunsTheTestsButEndsInError) {
  CTvCuWap* wrapper = CTvCuWap::Create();
  ASSERT_NE(nullptr, wrapper);
  handles_.push_back(CTvCuWap::Mask(wrapper));
  wrapper->state = TV_STATE_END;
  EXPECT_EQ(TV_OK, wrapper->DoKAT());
  EXPECT_EQ(TV_STATE_ERROR, wrapper->GetCurrentState());
  EXPECT_EQ(2, g_gatherings);  // the tests did run
  EXPECT_EQ(TV_ERR_STATE, wrapper->DoKAT());
  EXPECT_EQ(TV_OK, wrapper->DestroyCrypt());
  EXPECT_EQ(TV_STATE_END, wrapper->GetCurrentState());
}

TEST_F(ModuleSelfTestTest, SetStateAdmitsOnlyTheListedTransitions) {
  const TV_CRYPTO_STATE all[] = {TV_STATE_INIT, TV_STATE_END, TV_STATE_SELFTEST, TV_STATE_READY, TV_STATE_ERROR};
  struct Move {
    TV_CRYPTO_STATE from, to;
  };
  const Move admitted[] = {
      {TV_STATE_INIT, TV_STATE_END},      {TV_STATE_INIT, TV_STATE_SELFTEST},  {TV_STATE_INIT, TV_STATE_ERROR},
      {TV_STATE_READY, TV_STATE_END},     {TV_STATE_READY, TV_STATE_SELFTEST}, {TV_STATE_READY, TV_STATE_ERROR},
      {TV_STATE_SELFTEST, TV_STATE_END},  {TV_STATE_SELFTEST, TV_STATE_READY}, {TV_STATE_SELFTEST, TV_STATE_ERROR},
  };
  CTvCuWap wrapper;
  for (TV_CRYPTO_STATE from : all) {
    for (TV_CRYPTO_STATE to : all) {
      SCOPED_TRACE(testing::Message() << from << " -> " << to);
      bool ok = from == to;
      for (const Move& m : admitted) ok = ok || (m.from == from && m.to == to);
      wrapper.state = from;
      EXPECT_EQ(ok ? TV_OK : TV_ERR_STATE, wrapper.TvSetState(to));
      EXPECT_EQ(ok ? to : TV_STATE_ERROR, wrapper.GetCurrentState());
    }
  }
}

// A generator output that repeats its previous one: the generator is put back to where it was before
// the previous request.
class RepeatedOutput {
 public:
  RepeatedOutput() : saved_(*ctr_drbg_global_state()) {
    uint8_t out[32];
    EXPECT_EQ(TV_OK, TvGetRamdom(out, sizeof out));
    *ctr_drbg_global_state() = saved_;
  }

 private:
  CTR_DRBG_STATE saved_;
};

TEST_F(ModuleSelfTestTest, CriticalResultsMoveTheHandleToTheErrorState) {
  void* handle = nullptr;
  ASSERT_EQ(TV_OK, Init(&handle));
  _RSA_PUBLIC_KEY pub{};
  _RSA_PRIVATE_KEY priv{};
  ASSERT_EQ(TV_OK, m_->TvPKGen(handle, &pub, &priv, RSA_KEY_2048));
  Bytes msg(20, 0x42), buf(256);

  struct Service {
    const char* name;
    std::function<uint32_t(void*)> call;
    bool critical;
  };
  const std::vector<Service> services = {
      {"TvRandom", [&](void* h) { return m_->TvRandom(h, buf.data(), 32); }, true},
      {"TvSKGen", [&](void* h) { _tag_sk_key_buffer k; return m_->TvSKGen(h, &k, ARIA_KEY_256); }, true},
      {"TvEncPK",
       [&](void* h) {
         unsigned len = 256;
         return m_->TvEncPK(h, &pub, msg.data(), 20, nullptr, 0, buf.data(), &len);
       },
       true},
      {"TvSignPK",
       [&](void* h) {
         unsigned len = 256;
         return m_->TvSignPK(h, &priv, msg.data(), 20, buf.data(), &len);
       },
       true},
      {"TvPKGen", [&](void* h) { _RSA_PUBLIC_KEY p2; _RSA_PRIVATE_KEY s2; return m_->TvPKGen(h, &p2, &s2, RSA_KEY_2048); },
       true},
  };
  for (const Service& s : services) {
    SCOPED_TRACE(s.name);
    void* h = nullptr;
    ASSERT_EQ(TV_OK, Init(&h));
    {
      RepeatedOutput repeat;
      EXPECT_EQ(TV_ERR_RNG_REPEAT, s.call(h));
    }
    EXPECT_EQ(TV_STATE_ERROR, State(h));
    EXPECT_EQ(TV_ERR_STATE, s.call(h));
  }

  // The decryption's blinding draws from the generator too, but a repeat there does not condemn the handle.
  void* h = nullptr;
  ASSERT_EQ(TV_OK, Init(&h));
  unsigned ct_len = 256;
  ASSERT_EQ(TV_OK, m_->TvEncPK(h, &pub, msg.data(), 20, nullptr, 0, buf.data(), &ct_len));
  {
    RepeatedOutput repeat;
    Bytes pt(256);
    unsigned pt_len = 256;
    EXPECT_EQ(TV_ERR_RNG_REPEAT, m_->TvDecPK(h, &priv, buf.data(), 256, nullptr, 0, pt.data(), &pt_len));
  }
  EXPECT_EQ(TV_STATE_READY, State(h));
}

// ---- the module file check ----

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "module.bin";
    tvgtest::WriteFile(path_, tvgtest::RandomBytes(5000, 99));
    const tvgtest::CommandResult r =
        tvgtest::RunCommand(tvgtest::ShellQuote(tvgtest::BinDir() + "/tvgtrailer") + " --key " +
                                tvgtest::ShellQuote(tvgtest::TestSourceDir() + "/crypto/gen/kat_rsa_test_key.pem") +
                                " " + tvgtest::ShellQuote(path_),
                            true);
    ASSERT_EQ(0, r.status) << r.output;
    signed_ = tvgtest::ReadFile(path_);
    ASSERT_EQ(5000u + 572u, signed_.size());
    TvSetIntegrityFile(path_.c_str());
  }
  void TearDown() override { TvSetIntegrityFile(nullptr); }
  uint32_t Check(const std::string& content) {
    tvgtest::WriteFile(path_, content);
    return CTvCuWap::verify_Integrty();
  }
  static std::string WithL(std::string file, uint32_t l) {
    const size_t at = file.size() - 572 + 16;
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = char(l >> (8 * i));
    return file;
  }

  tvgtest::TempDir dir_;
  std::string path_, signed_;
};

TEST_F(IntegrityTest, AGoodTrailerPasses) { EXPECT_EQ(TV_OK, Check(signed_)); }

TEST_F(IntegrityTest, DamageOrBadTrailerFieldsFail) {
  struct Case {
    const char* what;
    std::string content;
  };
  std::vector<Case> cases;
  auto flipped = [&](size_t at) {
    std::string s = signed_;
    s[at] ^= 0x01;
    return s;
  };
  cases.push_back({"first covered byte", flipped(0)});
  cases.push_back({"last covered byte", flipped(4999)});
  cases.push_back({"marker", flipped(5000 + 3)});
  cases.push_back({"signature (digest no longer matches)", flipped(5000 + 20 + 10)});
  cases.push_back({"signature digest", flipped(5000 + 276 + 31)});
  cases.push_back({"key size", flipped(5000 + 308 + 1)});
  cases.push_back({"modulus", flipped(5000 + 316 + 100)});
  cases.push_back({"L negative", WithL(signed_, 0xFFFFFFFFu)});
  cases.push_back({"L most negative", WithL(signed_, 0x80000000u)});
  cases.push_back({"L one past the trailer start", WithL(signed_, 5001)});
  cases.push_back({"L shorter than the signed part", WithL(signed_, 4999)});
  cases.push_back({"trailer only", signed_.substr(5000)});
  cases.push_back({"shorter than a trailer", signed_.substr(5100)});
  cases.push_back({"empty", std::string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TV_ERR_INTEGRITY, Check(c.content));
  }
  EXPECT_EQ(TV_OK, Check(signed_));
}

TEST_F(IntegrityTest, AMissingFileOrAnUnsignedModuleFails) {
  const std::string absent = dir_ / "absent";
  TvSetIntegrityFile(absent.c_str());
  EXPECT_EQ(TV_ERR_INTEGRITY, CTvCuWap::verify_Integrty());
  // Without the seam the check reads the file its code was loaded from: this test program, unsigned.
  TvSetIntegrityFile(nullptr);
  EXPECT_EQ(TV_ERR_INTEGRITY, CTvCuWap::verify_Integrty());
}

}  // namespace
