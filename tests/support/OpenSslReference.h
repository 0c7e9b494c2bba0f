// OpenSSL as the independent reference the tests hold our code against: SHA-2 digests, ARIA in ECB
// and CBC for every key size, the sealed-file cipher (ARIA-256-CBC with PKCS #7 padding), and Ed25519
// signatures on documents.
#pragma once

#include <string>

#include <openssl/evp.h>

namespace tvgtest {

// The digest of bytes by md (EVP_sha256(), EVP_sha512(), ...).
std::string OpenSslDigest(const EVP_MD* md, const std::string& bytes);
// Lowercase hexadecimal SHA-256 of bytes.
std::string Sha256Hex(const std::string& bytes);
// Lowercase hexadecimal SHA-256 of a file's content; "" when the file cannot be opened.
std::string FileSha256Hex(const std::string& path);

// ARIA by OpenSSL with a 16, 24 or 32 byte key: ECB when iv is empty, else CBC from iv (16 bytes);
// PKCS #7 padding, or none. False when OpenSSL refuses, a wrong padding on decryption included.
bool OpenSslAria(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
                 std::string& out, bool padding = true);

// The sealed form of plain under key and iv: ARIA-256-CBC with PKCS #7 padding. Fails the calling
// test when OpenSSL refuses.
std::string SealWith(const std::string& key, const std::string& iv, const std::string& plain);
// The plaintext of sealed bytes under key and iv; false when they do not unseal.
bool UnsealWith(const std::string& key, const std::string& iv, const std::string& sealed, std::string& plain);

// The raw Ed25519 signature (64 bytes) over bytes by the PEM private key in the file at keyPath. Fails
// the calling test when OpenSSL refuses.
std::string OpenSslEd25519Sign(const std::string& keyPath, const std::string& bytes);
// The SHA-256 (32 raw bytes) of the raw public key of the PEM Ed25519 private key in the file at keyPath.
std::string OpenSslEd25519KeyId(const std::string& keyPath);
// The raw 32-byte public key of the PEM Ed25519 private key in the file at keyPath.
std::string OpenSslEd25519PublicKey(const std::string& keyPath);

}  // namespace tvgtest
