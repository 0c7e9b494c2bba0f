// OpenSSL counterparts for the RSA tests: key conversion both ways and the reference operations.
#pragma once

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rsa_u.h"

namespace tvgtest {

using Bytes = std::vector<uint8_t>;
using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

struct KeyPair {
  _RSA_PRIVATE_KEY priv{};
  _RSA_PUBLIC_KEY pub{};
  EVP_PKEY* evp = nullptr;
  KeyPair() = default;
  KeyPair(const KeyPair&) = delete;
  ~KeyPair() { EVP_PKEY_free(evp); }
};

BnPtr WordsToBn(const uint32_t* words, int count);
void BnToWords(const BIGNUM* bn, uint32_t* words, int count);
Bytes BnToBytes(const BIGNUM* bn, int size);
BnPtr HexToBn(const std::string& hex);

// Our private record as an OpenSSL key (d recomputed from p, q and 65537).
EVP_PKEY* ToEvp(const _RSA_PRIVATE_KEY& priv);
// An OpenSSL key as our records, with the primes ordered p > q.
void FromEvp(EVP_PKEY* key, _RSA_PRIVATE_KEY* priv, _RSA_PUBLIC_KEY* pub);
// Records from hexadecimal key parts (n, p, q; the rest derived).
void FromParts(const std::string& n, const std::string& p, const std::string& q, _RSA_PRIVATE_KEY* priv,
               _RSA_PUBLIC_KEY* pub);

bool OpenSslOaepDecrypt(EVP_PKEY* key, const Bytes& ct, const Bytes& label, Bytes* msg);
Bytes OpenSslOaepEncrypt(EVP_PKEY* key, const Bytes& msg, const Bytes& label);
bool OpenSslPssVerify(EVP_PKEY* key, const Bytes& msg, const Bytes& sig);
Bytes OpenSslPssSign(EVP_PKEY* key, const Bytes& msg);
// x^e mod n and x^d mod n without padding, as 256 bytes.
Bytes OpenSslRawPublic(EVP_PKEY* key, const Bytes& x);
Bytes OpenSslRawPrivate(EVP_PKEY* key, const Bytes& x);
std::string Mgf1Reference(const uint8_t* seed, size_t len, size_t out_len);

}  // namespace tvgtest
