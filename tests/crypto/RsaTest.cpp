// RSA-2048 OAEP and PSS: interoperability with OpenSSL in both directions, key generation, and the
// failure results.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RsaTestSupport.h"
#include "VectorFile.h"
#include "ctr_drbg_u.h"
#include "rsa_u.h"
#include "support/TestSupport.h"

namespace {

using namespace tvgtest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTooLong = 5633, kDecode = 5634, kVerify = 5889, kLength = 3, kNull = 2;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A non-null pointer also for an empty buffer: a null message pointer is an argument error.
const uint8_t* Ptr(const Bytes& b) {
  static const uint8_t empty = 0;
  return b.empty() ? &empty : b.data();
}

// One key pair of ours and one of OpenSSL's, shared by the tests (key generation is the slow part).
class RsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TvRBGInitialize();  // fresh noise, so keys, seeds and blinding values differ from run to run
    ours_ = new KeyPair;
    ASSERT_EQ(RSA_Key_Gen(2048, &ours_->priv, &ours_->pub), 0u);
    ours_->evp = ToEvp(ours_->priv);
    ASSERT_NE(ours_->evp, nullptr);
    theirs_ = new KeyPair;
    theirs_->evp = EVP_RSA_gen(2048);
    ASSERT_NE(theirs_->evp, nullptr);
    FromEvp(theirs_->evp, &theirs_->priv, &theirs_->pub);
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    ours_ = theirs_ = nullptr;
  }
  static KeyPair* ours_;
  static KeyPair* theirs_;
};
KeyPair* RsaTest::ours_ = nullptr;
KeyPair* RsaTest::theirs_ = nullptr;

Bytes Encrypt(const _RSA_PUBLIC_KEY& pub, const Bytes& msg, const Bytes* label, int test = 0) {
  Bytes out(256);
  uint32_t len = 256;
  uint32_t rc = RSA_OAEP_encrypt(&pub, Ptr(msg), static_cast<uint32_t>(msg.size()), label ? Ptr(*label) : nullptr,
                                 label ? static_cast<uint32_t>(label->size()) : 0, out.data(), &len, test);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(len, 256u);
  return out;
}

uint32_t Decrypt(const _RSA_PRIVATE_KEY& priv, const Bytes& ct, const Bytes* label, Bytes* msg) {
  msg->assign(256, 0xEE);
  uint32_t len = 256;
  uint32_t rc = RSA_OAEP_decrypt(&priv, Ptr(ct), static_cast<uint32_t>(ct.size()), label ? Ptr(*label) : nullptr,
                                 label ? static_cast<uint32_t>(label->size()) : 0, msg->data(), &len);
  if (rc == 0) msg->resize(len);
  return rc;
}

Bytes Sign(const _RSA_PRIVATE_KEY& priv, const Bytes& msg, int test = 0) {
  Bytes sig(256);
  uint32_t len = 256;
  EXPECT_EQ(sign_RSASSA(Ptr(msg), static_cast<uint32_t>(msg.size()), sig.data(), &len, &priv, test), 0u);
  EXPECT_EQ(len, 256u);
  return sig;
}

uint32_t Verify(const _RSA_PUBLIC_KEY& pub, const Bytes& msg, const Bytes& sig) {
  return verify_RSASSA(Ptr(msg), static_cast<uint32_t>(msg.size()), Ptr(sig), static_cast<uint32_t>(sig.size()), &pub);
}

TEST_F(RsaTest, GeneratedKeyIsWellFormedAndPassesOpenSslKeyCheck) {
  EXPECT_EQ(ours_->priv.bits, 2048u);
  EXPECT_EQ(ours_->pub.bits, 2048u);
  EXPECT_EQ(ours_->priv.e[0], 65537u);
  EXPECT_EQ(ours_->pub.e[0], 65537u);
  EXPECT_EQ(0, std::memcmp(ours_->priv.n, ours_->pub.n, sizeof ours_->pub.n));
  BnPtr p = WordsToBn(ours_->priv.p, 32), q = WordsToBn(ours_->priv.q, 32), n = WordsToBn(ours_->priv.n, 64);
  EXPECT_GT(BN_cmp(p.get(), q.get()), 0) << "p must be the larger prime";
  EXPECT_EQ(BN_num_bits(n.get()), 2048);
  EXPECT_EQ(BN_num_bits(p.get()), 1024);
  EXPECT_EQ(BN_num_bits(q.get()), 1024);
  for (uint32_t i = 64; i < TV_RSA_WORDS; ++i) EXPECT_EQ(ours_->priv.n[i], 0u);

  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, ours_->evp, nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_PKEY_check(ctx), 1);
  EXPECT_EQ(EVP_PKEY_pairwise_check(ctx), 1);
  EVP_PKEY_CTX_free(ctx);
}

TEST_F(RsaTest, OaepCiphertextsCrossBothWays) {
  const Bytes empty_label, label = Text("a label"), long_label(300, 0x5A);
  struct Case {
    size_t msg_len;
    const Bytes* label;  // null: no label at all
  } cases[] = {{0, nullptr}, {1, nullptr}, {16, &label}, {100, &empty_label}, {190, nullptr}, {190, &long_label}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.msg_len) + (c.label ? " labelled " + std::to_string(c.label->size()) : ""));
    Bytes msg = Text(tvgtest::RandomBytes(c.msg_len, static_cast<unsigned>(c.msg_len)));
    // ours -> OpenSSL
    Bytes ct = Encrypt(ours_->pub, msg, c.label);
    Bytes plain;
    ASSERT_TRUE(OpenSslOaepDecrypt(ours_->evp, ct, c.label ? *c.label : Bytes(), &plain));
    EXPECT_EQ(plain, msg);
    // OpenSSL -> ours
    Bytes theirs = OpenSslOaepEncrypt(theirs_->evp, msg, c.label ? *c.label : Bytes());
    ASSERT_EQ(Decrypt(theirs_->priv, theirs, c.label, &plain), 0u);
    EXPECT_EQ(plain, msg);
  }
}

TEST_F(RsaTest, PssSignaturesCrossBothWays) {
  for (size_t len : {0, 1, 32, 1000, 100000}) {
    SCOPED_TRACE(len);
    Bytes msg = Text(tvgtest::RandomBytes(len, static_cast<unsigned>(len) + 7));
    Bytes sig = Sign(ours_->priv, msg);
    EXPECT_TRUE(OpenSslPssVerify(ours_->evp, msg, sig));
    EXPECT_EQ(Verify(ours_->pub, msg, sig), 0u);
    Bytes theirs = OpenSslPssSign(theirs_->evp, msg);
    EXPECT_EQ(Verify(theirs_->pub, msg, theirs), 0u);
  }
}

TEST_F(RsaTest, TestModeFixesSeedAndSaltOtherwiseFresh) {
  const Bytes msg = Text("same message");
  EXPECT_NE(Encrypt(ours_->pub, msg, nullptr), Encrypt(ours_->pub, msg, nullptr));
  EXPECT_NE(Sign(ours_->priv, msg), Sign(ours_->priv, msg));
  const Bytes fixed = Encrypt(ours_->pub, msg, nullptr, 1);
  EXPECT_EQ(fixed, Encrypt(ours_->pub, msg, nullptr, 1));
  EXPECT_EQ(Sign(ours_->priv, msg, 1), Sign(ours_->priv, msg, 1));

  // The test-mode ciphertext is the public operation on the encoding with the fixed seed.
  Bytes em(256);
  ASSERT_EQ(RSA_EME_OAEP_encoding(msg.data(), static_cast<uint32_t>(msg.size()), nullptr, 0, RSA_TEST_RANDOM,
                                  em.data(), 256),
            0u);
  EXPECT_EQ(OpenSslRawPublic(ours_->evp, em), fixed);
  Bytes plain;
  ASSERT_TRUE(OpenSslOaepDecrypt(ours_->evp, fixed, Bytes(), &plain));
  EXPECT_EQ(plain, msg);
  // The test-mode signature carries the fixed salt: recover it from the encoded message.
  Bytes sig = Sign(ours_->priv, msg, 1);
  EXPECT_TRUE(OpenSslPssVerify(ours_->evp, msg, sig));
  Bytes expect_em(256);
  ASSERT_EQ(EMSA_PSS_Encode(msg.data(), static_cast<uint32_t>(msg.size()), RSA_TEST_RANDOM, expect_em.data(), 256),
            0u);
  EXPECT_EQ(OpenSslRawPublic(ours_->evp, sig), expect_em);
}

TEST_F(RsaTest, OaepFailureResults) {
  const _RSA_PUBLIC_KEY& pub = ours_->pub;
  const _RSA_PRIVATE_KEY& priv = ours_->priv;
  Bytes msg(191, 0x41), out(256);
  uint32_t len = 256;
  EXPECT_EQ(RSA_OAEP_encrypt(&pub, msg.data(), 191, nullptr, 0, out.data(), &len, 0), kTooLong);
  EXPECT_EQ(RSA_OAEP_encrypt(&pub, msg.data(), 190, nullptr, 0, out.data(), &len, 0), 0u);
  len = 255;
  EXPECT_EQ(RSA_OAEP_encrypt(&pub, msg.data(), 16, nullptr, 0, out.data(), &len, 0), kLength);
  EXPECT_EQ(len, 255u) << "capacity is not updated";
  len = 256;
  EXPECT_EQ(RSA_OAEP_encrypt(nullptr, msg.data(), 16, nullptr, 0, out.data(), &len, 0), kNull);
  EXPECT_EQ(RSA_OAEP_encrypt(&pub, nullptr, 16, nullptr, 0, out.data(), &len, 0), kNull);
  EXPECT_EQ(RSA_OAEP_encrypt(&pub, msg.data(), 16, nullptr, 0, nullptr, &len, 0), kNull);
  _RSA_PUBLIC_KEY other_size = pub;
  other_size.bits = 1024;
  EXPECT_EQ(RSA_OAEP_encrypt(&other_size, msg.data(), 16, nullptr, 0, out.data(), &len, 0), kLength);

  const Bytes label = Text("label A"), other = Text("label B"), secret = Text("attack at dawn");
  const Bytes ct = Encrypt(pub, secret, &label);
  Bytes plain;
  struct Case {
    const char* name;
    Bytes ct;
    const Bytes* label;
    uint32_t expect;
  } cases[] = {
      {"right label", ct, &label, 0},
      {"other label", ct, &other, kDecode},
      {"no label", ct, nullptr, kDecode},
      {"255 bytes", Bytes(ct.begin() + 1, ct.end()), &label, kLength},
      {"257 bytes", [&] { Bytes b(ct); b.push_back(0); return b; }(), &label, kLength},
      {"flipped bit", [&] { Bytes b(ct); b[100] ^= 0x10; return b; }(), &label, kDecode},
      {"modulus itself", BnToBytes(WordsToBn(priv.n, 64).get(), 256), &label, kDecode},
      {"all ones", Bytes(256, 0xFF), &label, kDecode},
      {"zero", Bytes(256, 0), &label, kDecode},
      // Encoded messages with a non-zero first byte, and with no 0x01 separator after the padding.
      {"leading byte", OpenSslRawPublic(ours_->evp, [&] { Bytes em(256, 0); em[0] = 1; em[5] = 7; return em; }()),
       &label, kDecode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t rc = Decrypt(priv, c.ct, c.label, &plain);
    EXPECT_EQ(rc, c.expect);
    if (rc == 0) {
      EXPECT_EQ(plain, secret);
    } else {
      EXPECT_EQ(plain, Bytes(256, 0xEE)) << "a failed decryption writes nothing";
    }
  }
  len = 255;
  EXPECT_EQ(RSA_OAEP_decrypt(&priv, ct.data(), 256, label.data(), 7, out.data(), &len), kLength);
  len = 256;
  EXPECT_EQ(RSA_OAEP_decrypt(nullptr, ct.data(), 256, nullptr, 0, out.data(), &len), kNull);
  EXPECT_EQ(RSA_OAEP_decrypt(&priv, nullptr, 256, nullptr, 0, out.data(), &len), kNull);
  EXPECT_EQ(RSA_OAEP_decrypt(&priv, ct.data(), 256, nullptr, 0, nullptr, &len), kNull);
  _RSA_PRIVATE_KEY other_priv = priv;
  other_priv.bits = 4096;
  EXPECT_EQ(RSA_OAEP_decrypt(&other_priv, ct.data(), 256, label.data(), 7, out.data(), &len), kLength);
}

TEST_F(RsaTest, PssFailureResults) {
  const _RSA_PUBLIC_KEY& pub = ours_->pub;
  const Bytes msg = Text("signed text");
  const Bytes sig = Sign(ours_->priv, msg);
  ASSERT_EQ(Verify(pub, msg, sig), 0u);

  // Encoded messages that are correct but for one field, made into signatures with the raw private
  // operation so only the decoding can object.
  Bytes em(256);
  ASSERT_EQ(EMSA_PSS_Encode(msg.data(), static_cast<uint32_t>(msg.size()), RSA_TEST_RANDOM, em.data(), 256), 0u);
  ASSERT_EQ(Verify(pub, msg, OpenSslRawPrivate(ours_->evp, em)), 0u);
  auto forged = [&](size_t index, uint8_t xor_mask) {
    Bytes e(em);
    e[index] ^= xor_mask;
    return OpenSslRawPrivate(ours_->evp, e);
  };
  Bytes flipped_msg(msg);
  flipped_msg[3] ^= 0x01;
  struct Case {
    const char* name;
    Bytes msg, sig;
  } cases[] = {
      {"message bit flipped", flipped_msg, sig},
      {"signature bit flipped", msg, [&] { Bytes b(sig); b[200] ^= 0x04; return b; }()},
      {"255-byte signature", msg, Bytes(sig.begin() + 1, sig.end())},
      {"257-byte signature", msg, [&] { Bytes b(sig); b.insert(b.begin(), 0); return b; }()},
      {"signature not below n", msg, BnToBytes(WordsToBn(pub.n, 64).get(), 256)},
      {"trailer not 0xBC", msg, forged(255, 0x01)},
      {"top bit set", msg, forged(0, 0x80)},
      {"padding byte not zero", msg, forged(10, 0x01)},
      {"separator not 0x01", msg, forged(190, 0x03)},
      {"hash changed", msg, forged(240, 0x01)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Verify(pub, c.msg, c.sig), kVerify);
  }

  Bytes out(256);
  uint32_t len = 255;
  EXPECT_EQ(sign_RSASSA(msg.data(), 11, out.data(), &len, &ours_->priv, 0), kLength);
  EXPECT_EQ(len, 256u) << "the caller learns the size";
  EXPECT_EQ(sign_RSASSA(nullptr, 0, out.data(), &len, &ours_->priv, 0), kNull);
  EXPECT_EQ(sign_RSASSA(msg.data(), 11, nullptr, &len, &ours_->priv, 0), kNull);
  EXPECT_EQ(sign_RSASSA(msg.data(), 11, out.data(), &len, nullptr, 0), kNull);
  EXPECT_EQ(verify_RSASSA(nullptr, 0, sig.data(), 256, &pub), kNull);
  EXPECT_EQ(verify_RSASSA(msg.data(), 11, nullptr, 256, &pub), kNull);
  EXPECT_EQ(verify_RSASSA(msg.data(), 11, sig.data(), 256, nullptr), kNull);
  _RSA_PUBLIC_KEY other_size = pub;
  other_size.bits = 3072;
  EXPECT_EQ(verify_RSASSA(msg.data(), 11, sig.data(), 256, &other_size), kLength);
}

TEST_F(RsaTest, GeneratedKeysEncryptTheLongestMessageAndSignAnyLength) {
  _RSA_PRIVATE_KEY priv;
  _RSA_PUBLIC_KEY pub;
  ASSERT_EQ(RSA_Key_Gen(2048, &priv, &pub), 0u);
  EXPECT_NE(0, std::memcmp(priv.n, ours_->priv.n, sizeof priv.n)) << "a fresh key each time";
  const Bytes msg = Text(tvgtest::RandomBytes(190, 3));
  Bytes plain;
  ASSERT_EQ(Decrypt(priv, Encrypt(pub, msg, nullptr), nullptr, &plain), 0u);
  EXPECT_EQ(plain, msg);
  for (size_t len : {0, 5, 4096}) {
    Bytes m = Text(tvgtest::RandomBytes(len, 9));
    EXPECT_EQ(Verify(pub, m, Sign(priv, m)), 0u);
  }
  EXPECT_EQ(RSA_Key_Gen(2048, nullptr, &pub), kNull);
  EXPECT_EQ(RSA_Key_Gen(2048, &priv, nullptr), kNull);
  EXPECT_EQ(RSA_Key_Gen(1024, &priv, &pub), kLength);
}

TEST_F(RsaTest, PrivateOperationMatchesOpenSslAndMgfMatchesRfc) {
  // CRT on its own (no blinding, no padding) against OpenSSL's raw private operation.
  RSA_PRIVATE_NUMS nums;
  ASSERT_EQ(RSA_Private_Key_Map(&ours_->priv, &nums), 0u);
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Bytes c = Text(tvgtest::RandomBytes(256, seed));
    c[0] &= 0x7F;
    std::vector<uint32_t> cw(BSA_WORDS), rw(BSA_WORDS);
    BSA cb{1, cw.data(), 0}, rb{1, rw.data(), 0};
    OSTR_to_BSA(c.data(), 256, &cb);
    RSA_CRT_private_exponent(&nums, &cb, &rb);
    Bytes out(4 * BSA_WORDS);
    uint32_t size = 0;
    BSA_to_OSTR(&rb, out.data(), &size);
    BnPtr got(BN_bin2bn(out.data(), static_cast<int>(size), nullptr), &BN_free);
    EXPECT_EQ(BnToBytes(got.get(), 256), OpenSslRawPrivate(ours_->evp, c));
  }

  // MGF1-SHA-256 over "abc", 48 bytes: two counter blocks.
  const uint8_t seed[] = {'a', 'b', 'c'};
  uint8_t mask[48];
  ASSERT_EQ(RSA_PKCS1_V2_1_MGF(seed, 3, mask, sizeof mask), 0u);
  EXPECT_EQ(tvgtest::ToHex(std::string(reinterpret_cast<char*>(mask), sizeof mask)), Mgf1Reference(seed, 3, 48));
  EXPECT_EQ(RSA_PKCS1_V2_1_MGF(nullptr, 3, mask, 4), kNull);
  EXPECT_EQ(RSA_PKCS1_V2_1_MGF(seed, 3, nullptr, 4), kNull);
}

// The CRT step reduces m2 modulo p without comparing the primes, so a record whose q is the larger
// prime (p and q, dp and dq exchanged, qinv = q^-1 mod p for the new roles) must sign the same.
TEST_F(RsaTest, PrivateOperationHoldsWhenQIsTheLargerPrime) {
  _RSA_PRIVATE_KEY swapped = ours_->priv;
  std::swap(swapped.p, swapped.q);
  std::swap(swapped.dp, swapped.dq);
  BnPtr p = WordsToBn(swapped.p, 32), q = WordsToBn(swapped.q, 32), qinv(BN_new(), &BN_free);
  BN_CTX* ctx = BN_CTX_new();
  ASSERT_NE(BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx), nullptr);
  BN_CTX_free(ctx);
  BnToWords(qinv.get(), swapped.qinv, 32);
  ASSERT_LT(BN_cmp(p.get(), q.get()), 0);
  for (unsigned seed = 1; seed <= 3; ++seed) {
    Bytes m = Text(tvgtest::RandomBytes(40, seed));
    EXPECT_TRUE(OpenSslPssVerify(ours_->evp, m, Sign(swapped, m)));
    Bytes msg;
    ASSERT_EQ(Decrypt(swapped, OpenSslOaepEncrypt(ours_->evp, m, Bytes()), nullptr, &msg), 0u);
    EXPECT_EQ(msg, m);
  }
}

// Published vectors: every valid case must decrypt (verify) to its message, every invalid one must be
// rejected, and a rejected decryption must leave the output untouched. The first block is the key.
TEST(RsaVectorTest, WycheproofOaepDecryption) {
  _RSA_PRIVATE_KEY priv{};
  _RSA_PUBLIC_KEY pub{};
  int valid = 0, invalid = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("rsa_oaep_2048_sha256_wycheproof.txt"), [&](tvgtest::VectorBlock& v) {
    if (v.Has("n")) {
      FromParts(v.Text("n"), v.Text("p"), v.Text("q"), &priv, &pub);
      return;
    }
    SCOPED_TRACE("tcId " + std::to_string(v.Number("tcId")));
    const Bytes ct = Text(v.Bytes("ct")), label = Text(v.Bytes("label")), expect = Text(v.Bytes("msg"));
    Bytes msg;
    const uint32_t rc = Decrypt(priv, ct, &label, &msg);
    if (v.Text("result") == "valid") {
      ++valid;
      EXPECT_EQ(rc, 0u);
      EXPECT_EQ(msg, expect);
    } else {
      ++invalid;
      EXPECT_TRUE(rc == kDecode || rc == kLength) << rc;
      EXPECT_EQ(msg, Bytes(256, 0xEE));
    }
  });
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

TEST(RsaVectorTest, WycheproofPssVerification) {
  _RSA_PUBLIC_KEY pub{};
  int valid = 0, invalid = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("rsa_pss_2048_sha256_wycheproof.txt"), [&](tvgtest::VectorBlock& v) {
    if (v.Has("n")) {
      pub.bits = 2048;
      pub.e[0] = 65537;
      BnToWords(HexToBn(v.Text("n")).get(), pub.n, 64);
      return;
    }
    SCOPED_TRACE("tcId " + std::to_string(v.Number("tcId")));
    const uint32_t rc = Verify(pub, Text(v.Bytes("msg")), Text(v.Bytes("sig")));
    if (v.Text("result") == "valid") {
      ++valid;
      EXPECT_EQ(rc, 0u);
    } else {
      ++invalid;
      EXPECT_EQ(rc, kVerify);
    }
  });
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace
