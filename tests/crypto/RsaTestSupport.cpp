#include "RsaTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "support/TestSupport.h"

namespace tvgtest {

namespace {

BN_CTX* Ctx() {
  static BN_CTX* ctx = BN_CTX_new();
  return ctx;
}

BnPtr NewBn() { return BnPtr(BN_new(), &BN_free); }

using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

CtxPtr KeyCtx(EVP_PKEY* key) { return CtxPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), &EVP_PKEY_CTX_free); }

bool SetOaep(EVP_PKEY_CTX* ctx, const Bytes& label) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) != 1) return false;
  if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1) return false;
  if (!label.empty()) {
    unsigned char* copy = static_cast<unsigned char*>(OPENSSL_memdup(label.data(), label.size()));
    if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size())) != 1) return false;
  }
  return true;
}

bool SetPss(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

}  // namespace

BnPtr WordsToBn(const uint32_t* words, int count) {
  Bytes bytes(4 * count);
  for (int i = 0; i < count; ++i) {
    uint32_t w = words[count - 1 - i];
    for (int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(w >> (24 - 8 * j));
  }
  return BnPtr(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), &BN_free);
}

void BnToWords(const BIGNUM* bn, uint32_t* words, int count) {
  Bytes bytes = BnToBytes(bn, 4 * count);
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = &bytes[4 * (count - 1 - i)];
    words[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
}

Bytes BnToBytes(const BIGNUM* bn, int size) {
  Bytes out(size);
  EXPECT_EQ(BN_bn2binpad(bn, out.data(), size), size);
  return out;
}

BnPtr HexToBn(const std::string& hex) {
  BIGNUM* raw = nullptr;
  if (hex.empty()) return NewBn();
  BN_hex2bn(&raw, hex.c_str());
  return BnPtr(raw, &BN_free);
}

EVP_PKEY* ToEvp(const _RSA_PRIVATE_KEY& priv) {
  BnPtr n = WordsToBn(priv.n, 64), p = WordsToBn(priv.p, 32), q = WordsToBn(priv.q, 32);
  BnPtr dp = WordsToBn(priv.dp, 32), dq = WordsToBn(priv.dq, 32), qinv = WordsToBn(priv.qinv, 32);
  BnPtr e = NewBn(), d = NewBn(), phi = NewBn(), p1 = NewBn(), q1 = NewBn();
  BN_set_word(e.get(), 65537);
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), Ctx());
  BN_mod_inverse(d.get(), e.get(), phi.get(), Ctx());
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

void FromParts(const std::string& n_hex, const std::string& p_hex, const std::string& q_hex, _RSA_PRIVATE_KEY* priv,
               _RSA_PUBLIC_KEY* pub) {
  BnPtr n = HexToBn(n_hex), p = HexToBn(p_hex), q = HexToBn(q_hex);
  if (BN_cmp(p.get(), q.get()) < 0) std::swap(p, q);
  BnPtr e = NewBn(), d = NewBn(), phi = NewBn(), p1 = NewBn(), q1 = NewBn(), dp = NewBn(), dq = NewBn(),
        qinv = NewBn();
  BN_set_word(e.get(), 65537);
  BN_sub(p1.get(), p.get(), BN_value_one());
  BN_sub(q1.get(), q.get(), BN_value_one());
  BN_mul(phi.get(), p1.get(), q1.get(), Ctx());
  BN_mod_inverse(d.get(), e.get(), phi.get(), Ctx());
  BN_nnmod(dp.get(), d.get(), p1.get(), Ctx());
  BN_nnmod(dq.get(), d.get(), q1.get(), Ctx());
  BN_mod_inverse(qinv.get(), q.get(), p.get(), Ctx());
  *priv = _RSA_PRIVATE_KEY{};
  *pub = _RSA_PUBLIC_KEY{};
  priv->bits = pub->bits = 2048;
  priv->e[0] = pub->e[0] = 65537;
  BnToWords(n.get(), priv->n, 64);
  BnToWords(n.get(), pub->n, 64);
  BnToWords(p.get(), priv->p, 32);
  BnToWords(q.get(), priv->q, 32);
  BnToWords(dp.get(), priv->dp, 32);
  BnToWords(dq.get(), priv->dq, 32);
  BnToWords(qinv.get(), priv->qinv, 32);
}

void FromEvp(EVP_PKEY* key, _RSA_PRIVATE_KEY* priv, _RSA_PUBLIC_KEY* pub) {
  BIGNUM *n = nullptr, *p = nullptr, *q = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1, &p);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2, &q);
  char *nh = BN_bn2hex(n), *ph = BN_bn2hex(p), *qh = BN_bn2hex(q);
  FromParts(nh, ph, qh, priv, pub);
  OPENSSL_free(nh);
  OPENSSL_free(ph);
  OPENSSL_free(qh);
  BN_free(n);
  BN_free(p);
  BN_free(q);
}

bool OpenSslOaepDecrypt(EVP_PKEY* key, const Bytes& ct, const Bytes& label, Bytes* msg) {
  CtxPtr ctx = KeyCtx(key);
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || !SetOaep(ctx.get(), label)) return false;
  size_t len = 512;
  msg->assign(len, 0);
  if (EVP_PKEY_decrypt(ctx.get(), msg->data(), &len, ct.data(), ct.size()) != 1) return false;
  msg->resize(len);
  return true;
}

Bytes OpenSslOaepEncrypt(EVP_PKEY* key, const Bytes& msg, const Bytes& label) {
  CtxPtr ctx = KeyCtx(key);
  Bytes out(512);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_TRUE(SetOaep(ctx.get(), label));
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()), 1);
  out.resize(len);
  return out;
}

bool OpenSslPssVerify(EVP_PKEY* key, const Bytes& msg, const Bytes& sig) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 && SetPss(pctx) &&
            EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

Bytes OpenSslPssSign(EVP_PKEY* key, const Bytes& msg) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig(512);
  size_t len = sig.size();
  EXPECT_EQ(EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key), 1);
  EXPECT_TRUE(SetPss(pctx));
  EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()), 1);
  sig.resize(len);
  EVP_MD_CTX_free(md);
  return sig;
}

Bytes OpenSslRawPublic(EVP_PKEY* key, const Bytes& x) {
  CtxPtr ctx = KeyCtx(key);
  Bytes out(256);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &len, x.data(), x.size()), 1);
  return out;
}

Bytes OpenSslRawPrivate(EVP_PKEY* key, const Bytes& x) {
  CtxPtr ctx = KeyCtx(key);
  Bytes out(256);
  size_t len = out.size();
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), out.data(), &len, x.data(), x.size()), 1);
  return out;
}

std::string Mgf1Reference(const uint8_t* seed, size_t len, size_t out_len) {
  std::string out;
  for (uint32_t counter = 0; out.size() < out_len; ++counter) {
    Bytes block(seed, seed + len);
    for (int i = 3; i >= 0; --i) block.push_back(static_cast<uint8_t>(counter >> (8 * i)));
    unsigned char digest[32];
    unsigned int digest_len = 0;
    EXPECT_EQ(EVP_Digest(block.data(), block.size(), digest, &digest_len, EVP_sha256(), nullptr), 1);
    out.append(reinterpret_cast<char*>(digest), digest_len);
  }
  out.resize(out_len);
  return tvgtest::ToHex(out);
}

}  // namespace tvgtest
