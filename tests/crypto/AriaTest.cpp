// ARIA unit: the block function against RFC 5794, CBC against Wycheproof, both modes against OpenSSL for
// every key size and lengths around block boundaries, the padding rule, the argument errors and KeyGen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aria_u.h"
#include "ctr_drbg_u_internal.h"
#include "VectorFile.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string HexOf(const Bytes& b) { return tvgtest::ToHex(std::string(b.begin(), b.end())); }
Bytes Random(size_t n, unsigned seed) { return ToBytes(tvgtest::RandomBytes(n, seed)); }

_tag_sk_key_buffer MakeKey(const Bytes& key, const Bytes& iv = Bytes(16, 0)) {
  _tag_sk_key_buffer k;
  memset(&k, 0, sizeof k);
  k.key_len = uint32_t(key.size());
  memcpy(k.key, key.data(), key.size() < 32 ? key.size() : 32);
  memcpy(k.iv, iv.data(), 16);
  return k;
}

// OpenSSL's ARIA under the key buffer in mode, with its standard padding or none.
Bytes OpenSsl(bool encrypt, const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in,
              bool padding = true) {
  const std::string keyBytes(reinterpret_cast<const char*>(key.key), key.key_len);
  const std::string iv = mode == ARIA_OP_ECB ? std::string() : std::string(reinterpret_cast<const char*>(key.iv), 16);
  std::string out;
  EXPECT_TRUE(tvgtest::OpenSslAria(encrypt, keyBytes, iv, std::string(in.begin(), in.end()), out, padding));
  return ToBytes(out);
}

struct Result {
  uint32_t rc;
  Bytes out;  // the first *out_len bytes written
};

Result RunEncrypt(const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in) {
  Bytes out(in.size() + 16);
  uint32_t len = uint32_t(out.size());
  const uint8_t empty = 0;  // a null input is refused even for 0 bytes
  const uint32_t rc = Encrypt(&key, mode, in.empty() ? &empty : in.data(), uint32_t(in.size()), out.data(), &len);
  out.resize(rc == 0 ? len : 0);
  return {rc, out};
}

Result RunDecrypt(const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in) {
  Bytes out(in.size());
  uint32_t len = uint32_t(out.size());
  const uint32_t rc = Decrypt(&key, mode, in.data(), uint32_t(in.size()), out.data(), &len);
  out.resize(rc == 0 ? len : 0);
  return {rc, out};
}

TEST(AriaTest, BlockFunctionMatchesRfc5794Examples) {
  int vectors = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("aria_rfc5794.txt"), [&](tvgtest::VectorBlock& v) {
    const _tag_sk_key_buffer key = MakeKey(ToBytes(v.Bytes("Key")));
    const Bytes plain = ToBytes(v.Bytes("Plaintext"));
    const std::string want = tvgtest::ToHex(v.Bytes("Ciphertext"));

    ARIA_ROUND_KEYS enc, dec;
    const uint32_t rounds = key_schedule(&key, &enc, ARIA_DIR_ENCRYPT);
    EXPECT_EQ(key.key_len / 4 + 8, rounds);
    ASSERT_EQ(rounds, key_schedule(&key, &dec, ARIA_DIR_DECRYPT));
    Bytes block = plain;
    DoCryption(&enc, rounds, block.data());
    EXPECT_EQ(want, HexOf(block));
    DoCryption(&dec, rounds, block.data());
    EXPECT_EQ(plain, block);

    // Through the mode layer: the first ECB block is the same, the second is the padding block.
    const Result ecb = RunEncrypt(key, ARIA_OP_ECB, plain);
    ASSERT_EQ(0u, ecb.rc);
    ASSERT_EQ(32u, ecb.out.size());
    EXPECT_EQ(want, HexOf(Bytes(ecb.out.begin(), ecb.out.begin() + 16)));
    ++vectors;
  });
  EXPECT_EQ(3, vectors);
}

TEST(AriaTest, CbcMatchesWycheproofValidCases) {
  int cases = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("aria_cbc_pkcs5_wycheproof.txt"), [&](tvgtest::VectorBlock& v) {
    SCOPED_TRACE("tcId " + v.Text("TcId"));
    const _tag_sk_key_buffer key = MakeKey(ToBytes(v.Bytes("Key")), ToBytes(v.Bytes("Iv")));
    const Bytes msg = ToBytes(v.Bytes("Msg"));
    const Bytes ct = ToBytes(v.Bytes("Ct"));
    const Result enc = RunEncrypt(key, ARIA_OP_CBC, msg);
    EXPECT_EQ(0u, enc.rc);
    EXPECT_EQ(HexOf(ct), HexOf(enc.out));
    const Result dec = RunDecrypt(key, ARIA_OP_CBC, ct);
    EXPECT_EQ(0u, dec.rc);
    EXPECT_EQ(msg, dec.out);
    ++cases;
  });
  EXPECT_EQ(72, cases);  // every valid case of the three key sizes was read
}

TEST(AriaTest, AgreesWithOpenSslForEveryKeySizeModeAndLength) {
  const uint32_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 79, 80, 81, 255, 256, 257, 1000};
  unsigned seed = 1;
  for (uint32_t key_len : {16u, 24u, 32u}) {
    for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
      for (uint32_t len : lengths) {
        SCOPED_TRACE("key " + std::to_string(key_len) + " mode " + std::to_string(mode) + " length " +
                     std::to_string(len));
        const _tag_sk_key_buffer key = MakeKey(Random(key_len, seed), Random(16, seed + 1));
        const Bytes msg = Random(len, seed + 2);
        seed += 3;
        const Result enc = RunEncrypt(key, mode, msg);
        ASSERT_EQ(0u, enc.rc);
        EXPECT_EQ(len / 16 * 16 + 16, enc.out.size());
        EXPECT_EQ(OpenSsl(true, key, mode, msg), enc.out);
        const Result dec = RunDecrypt(key, mode, OpenSsl(true, key, mode, msg));
        ASSERT_EQ(0u, dec.rc);
        EXPECT_EQ(msg, dec.out);
      }
    }
  }
}

TEST(AriaTest, DecryptionClearsPaddingAndReportsTheShortenedLength) {
  const _tag_sk_key_buffer key = MakeKey(Random(32, 7), Random(16, 8));
  const Bytes msg = Random(21, 9);  // 11 padding bytes of value 0x0b
  const Result enc = RunEncrypt(key, ARIA_OP_CBC, msg);
  ASSERT_EQ(0u, enc.rc);
  Bytes out(64, 0xee);
  uint32_t len = uint32_t(out.size());
  ASSERT_EQ(0u, Decrypt(&key, ARIA_OP_CBC, enc.out.data(), 32, out.data(), &len));
  EXPECT_EQ(21u, len);
  EXPECT_EQ(msg, Bytes(out.begin(), out.begin() + 21));
  EXPECT_EQ(Bytes(11, 0), Bytes(out.begin() + 21, out.begin() + 32));  // padding cleared
  EXPECT_EQ(Bytes(32, 0xee), Bytes(out.begin() + 32, out.end()));    // beyond the ciphertext untouched
}

// Ciphertexts whose last decrypted block is chosen: only its last byte decides.
TEST(AriaTest, PaddingCheckExaminesTheLastByteOnly) {
  struct Case {
    const char* name;
    uint8_t before_last;  // the byte in front of the last one
    uint8_t last;
    uint32_t rc;
    uint32_t plain_len;  // of 32 decrypted bytes
  };
  const Case cases[] = {
      {"last 0x10 drops a whole block", 0x10, 0x10, 0, 16},
      {"last 0x01", 0x55, 0x01, 0, 31},
      {"last 0x02 after a byte that is not 0x02", 0x9c, 0x02, 0, 30},
      {"last 0x0f after zero", 0x00, 0x0f, 0, 17},
      {"last 0x00 is refused", 0x00, 0x00, TV_ERR_ARIA_DECRYPT, 0},
      {"last 0x11 is refused", 0x11, 0x11, TV_ERR_ARIA_DECRYPT, 0},
      {"last 0xff is refused", 0xff, 0xff, TV_ERR_ARIA_DECRYPT, 0},
  };
  for (uint32_t key_len : {16u, 32u}) {
    for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
      const _tag_sk_key_buffer key = MakeKey(Random(key_len, 11), Random(16, 12));
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(key_len) + " mode " +
                     std::to_string(mode));
        Bytes plain = Random(32, 13);
        plain[30] = c.before_last;
        plain[31] = c.last;
        const Bytes ct = OpenSsl(true, key, mode, plain, /*padding=*/false);
        ASSERT_EQ(32u, ct.size());
        const uint32_t capacity = 48;
        Bytes out(capacity, 0xee);
        uint32_t len = capacity;
        EXPECT_EQ(c.rc, Decrypt(&key, mode, ct.data(), 32, out.data(), &len));
        if (c.rc == 0) {
          EXPECT_EQ(c.plain_len, len);
          EXPECT_EQ(Bytes(plain.begin(), plain.begin() + c.plain_len), Bytes(out.begin(), out.begin() + len));
        } else {
          EXPECT_EQ(Bytes(capacity, 0), out) << "the whole capacity is cleared";
          EXPECT_EQ(capacity, len);
        }
      }
    }
  }
}

TEST(AriaTest, EncryptionReportsTheNeededCapacity) {
  const _tag_sk_key_buffer key = MakeKey(Random(16, 21), Random(16, 22));
  const Bytes msg = Random(20, 23);
  Bytes out(40, 0xee);
  uint32_t len = 31;
  EXPECT_EQ(uint32_t(TV_ERR_LENGTH), Encrypt(&key, ARIA_OP_CBC, msg.data(), 20, out.data(), &len));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(Bytes(40, 0xee), out);
  len = 32;
  EXPECT_EQ(0u, Encrypt(&key, ARIA_OP_CBC, msg.data(), 20, out.data(), &len));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(Bytes(8, 0xee), Bytes(out.begin() + 32, out.end()));
}

TEST(AriaTest, UnsupportedModes) {
  const _tag_sk_key_buffer key = MakeKey(Random(24, 31), Random(16, 32));
  const Bytes msg = Random(5, 33);
  for (uint32_t m : {0u, 3u, 0xffffffffu}) {
    SCOPED_TRACE("mode " + std::to_string(m));
    // Encryption leaves the padded plaintext and its length.
    Bytes out(32, 0xee);
    uint32_t len = uint32_t(out.size());
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_MODE), Encrypt(&key, ARIA_OP_MODE(m), msg.data(), 5, out.data(), &len));
    EXPECT_EQ(16u, len);
    Bytes padded = msg;
    padded.resize(16, 11);
    EXPECT_EQ(padded, Bytes(out.begin(), out.begin() + 16));

    // Decryption leaves a copy of the ciphertext.
    const Bytes ct = Random(32, 34);
    Bytes dec(32, 0xee);
    len = 32;
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_DECRYPT), Decrypt(&key, ARIA_OP_MODE(m), ct.data(), 32, dec.data(), &len));
    EXPECT_EQ(ct, dec);
  }
}

TEST(AriaTest, ArgumentErrorsLeaveTheOutputAlone) {
  const Bytes in = Random(48, 41);
  struct Case {
    const char* name;
    uint32_t key_len;
    bool null_key, null_in, null_out;
    uint32_t in_len, capacity;
    uint32_t enc_rc, dec_rc;  // ~0u: not applicable
  };
  const Case cases[] = {
      {"null key", 16, true, false, false, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"null input", 16, false, true, false, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"null output", 16, false, false, true, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"key length 0", 0, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 15", 15, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 33", 33, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 1000", 1000, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"capacity below the ciphertext", 32, false, false, false, 48, 47, ~0u, TV_ERR_LENGTH},
      {"empty ciphertext", 32, false, false, false, 0, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      {"ciphertext of 15 bytes", 32, false, false, false, 15, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      {"ciphertext of 33 bytes", 32, false, false, false, 33, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      // The padded length of 2^32 - 16 bytes does not fit a 32-bit length: nothing may be written.
      {"input too long for a 32-bit result", 32, false, false, false, 0xfffffff0u, 64, TV_ERR_LENGTH,
       TV_ERR_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _tag_sk_key_buffer key = MakeKey(Random(32, 42), Random(16, 43));
    key.key_len = c.key_len;
    // The output is exactly as large as the capacity claims, so the sanitizers see any stray write.
    std::vector<uint8_t> heap(c.capacity, 0xee);
    for (int dir = 0; dir < 2; ++dir) {
      const uint32_t want = dir == 0 ? c.enc_rc : c.dec_rc;
      if (want == ~0u) continue;
      std::fill(heap.begin(), heap.end(), 0xee);
      uint32_t len = c.capacity;
      const _tag_sk_key_buffer* k = c.null_key ? nullptr : &key;
      const uint8_t* i = c.null_in ? nullptr : in.data();
      uint8_t* o = c.null_out ? nullptr : heap.data();
      const uint32_t rc = dir == 0 ? Encrypt(k, ARIA_OP_CBC, i, c.in_len, o, &len)
                                   : Decrypt(k, ARIA_OP_CBC, i, c.in_len, o, &len);
      EXPECT_EQ(want, rc) << (dir == 0 ? "encrypt" : "decrypt");
      EXPECT_EQ(std::vector<uint8_t>(c.capacity, 0xee), heap);
      EXPECT_EQ(c.capacity, len);
    }
  }
}

TEST(AriaTest, RotXorRotatesRightAsABigEndianNumber) {
  const Bytes in = Random(16, 51);
  for (uint32_t bits : {0u, 1u, 7u, 8u, 19u, 31u, 63u, 64u, 67u, 97u, 109u, 127u}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    // Bit i (0 = most significant) of the result is bit (i - bits) mod 128 of the input.
    Bytes want(16, 0);
    for (uint32_t i = 0; i < 128; ++i) {
      const uint32_t from = (i + 128 - bits) % 128;
      if (in[from / 8] & (0x80 >> (from % 8))) want[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    const Bytes base = Random(16, 52);
    for (int k = 0; k < 16; ++k) want[k] ^= base[k];
    Bytes out = base;
    RotXOR(in.data(), bits, out.data());
    EXPECT_EQ(HexOf(want), HexOf(out));
  }
}

TEST(AriaTest, KeyGenFillsOnlyTheRequestedKeyBytes) {
  for (uint32_t size : {16u, 24u, 32u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    _tag_sk_key_buffer a, b;
    memset(&a, 0xee, sizeof a);
    memset(&b, 0xee, sizeof b);
    ASSERT_EQ(0u, KeyGen(size, &a));
    ASSERT_EQ(0u, KeyGen(size, &b));
    EXPECT_EQ(size, a.key_len);
    EXPECT_EQ(Bytes(16, 0), Bytes(a.iv, a.iv + 16));
    EXPECT_EQ(Bytes(32 - size, 0), Bytes(a.key + size, a.key + 32));
    EXPECT_NE(Bytes(a.key, a.key + size), Bytes(b.key, b.key + size));
    EXPECT_NE(Bytes(size, 0), Bytes(a.key, a.key + size));
    // The generated key works.
    EXPECT_EQ(0u, RunEncrypt(a, ARIA_OP_CBC, Random(3, 61)).rc);
  }
}

TEST(AriaTest, KeyGenRejectsOtherSizesAndNull) {
  for (uint32_t size : {0u, 1u, 8u, 17u, 33u, 64u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    _tag_sk_key_buffer k;
    memset(&k, 0xee, sizeof k);
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_KEYGEN), KeyGen(size, &k));
    _tag_sk_key_buffer zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, memcmp(&zero, &k, sizeof k)) << "the record is left cleared";
  }
  EXPECT_EQ(uint32_t(TV_ERR_NULL_ARG), KeyGen(16, nullptr));
}

TEST(AriaTest, KeyGenPassesARepeatedGeneratorOutputOn) {
  // Rewinding the generator makes the second draw repeat the first: the continuous test's code comes
  // back unchanged and no key bytes are handed out.
  const CTR_DRBG_STATE snapshot = *ctr_drbg_global_state();
  _tag_sk_key_buffer a, b;
  ASSERT_EQ(0u, KeyGen(32, &a));
  *ctr_drbg_global_state() = snapshot;
  memset(&b, 0xee, sizeof b);
  EXPECT_EQ(uint32_t(TV_ERR_RNG_REPEAT), KeyGen(32, &b));
  EXPECT_EQ(32u, b.key_len);
  EXPECT_EQ(Bytes(32, 0), Bytes(b.key, b.key + 32));
  TvRBGFinalize();
}

}  // namespace
