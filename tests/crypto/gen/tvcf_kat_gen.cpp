// Computes the expected values of the crypto module's known-answer tests with OpenSSL, independently of
// the module's own algorithms, and prints them as the table file crypto/tv_cu_kat_tables.inc.
//
//   build/bin/tvcf_kat_gen tests/crypto/gen/kat_rsa_test_key.pem > crypto/tv_cu_kat_tables.inc
//
// The inputs (messages, keys, vectors) are fixed here; the RSA test key pair is read from the PEM file
// beside this program. OAEP and PSS are encoded here with the module's fixed test seed/salt (OpenSSL
// cannot be given a fixed seed or salt) and raised to the key's exponents with OpenSSL's numbers; every
// result is then checked with OpenSSL's own OAEP decryption and PSS verification.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReferenceCtrDrbg.h"

namespace {

using Bytes = tvgtest::Bytes;

// Errors go to stderr because stdout carries the generated table. Exit status 1 is the only sign
// of failure for a caller that redirects stdout, since tables printed before the failure stay in
// the output.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "tvcf_kat_gen: %s\n", what);
  std::exit(1);
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

using tvgtest::AppendBE32;
using tvgtest::Concat;
using tvgtest::Xor;

// The buffer starts at the largest size a digest can have and is cut to the length OpenSSL
// reports, so one function serves both SHA-256 and SHA-512.
Bytes Digest(const EVP_MD* md, const Bytes& in) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (EVP_Digest(in.data(), in.size(), out.data(), &len, md, nullptr) != 1) Die("digest");
  out.resize(len);
  return out;
}

Bytes Hmac(const EVP_MD* md, const Bytes& key, const Bytes& in) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (HMAC(md, key.data(), int(key.size()), in.data(), in.size(), out.data(), &len) == nullptr) Die("hmac");
  out.resize(len);
  return out;
}

// Encrypts in one pass with OpenSSL's default PKCS #7 padding left on. The 32 spare bytes leave
// room for the padding block: a 16-byte input yields 32 bytes. An empty iv is passed as null,
// which is how the ECB callers say there is none.
Bytes Cipher(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int len = 0, fin = 0;
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) != 1 ||
      EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), int(in.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) != 1) {
    Die("cipher");
  }
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(len + fin));
  return out;
}

using RefDrbg = tvgtest::CtrDrbg;

// Hashes the seed followed by a 32-bit big-endian counter starting at 0, until enough bytes exist,
// then drops the surplus. For 223 bytes it takes seven SHA-256 digests, 224 bytes, and cuts one.
Bytes Mgf1(const Bytes& seed, size_t len) {
  Bytes out;
  for (uint32_t counter = 0; out.size() < len; ++counter) {
    Bytes c = seed;
    AppendBE32(c, counter);
    const Bytes h = Digest(EVP_sha256(), c);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(len);
  return out;
}

// Writes the number big-endian, left-padded with zeros to exactly len bytes, so a value with
// leading zero bytes still fills its fixed-size table row. A number needing more than len bytes
// ends the program.
Bytes BnBytes(const BIGNUM* bn, size_t len) {
  Bytes out(len);
  if (BN_bn2binpad(bn, out.data(), int(len)) != int(len)) Die("number too large");
  return out;
}

// Computes x^exp mod n for a 2048-bit modulus; the result is padded to 256 bytes. Both encoders
// below produce numbers smaller than n, which the operation needs to be reversible.
Bytes ModExp(const Bytes& x, const BIGNUM* exp, const BIGNUM* n) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* b = BN_bin2bn(x.data(), int(x.size()), nullptr);
  BIGNUM* r = BN_new();
  if (BN_mod_exp(r, b, exp, n, ctx) != 1) Die("modexp");
  Bytes out = BnBytes(r, 256);
  BN_free(b);
  BN_free(r);
  BN_CTX_free(ctx);
  return out;
}

// The module's fixed 32-byte OAEP seed and PSS salt of test mode.
const Bytes kTestRandom = {0x3c, 0x1f, 0x8e, 0x52, 0xa7, 0x06, 0xd9, 0x64, 0x2b, 0xf0, 0x95, 0x4e, 0x17, 0xc8, 0x7a, 0x31,
                           0xe4, 0x5d, 0x0b, 0x9c, 0x68, 0xa3, 0x26, 0xfd, 0x81, 0x4a, 0xbf, 0x13, 0xd6, 0x79, 0x0e, 0xc5};

// The lengths add up to the modulus size: DB is 190 zeros, the 0x01 separator and the 32-byte
// salt, 223 bytes in all; with the 32-byte hash and the 0xbc trailer that makes 256.
Bytes PssEncode(const Bytes& msg) {  // emBits 2047, emLen 256, SHA-256, 32-byte salt
  const Bytes mhash = Digest(EVP_sha256(), msg);
  // The hash covers eight zero bytes, the message digest and the salt, not the message itself.
  const Bytes h = Digest(EVP_sha256(), Concat({Bytes(8, 0), mhash, kTestRandom}));
  Bytes db(256 - 32 - 32 - 2, 0);
  db.push_back(0x01);
  db.insert(db.end(), kTestRandom.begin(), kTestRandom.end());
  Bytes masked = Xor(db, Mgf1(h, db.size()));
  // 256 bytes hold 2048 bits but emBits is 2047, so the top bit is cleared. This keeps the encoded
  // number below 2^2047, and so below any 2048-bit n.
  masked[0] &= 0x7f;
  return Concat({masked, h, Bytes{0xbc}});
}

// The message may have at most 190 bytes, since DB must hold the 32-byte label hash, the 0x01
// separator and the message within 223 bytes. For 16 bytes, the resize extends the hash with zeros
// to 206, then 1 + 16 bytes complete the 223.
Bytes OaepEncode(const Bytes& msg) {  // k 256, SHA-256, empty label
  Bytes db = Digest(EVP_sha256(), Bytes());
  db.resize(256 - 32 - 1 - msg.size() - 1, 0);
  db.push_back(0x01);
  db.insert(db.end(), msg.begin(), msg.end());
  const Bytes masked_db = Xor(db, Mgf1(kTestRandom, db.size()));
  // The seed mask is derived from the already masked DB, so this step has to follow the previous
  // one; decryption undoes them in reverse order.
  const Bytes masked_seed = Xor(kTestRandom, Mgf1(masked_db, 32));
  return Concat({Bytes{0x00}, masked_seed, masked_db});
}

// OpenSSL hashes msg itself here, so the check covers the digest step of PssEncode too. The salt
// length has to equal the size of kTestRandom. pctx belongs to md and is released with it.
void CheckPss(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) != 1 ||
      EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) != 1) {
    Die("OpenSSL rejects the PSS signature");
  }
  EVP_MD_CTX_free(md);
}

// Both digests are set explicitly because OpenSSL's OAEP default is SHA-1. No label is set,
// matching the empty label in OaepEncode. len goes in as the buffer's capacity and comes back as
// the plaintext length.
void CheckOaep(EVP_PKEY* key, const Bytes& msg, const Bytes& ct) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(256);
  size_t len = out.size();
  if (EVP_PKEY_decrypt_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1 ||
      EVP_PKEY_decrypt(ctx, out.data(), &len, ct.data(), ct.size()) != 1) {
    Die("OpenSSL cannot decrypt the OAEP ciphertext");
  }
  out.resize(len);
  if (out != msg) Die("OAEP round trip differs");
  EVP_PKEY_CTX_free(ctx);
}

// Starting from a null pointer makes OpenSSL allocate the number, so the caller owns it; main
// frees them all at its end.
BIGNUM* Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) Die(name);
  return bn;
}

// A single row is printed as a flat initializer, several rows as nested braces. The dimensions in
// decl are plain text and are not compared with the rows, so change both together.
void Print(const char* decl, const std::vector<Bytes>& rows) {
  std::printf("TVCF_KAT_TABLE uint8_t %s = {\n", decl);
  for (const Bytes& row : rows) {
    if (rows.size() > 1) std::printf("    {\n");
    for (size_t i = 0; i < row.size(); ++i) {
      if (i % 16 == 0) std::printf(rows.size() > 1 ? "        " : "    ");
      std::printf("0x%02x,%s", row[i], (i % 16 == 15 || i + 1 == row.size()) ? "\n" : " ");
    }
    if (rows.size() > 1) std::printf("    },\n");
  }
  std::printf("};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Die("usage: tvcf_kat_gen <RSA test key PEM>");

  std::printf(
      "// Known-answer test data of the crypto module's self-tests. Generated by tests/crypto/gen/tvcf_kat_gen\n"
      "// (expected values computed with OpenSSL); regenerate rather than edit.\n\n");

  // Hashes: the FIPS 180-2 example messages.
  const std::string sha256_msgs[2] = {"abc", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"};
  const std::string sha512_msgs[2] = {
      "abc",
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
      "qrstu"};
  // "abc" fits in one hash block. The second messages force a second block for padding: 56 + 1 + 8
  // = 65 bytes against 64 for SHA-256, and 112 + 1 + 16 = 129 against 128 for SHA-512.
  Print("kKatSha256Digest[2][32]",
        {Digest(EVP_sha256(), FromText(sha256_msgs[0])), Digest(EVP_sha256(), FromText(sha256_msgs[1]))});
  Print("kKatSha512Digest[2][64]",
        {Digest(EVP_sha512(), FromText(sha512_msgs[0])), Digest(EVP_sha512(), FromText(sha512_msgs[1]))});

  // HMAC: RFC 4231 test cases 1 and 7.
  const Bytes hmac_keys[2] = {Bytes(20, 0x0b), Bytes(131, 0xaa)};
  const Bytes hmac_msgs[2] = {
      FromText("Hi There"),
      FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
               "to be hashed before being used by the HMAC algorithm.")};
  // The 131-byte key is longer than both the 64-byte SHA-256 block and the 128-byte SHA-512 block,
  // so the same pair exercises key hashing in both HMACs.
  Print("kKatHmacSha256[2][32]",
        {Hmac(EVP_sha256(), hmac_keys[0], hmac_msgs[0]), Hmac(EVP_sha256(), hmac_keys[1], hmac_msgs[1])});
  Print("kKatHmacSha512[2][64]",
        {Hmac(EVP_sha512(), hmac_keys[0], hmac_msgs[0]), Hmac(EVP_sha512(), hmac_keys[1], hmac_msgs[1])});

  // ARIA: one 32-byte key whose first 16, 24 and 32 bytes serve the three key sizes, in ECB then CBC.
  Bytes aria_key(32), aria_iv(16);
  // The cast wraps modulo 256: for i = 3, 0x111 + 0x17 = 0x128 is stored as 0x28.
  for (int i = 0; i < 32; ++i) aria_key[size_t(i)] = uint8_t(0x5b * i + 0x17);
  for (int i = 0; i < 16; ++i) aria_iv[size_t(i)] = uint8_t(0xf1 - 0x0d * i);
  std::vector<Bytes> aria_plain, aria_cipher;
  const EVP_CIPHER* ciphers[6] = {EVP_aria_128_ecb(), EVP_aria_192_ecb(), EVP_aria_256_ecb(),
                                  EVP_aria_128_cbc(), EVP_aria_192_cbc(), EVP_aria_256_cbc()};
  // v % 3 selects the key size and v < 3 the mode, in the order of ciphers: v = 4 takes 16 + 8 =
  // 24 key bytes and CBC.
  for (int v = 0; v < 6; ++v) {
    Bytes plain(16);
    for (int i = 0; i < 16; ++i) plain[size_t(i)] = uint8_t(0x11 * i + 0x29 * v + 3);
    const Bytes key(aria_key.begin(), aria_key.begin() + 16 + 8 * (v % 3));
    const Bytes ct = Cipher(ciphers[v], key, v < 3 ? Bytes() : aria_iv, plain);  // PKCS #7 padded: 32 bytes
    if (ct.size() != 32) Die("ARIA padding");
    aria_plain.push_back(plain);
    // Only the first block is kept; the second encrypts nothing but padding, and the table has one
    // block per case.
    aria_cipher.push_back(Bytes(ct.begin(), ct.begin() + 16));
  }
  Print("kKatAriaKey[32]", {aria_key});
  Print("kKatAriaIv[16]", {aria_iv});
  Print("kKatAriaPlain[6][16]", aria_plain);
  Print("kKatAriaCipher[6][16]", aria_cipher);

  // CTR_DRBG: instantiate, generate 16, reseed, generate 16 (the second output is the expected value).
  std::vector<Bytes> d_entropy, d_nonce, d_pers, d_reseed, d_out;
  for (int v = 0; v < 2; ++v) {
    Bytes e(16), n(8), p(16), r(16);
    for (int i = 0; i < 16; ++i) {
      e[size_t(i)] = uint8_t(0x3d * i + 0x61 * v + 0x05);
      p[size_t(i)] = uint8_t(0xc7 ^ (0x13 * i + v));
      r[size_t(i)] = uint8_t(0x9e + 0x2f * i + 0x71 * v);
    }
    for (int i = 0; i < 8; ++i) n[size_t(i)] = uint8_t(0x20 + 0x45 * i + 0x0b * v);
    RefDrbg drbg;
    drbg.Instantiate(e, n, p);
    // The output is dropped, but the call must stay: generating advances the state that the reseed
    // and the second output build on.
    drbg.Generate(16);
    drbg.Reseed(r);
    d_entropy.push_back(e);
    d_nonce.push_back(n);
    d_pers.push_back(p);
    d_reseed.push_back(r);
    d_out.push_back(drbg.Generate(16));
  }
  Print("kKatDrbgEntropy[2][16]", d_entropy);
  Print("kKatDrbgNonce[2][8]", d_nonce);
  Print("kKatDrbgPersonalisation[2][16]", d_pers);
  Print("kKatDrbgReseedEntropy[2][16]", d_reseed);
  Print("kKatDrbgOutput[2][16]", d_out);

  // RSA: the test key pair, p the larger prime.
  FILE* f = std::fopen(argv[1], "r");
  if (f == nullptr) Die("cannot open the key file");
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (key == nullptr || EVP_PKEY_get_bits(key) != 2048) Die("not an RSA-2048 private key");
  BIGNUM* n = Param(key, OSSL_PKEY_PARAM_RSA_N);
  BIGNUM* e = Param(key, OSSL_PKEY_PARAM_RSA_E);
  BIGNUM* d = Param(key, OSSL_PKEY_PARAM_RSA_D);
  BIGNUM* p = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
  BIGNUM* q = Param(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
  // No table is printed for e; the RSA checks in ct_check.cpp fill in 65537 themselves, so another
  // exponent would not match them.
  if (!BN_is_word(e, 65537)) Die("the exponent must be 65537");
  // The swap must come before the CRT values are derived. They are computed here rather than read
  // from the PEM file, whose own values follow the file's order of the primes.
  if (BN_cmp(p, q) < 0) std::swap(p, q);
  BN_CTX* ctx = BN_CTX_new();
  // The primes are duplicated because BN_sub_word changes its argument in place, while p and q are
  // still needed as modulus and table data.
  BIGNUM *dp = BN_new(), *dq = BN_new(), *qinv = BN_new(), *pm1 = BN_dup(p), *qm1 = BN_dup(q);
  BN_sub_word(pm1, 1);
  BN_sub_word(qm1, 1);
  // dp = d mod (p-1), dq = d mod (q-1) and qinv = q^-1 mod p, all for the order with p larger.
  if (BN_mod(dp, d, pm1, ctx) != 1 || BN_mod(dq, d, qm1, ctx) != 1 || BN_mod_inverse(qinv, q, p, ctx) == nullptr) {
    Die("CRT values");
  }
  Print("kKatRsaN[256]", {BnBytes(n, 256)});
  Print("kKatRsaP[128]", {BnBytes(p, 128)});
  Print("kKatRsaQ[128]", {BnBytes(q, 128)});
  Print("kKatRsaDp[128]", {BnBytes(dp, 128)});
  Print("kKatRsaDq[128]", {BnBytes(dq, 128)});
  Print("kKatRsaQinv[128]", {BnBytes(qinv, 128)});

  Bytes msgs[2] = {Bytes(16), Bytes(16)};
  for (int i = 0; i < 16; ++i) {
    // The first message runs 00, 11, ... ff and the second is its complement, ff down to 00.
    msgs[0][size_t(i)] = uint8_t(0x11 * i);
    msgs[1][size_t(i)] = uint8_t(0xff - 0x11 * i);
  }
  Print("kKatRsaMessage[2][16]", {msgs[0], msgs[1]});
  std::vector<Bytes> sigs, cts;
  for (const Bytes& m : msgs) {
    // Signing uses the private exponent d and encryption the public e. Each result is checked
    // before it is stored, so neither RSA result table is printed unless OpenSSL accepted both of
    // its rows.
    const Bytes sig = ModExp(PssEncode(m), d, n);
    CheckPss(key, m, sig);
    sigs.push_back(sig);
    const Bytes ct = ModExp(OaepEncode(m), e, n);
    CheckOaep(key, m, ct);
    cts.push_back(ct);
  }
  Print("kKatRsaPssSignature[2][256]", sigs);
  Print("kKatRsaOaepCiphertext[2][256]", cts);

  // The private values are zeroed as they are freed. p and q may have been swapped, but each
  // number still appears once in the list.
  for (BIGNUM* bn : {n, e, d, p, q, dp, dq, qinv, pm1, qm1}) BN_clear_free(bn);
  BN_CTX_free(ctx);
  EVP_PKEY_free(key);
  return 0;
}
