// RSA-2048: OAEP, PSS, the public operation, key generation. The private operations (CRT with
// blinding) are in rsa_crt.cpp.
#include "rsa_u.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "arith_ct.h"
#include "rsa_u_internal.h"
#include "sha_u.h"
#include "tv_util.h"

#include "ctr_drbg_u.h"

const uint8_t RSA_TEST_RANDOM[32] = {
    0x3c, 0x1f, 0x8e, 0x52, 0xa7, 0x06, 0xd9, 0x64, 0x2b, 0xf0, 0x95, 0x4e, 0x17, 0xc8, 0x7a, 0x31,
    0xe4, 0x5d, 0x0b, 0x9c, 0x68, 0xa3, 0x26, 0xfd, 0x81, 0x4a, 0xbf, 0x13, 0xd6, 0x79, 0x0e, 0xc5,
};

namespace {

using rsa_detail::kBits;
using rsa_detail::kModBytes;
using rsa_detail::kModWords;
using rsa_detail::kPrimeWords;
using rsa_detail::kModLimbs;
using rsa_detail::Limbs;
using rsa_detail::LoadLimbs;
using rsa_detail::StoreLimbs;
using rsa_detail::BlindedPrivate;

constexpr uint32_t kOk = 0;
constexpr uint32_t kMemory = 1;
constexpr uint32_t kNullArg = 2;
constexpr uint32_t kLength = 3;
constexpr uint32_t kKeyGen = 0x1600;
constexpr uint32_t kTooLong = 0x1601;
constexpr uint32_t kDecode = 0x1602;
constexpr uint32_t kVerify = 0x1701;

constexpr uint32_t kHashLen = 32;
constexpr uint32_t kSaltLen = 32;
constexpr uint32_t kPublicExponent = 65537;
constexpr int kKeyGenAttempts = 5;

// A working number on the stack, wiped when it goes out of scope.
struct Num {
  uint32_t w[BSA_WORDS + 3];
  BSA n;
  Num() : n{0, w, 0} {}
  ~Num() { tv_wipe(w, sizeof w); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  BSA* operator->() { return &n; }
  BSA* get() { return &n; }
};

// A heap buffer cleared before it is freed.
struct Buffer {
  uint8_t* data;
  uint32_t size;
  explicit Buffer(uint32_t n) : data(static_cast<uint8_t*>(std::calloc(n ? n : 1, 1))), size(n) {}
  ~Buffer() {
    tv_wipe(data, size);
    std::free(data);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

void SetWord(BSA* r, uint32_t w) {
  r->words[0] = w;
  r->length = w ? 1 : 0;
  r->sign = w ? 1 : 0;
}

// I2OSP: a as exactly `size` big-endian bytes, zero bytes on the left (a must fit). The loops run over
// the record's length, not the value's, so a private result is written in the same time whatever it is.
void ToBytes(const BSA* a, uint8_t* out, uint32_t size) {
  const uint32_t len = a->length < 0 ? 0 : static_cast<uint32_t>(a->length);
  std::memset(out, 0, size);
  for (uint32_t i = 0; i < size && i / 4 < len; ++i) {
    out[size - 1 - i] = static_cast<uint8_t>(a->words[i / 4] >> (8 * (i % 4)));
  }
}

// Constant-time helpers: all-ones masks for true, zero for false.
// Hides a value's origin from the optimiser, so that selects on a mask are not turned into branches.
inline uint32_t Opaque(uint32_t x) {
  __asm__("" : "+r"(x));
  return x;
}
inline uint32_t MaskIsZero(uint32_t x) { return Opaque(0u - (((x | (0u - x)) >> 31) ^ 1u)); }
inline uint32_t MaskEq(uint32_t a, uint32_t b) { return MaskIsZero(a ^ b); }
inline uint32_t Select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

void Sha256(const uint8_t* in, uint32_t len, uint8_t* out) { hash_SHA256(in, len, out, kHashLen); }

void LabelHash(const uint8_t* label, uint32_t label_len, uint8_t* out) {
  static const uint8_t empty = 0;
  Sha256(label != nullptr ? label : &empty, label != nullptr ? label_len : 0, out);
}

// H = SHA-256(eight zero bytes || mHash || salt)
void PssHash(const uint8_t* mhash, const uint8_t* salt, uint8_t* out) {
  uint8_t block[8 + kHashLen + kSaltLen] = {0};
  std::memcpy(block + 8, mhash, kHashLen);
  std::memcpy(block + 8 + kHashLen, salt, kSaltLen);
  Sha256(block, sizeof block, out);
  tv_wipe(block, sizeof block);
}

// x ^= MGF1(seed, len)
uint32_t XorMask(const uint8_t* seed, uint32_t seed_len, uint8_t* x, uint32_t len) {
  Buffer mask(len);
  if (mask.data == nullptr) return kMemory;
  uint32_t rc = RSA_PKCS1_V2_1_MGF(seed, seed_len, mask.data, len);
  if (rc != kOk) return rc;
  for (uint32_t i = 0; i < len; ++i) x[i] ^= mask.data[i];
  return kOk;
}

// The decoded message em[off .. off + len) into out, in time independent of off, len and the outcome:
// em is shifted left by off one bit of off at a time into buf, then every byte a message could occupy
// is written, with out's own byte where the message does not reach or when good is zero. *out_len
// changes only when good is all ones.
void CopyMessage(const uint8_t* em, uint32_t k, uint32_t off, uint32_t len, uint32_t good, uint8_t* buf,
                 uint8_t* out, uint32_t* out_len) {
  std::memcpy(buf, em, k);
  for (uint32_t shift = 1; shift < k; shift <<= 1) {
    const uint32_t take = MaskIsZero((off & shift) ^ shift);
    for (uint32_t i = 0; i < k; ++i) {
      const uint8_t moved = i + shift < k ? buf[i + shift] : 0;
      buf[i] = static_cast<uint8_t>(Select(take, moved, buf[i]));
    }
  }
  const uint32_t longest = k - 2 * kHashLen - 2;
  for (uint32_t i = 0; i < longest; ++i) {
    // i goes through Opaque so that the compiler cannot index by i - len (an address made from len).
    const uint32_t below = static_cast<uint32_t>((static_cast<uint64_t>(Opaque(i)) - len) >> 63);
    const uint32_t inside = Opaque(good & (0u - below));
    out[i] = static_cast<uint8_t>(Select(inside, buf[i], out[i]));
  }
  *out_len = Select(Opaque(good), len, *out_len);
}

void ClearKeys(_RSA_PRIVATE_KEY* priv, _RSA_PUBLIC_KEY* pub) {
  tv_wipe(priv, sizeof *priv);
  tv_wipe(pub, sizeof *pub);
}

void StoreWords(const BSA* a, uint32_t* field, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) field[i] = static_cast<int>(i) < a->length ? a->words[i] : 0;
}

// A prime of `bits` bits with its two top bits set and gcd(p - 1, 65537) = 1.
uint32_t GeneratePrime(int bits, BSA* p) {
  Num low, high, step, pm1, e, g;
  SetWord(low.get(), 1);
  BSA_shl(low.get(), bits - 1, low.get());
  SetWord(high.get(), 1);
  BSA_shl(high.get(), bits - 2, high.get());
  BSA_add(low.get(), high.get(), low.get());
  BSA_UWORD_sub(low.get(), 1, low.get());
  SetWord(high.get(), 1);
  BSA_shl(high.get(), bits, high.get());
  BSA_UWORD_sub(high.get(), 1, high.get());
  SetWord(step.get(), 2);
  SetWord(e.get(), kPublicExponent);
  for (;;) {
    uint32_t rc = BSA_prob_prime_gen(3, low.get(), high.get(), step.get(), p);
    if (rc != kOk) return rc;
    BSA_UWORD_sub(p, 1, pm1.get());
    BSA_gcd(pm1.get(), e.get(), g.get());
    if (g->length == 1 && g->words[0] == 1) return kOk;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

uint32_t RSA_Public_Key_Map(const _RSA_PUBLIC_KEY* key, RSA_PUBLIC_NUMS* nums) {
  if (key->bits != kBits) return kLength;
  std::memcpy(nums->n_words, key->n, kModWords * sizeof(uint32_t));
  nums->n = BSA{1, nums->n_words, static_cast<int32_t>(kModWords)};
  return kOk;
}

uint32_t RSA_Private_Key_Map(const _RSA_PRIVATE_KEY* key, RSA_PRIVATE_NUMS* nums) {
  if (key->bits != kBits) return kLength;
  const uint32_t* fields[6] = {key->n, key->p, key->q, key->dp, key->dq, key->qinv};
  BSA* numbers[6] = {&nums->n, &nums->p, &nums->q, &nums->dp, &nums->dq, &nums->qinv};
  for (int i = 0; i < 6; ++i) {
    uint32_t words = i == 0 ? kModWords : kPrimeWords;
    std::memcpy(nums->words[i], fields[i], words * sizeof(uint32_t));
    *numbers[i] = BSA{1, nums->words[i], static_cast<int32_t>(words)};
  }
  return kOk;
}

uint32_t RSA_PKCS1_V2_1_MGF(const uint8_t* seed, uint32_t seed_len, uint8_t* mask, uint32_t mask_len) {
  if (seed == nullptr || mask == nullptr) return kNullArg;
  sha256_ctx ctx;
  uint8_t counter[4];
  for (uint32_t done = 0, i = 0; done < mask_len; ++i) {
    tv_store_be32(counter, i);
    sha256_init(&ctx);
    sha256_hash(&ctx, seed, seed_len);
    sha256_hash(&ctx, counter, sizeof counter);
    sha256_final(&ctx);
    uint32_t take = mask_len - done < kHashLen ? mask_len - done : kHashLen;
    std::memcpy(mask + done, ctx.buf, take);
    done += take;
  }
  tv_wipe(&ctx, sizeof ctx);
  return kOk;
}

uint32_t RSA_public_exponent(const BSA* n, const BSA* x, BSA* r) {
  Num base, e;
  BSA_copy(x, base.get());
  base->sign = 1;
  if (BSA_nonzero_bits_num(n) != static_cast<int32_t>(kBits)) {  // not a full-size modulus
    SetWord(e.get(), kPublicExponent);
    return BSA_pow_mod(base.get(), e.get(), n, r);
  }
  if (BSA_ucomp(base.get(), n) >= 0) BSA_mod(base.get(), n, base.get());
  bsa_ct::Mont mont;
  Limbs<kModLimbs> nl, xl, acc;
  LoadLimbs(n, nl, kModLimbs);
  LoadLimbs(base.get(), xl, kModLimbs);
  bsa_ct::MontInit(&mont, nl, kModLimbs);
  // x^(2^16) in Montgomery form, then one product with x itself leaves the Montgomery domain.
  bsa_ct::ToMont(mont, acc, xl);
  for (int i = 0; i < 16; ++i) bsa_ct::MontSqr(mont, acc, acc);
  bsa_ct::MontMul(mont, acc, acc, xl);
  StoreLimbs(acc, r);
  return kOk;
}

uint32_t RSA_EME_OAEP_encoding(const uint8_t* msg, uint32_t msg_len, const uint8_t* label, uint32_t label_len,
                               const uint8_t* seed, uint8_t* em, uint32_t k) {
  const uint32_t db_len = k - kHashLen - 1;
  uint8_t* masked_seed = em + 1;
  uint8_t* db = em + 1 + kHashLen;
  em[0] = 0;
  LabelHash(label, label_len, db);
  std::memset(db + kHashLen, 0, db_len - kHashLen - msg_len - 1);
  db[db_len - msg_len - 1] = 0x01;
  if (msg_len != 0) std::memcpy(db + db_len - msg_len, msg, msg_len);
  uint32_t rc = XorMask(seed, kHashLen, db, db_len);
  if (rc != kOk) return rc;
  std::memcpy(masked_seed, seed, kHashLen);
  return XorMask(db, db_len, masked_seed, kHashLen);
}

uint32_t RSA_EME_OAEP_decoding(uint8_t* em, uint32_t k, const uint8_t* label, uint32_t label_len,
                               uint32_t* msg_off, uint32_t* msg_len) {
  const uint32_t db_len = k - kHashLen - 1;
  uint8_t* seed = em + 1;
  uint8_t* db = em + 1 + kHashLen;
  uint32_t rc = XorMask(db, db_len, seed, kHashLen);
  if (rc == kOk) rc = XorMask(seed, kHashLen, db, db_len);
  if (rc != kOk) return rc;
  uint8_t lhash[kHashLen];
  LabelHash(label, label_len, lhash);

  // Every check folds into one mask, so the time taken and the answer reveal only accept or reject.
  uint32_t good = MaskIsZero(em[0]);
  uint32_t diff = 0;
  for (uint32_t i = 0; i < kHashLen; ++i) diff |= static_cast<uint32_t>(db[i] ^ lhash[i]);
  good &= MaskIsZero(diff);
  uint32_t looking = 0xFFFFFFFFu, one_index = 0, invalid = 0;
  for (uint32_t i = kHashLen; i < db_len; ++i) {
    uint32_t is_one = MaskEq(db[i], 1);
    uint32_t is_zero = MaskIsZero(db[i]);
    one_index = Select(looking & is_one, i, one_index);
    invalid |= looking & ~is_one & ~is_zero;
    looking &= ~is_one;
  }
  good &= ~invalid & ~looking;
  tv_wipe(lhash, sizeof lhash);
  // No branch on the outcome: the caller learns it from the result alone.
  *msg_off = Select(good, 1 + kHashLen + one_index + 1, *msg_off);
  *msg_len = Select(good, db_len - one_index - 1, *msg_len);
  return Select(good, kOk, kDecode);
}

uint32_t EMSA_PSS_Encode(const uint8_t* msg, uint32_t msg_len, const uint8_t* salt, uint8_t* em, uint32_t em_len) {
  if (em_len < kHashLen + kSaltLen + 2) return kLength;
  const uint32_t db_len = em_len - kHashLen - 1;
  uint8_t mhash[kHashLen];
  Sha256(msg, msg_len, mhash);
  uint8_t* db = em;
  uint8_t* h = em + db_len;
  PssHash(mhash, salt, h);
  std::memset(db, 0, db_len - kSaltLen - 1);
  db[db_len - kSaltLen - 1] = 0x01;
  std::memcpy(db + db_len - kSaltLen, salt, kSaltLen);
  uint32_t rc = XorMask(h, kHashLen, db, db_len);
  db[0] &= 0x7F;
  em[em_len - 1] = 0xBC;
  tv_wipe(mhash, sizeof mhash);
  return rc;
}

uint32_t EMSA_PSS_Decode(const uint8_t* msg, uint32_t msg_len, const uint8_t* em, uint32_t em_len) {
  if (em_len < kHashLen + kSaltLen + 2) return kVerify;
  const uint32_t db_len = em_len - kHashLen - 1;
  const uint8_t* h = em + db_len;
  Buffer db(db_len);
  if (db.data == nullptr) return kMemory;
  std::memcpy(db.data, em, db_len);
  uint32_t rc = XorMask(h, kHashLen, db.data, db_len);
  if (rc != kOk) return rc;
  db.data[0] &= 0x7F;
  uint8_t mhash[kHashLen], expect[kHashLen];
  Sha256(msg, msg_len, mhash);
  PssHash(mhash, db.data + db_len - kSaltLen, expect);

  uint32_t bad = static_cast<uint32_t>(em[em_len - 1] ^ 0xBC) | (em[0] & 0x80u);
  const uint32_t ps_len = db_len - kSaltLen - 1;
  for (uint32_t i = 0; i < ps_len; ++i) bad |= db.data[i];
  bad |= static_cast<uint32_t>(db.data[ps_len] ^ 0x01);
  for (uint32_t i = 0; i < kHashLen; ++i) bad |= static_cast<uint32_t>(h[i] ^ expect[i]);
  tv_wipe(mhash, sizeof mhash);
  return bad == 0 ? kOk : kVerify;
}

uint32_t RSA_OAEP_encrypt(const _RSA_PUBLIC_KEY* pub, const uint8_t* msg, uint32_t msg_len, const uint8_t* label,
                          uint32_t label_len, uint8_t* out, uint32_t* out_len, int test) {
  if (pub == nullptr || msg == nullptr || out == nullptr || out_len == nullptr) return kNullArg;
  RSA_PUBLIC_NUMS key;
  if (RSA_Public_Key_Map(pub, &key) != kOk) return kLength;
  if (*out_len < (pub->bits + 7) / 8) return kLength;
  const uint32_t k = (BSA_nonzero_bits_num(&key.n) + 7) / 8;
  if (k < 2 * kHashLen + 2 || msg_len > k - 2 * kHashLen - 2) return kTooLong;

  uint8_t seed[kHashLen];
  if (test) {
    std::memcpy(seed, RSA_TEST_RANDOM, sizeof seed);
  } else {
    uint32_t rc = TvGetRamdom(seed, sizeof seed);
    if (rc != kOk) return rc;
  }
  Buffer em(k);
  if (em.data == nullptr) return kMemory;
  uint32_t rc = RSA_EME_OAEP_encoding(msg, msg_len, label, label_len, seed, em.data, k);
  tv_wipe(seed, sizeof seed);
  if (rc != kOk) return rc;
  Num m, c;
  OSTR_to_BSA(em.data, k, m.get());
  RSA_public_exponent(&key.n, m.get(), c.get());
  ToBytes(c.get(), out, k);
  *out_len = k;
  return kOk;
}

uint32_t RSA_OAEP_decrypt(const _RSA_PRIVATE_KEY* priv, const uint8_t* in, uint32_t in_len, const uint8_t* label,
                          uint32_t label_len, uint8_t* out, uint32_t* out_len) {
  if (priv == nullptr || in == nullptr || out == nullptr || out_len == nullptr) return kNullArg;
  RSA_PRIVATE_NUMS key;
  if (RSA_Private_Key_Map(priv, &key) != kOk) return kLength;
  const uint32_t k = (BSA_nonzero_bits_num(&key.n) + 7) / 8;
  uint32_t rc = kOk;
  if (k < 2 * kHashLen + 2 || in_len != k || *out_len < (priv->bits + 7) / 8) rc = kLength;
  if (rc == kOk) {
    Buffer em(k), msg(k);
    if (em.data == nullptr || msg.data == nullptr) {
      rc = kMemory;
    } else {
      Num c, m;
      OSTR_to_BSA(in, in_len, c.get());
      if (BSA_ucomp(c.get(), &key.n) >= 0) {
        rc = kDecode;
      } else {
        rc = BlindedPrivate(&key, c.get(), m.get());
      }
      uint32_t off = 0, len = 0;
      if (rc == kOk) {
        ToBytes(m.get(), em.data, k);
        rc = RSA_EME_OAEP_decoding(em.data, k, label, label_len, &off, &len);
        CopyMessage(em.data, k, off, len, MaskIsZero(rc), msg.data, out, out_len);
      }
    }
  }
  tv_wipe(&key, sizeof key);
  return rc;
}

uint32_t sign_RSASSA(const uint8_t* msg, uint32_t msg_len, uint8_t* sig, uint32_t* sig_len,
                     const _RSA_PRIVATE_KEY* priv, int test) {
  if (msg == nullptr || sig == nullptr || sig_len == nullptr || priv == nullptr) return kNullArg;
  RSA_PRIVATE_NUMS key;
  uint32_t rc = RSA_Private_Key_Map(priv, &key);
  if (rc == kOk) {
    const uint32_t capacity = *sig_len;
    *sig_len = priv->bits / 8;
    if (capacity < *sig_len) rc = kLength;
  }
  uint8_t salt[kSaltLen];
  if (rc == kOk) {
    if (test) {
      std::memcpy(salt, RSA_TEST_RANDOM, sizeof salt);
    } else {
      rc = TvGetRamdom(salt, sizeof salt);
    }
  }
  if (rc == kOk) {
    const uint32_t em_len = kModBytes;  // emBits = 2047 rounds up to the whole modulus length
    Buffer em(em_len);
    if (em.data == nullptr) {
      rc = kMemory;
    } else {
      rc = EMSA_PSS_Encode(msg, msg_len, salt, em.data, em_len);
      Num m, s;
      if (rc == kOk) {
        OSTR_to_BSA(em.data, em_len, m.get());
        rc = BlindedPrivate(&key, m.get(), s.get());
      }
      if (rc == kOk) ToBytes(s.get(), sig, kModBytes);
    }
  }
  tv_wipe(salt, sizeof salt);
  tv_wipe(&key, sizeof key);
  return rc;
}

uint32_t verify_RSASSA(const uint8_t* msg, uint32_t msg_len, const uint8_t* sig, uint32_t sig_len,
                       const _RSA_PUBLIC_KEY* pub) {
  if (msg == nullptr || sig == nullptr || pub == nullptr) return kNullArg;
  RSA_PUBLIC_NUMS key;
  if (RSA_Public_Key_Map(pub, &key) != kOk) return kLength;
  const uint32_t k = (BSA_nonzero_bits_num(&key.n) + 7) / 8;
  if (sig_len != k || sig_len != pub->bits / 8) return kVerify;
  Buffer em(k);
  if (em.data == nullptr) return kMemory;
  Num s, m;
  OSTR_to_BSA(sig, sig_len, s.get());
  if (BSA_ucomp(s.get(), &key.n) >= 0) return kVerify;
  RSA_public_exponent(&key.n, s.get(), m.get());
  ToBytes(m.get(), em.data, k);
  return EMSA_PSS_Decode(msg, msg_len, em.data, k);
}

uint32_t RSA_Key_Gen(uint32_t bits, _RSA_PRIVATE_KEY* priv, _RSA_PUBLIC_KEY* pub) {
  if (priv == nullptr || pub == nullptr) return kNullArg;
  if (bits != kBits) return kLength;
  const int s1 = static_cast<int>(bits + 1) / 2, s2 = static_cast<int>(bits) - s1;
  static const uint8_t kPairwise[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                        0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  for (int attempt = 0; attempt < kKeyGenAttempts; ++attempt) {
    ClearKeys(priv, pub);
    priv->bits = bits;
    pub->bits = bits;
    priv->e[0] = kPublicExponent;
    Num p, q, n, pm1, qm1, phi, e, d, dp, dq, qinv;
    uint32_t rc = GeneratePrime(s1, p.get());
    if (rc == kOk) rc = GeneratePrime(s2, q.get());
    if (rc != kOk) return rc;
    if (BSA_ucomp(q.get(), p.get()) > 0) {
      std::swap(p.n.words, q.n.words);
      std::swap(p.n.length, q.n.length);
    }
    BSA_mul(p.get(), q.get(), n.get());
    BSA_UWORD_sub(p.get(), 1, pm1.get());
    BSA_UWORD_sub(q.get(), 1, qm1.get());
    BSA_mul(pm1.get(), qm1.get(), phi.get());
    SetWord(e.get(), kPublicExponent);
    BSA_mul_inv_mod(e.get(), phi.get(), d.get());
    BSA_mul_inv_mod(q.get(), p.get(), qinv.get());
    BSA_mod(d.get(), pm1.get(), dp.get());
    BSA_mod(d.get(), qm1.get(), dq.get());
    StoreWords(n.get(), priv->n, kModWords);
    StoreWords(p.get(), priv->p, kPrimeWords);
    StoreWords(q.get(), priv->q, kPrimeWords);
    StoreWords(dp.get(), priv->dp, kPrimeWords);
    StoreWords(dq.get(), priv->dq, kPrimeWords);
    StoreWords(qinv.get(), priv->qinv, kPrimeWords);
    StoreWords(n.get(), pub->n, kModWords);
    pub->e[0] = kPublicExponent;

    uint8_t cipher[kModBytes], plain[kModBytes] = {0};
    uint32_t cipher_len = sizeof cipher, plain_len = sizeof plain;
    rc = RSA_OAEP_encrypt(pub, kPairwise, sizeof kPairwise, nullptr, 0, cipher, &cipher_len, 1);
    if (rc == kOk) rc = RSA_OAEP_decrypt(priv, cipher, cipher_len, nullptr, 0, plain, &plain_len);
    const bool passed =
        rc == kOk && plain_len == sizeof kPairwise && std::memcmp(plain, kPairwise, sizeof kPairwise) == 0;
    tv_wipe(plain, sizeof plain);
    if (passed) return kOk;
  }
  ClearKeys(priv, pub);
  return kKeyGen;
}
