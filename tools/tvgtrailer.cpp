// tvgtrailer: appends the crypto module's 572-byte integrity trailer to a file: an RSA-PSS signature
// (SHA-256, MGF1-SHA-256, 32-byte salt) over the file's current bytes, with the public key that checks it.
// The layout is described in docs/formats.md ("Module integrity trailer").
//
//   tvgtrailer --key PRIVATE.pem FILE
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/core_names.h>
#include <openssl/bn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: tvgtrailer --key PRIVATE.pem FILE\n"
    "Appends the module integrity trailer to FILE: an RSA-PSS (SHA-256, 32-byte salt) signature over all of\n"
    "FILE's current bytes made with PRIVATE.pem (RSA, 2048 bits, exponent 65537), and its public key.\n";

constexpr uint8_t kMarker[16] = {'T', 'V', 'C', 'F', '-', 'M', 'O', 'D', 'U', 'L', 'E', '-', 'S', 'I', 'G', '1'};
constexpr size_t kTrailerBytes = 572;

int Fail(const std::string& message) {
  std::fprintf(stderr, "tvgtrailer: %s\n", message.c_str());
  return 1;
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string key_path, file_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key_path = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && file_path.empty()) {
      file_path = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (key_path.empty() || file_path.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::ifstream in(file_path, std::ios::binary);
  if (!in) return Fail("cannot read " + file_path);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (data.size() > 0x7fffffffu) return Fail("file too large");

  FILE* kf = std::fopen(key_path.c_str(), "r");
  if (kf == nullptr) return Fail("cannot read " + key_path);
  EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
  std::fclose(kf);
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key) != 2048) {
    EVP_PKEY_free(key);
    return Fail("the key must be an RSA-2048 private key");
  }
  BIGNUM *n = nullptr, *e = nullptr;
  if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1 || !BN_is_word(e, 65537)) {
    EVP_PKEY_free(key);
    return Fail("the key's public exponent must be 65537");
  }

  std::vector<uint8_t> sig(256);
  size_t sig_len = sig.size();
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  const bool signed_ok =
      EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, 32) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, EVP_sha256()) == 1 &&
      EVP_DigestSign(md, sig.data(), &sig_len, data.data(), data.size()) == 1 && sig_len == 256;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  if (!signed_ok) {
    BN_free(n);
    BN_free(e);
    return Fail("signing failed");
  }

  std::vector<uint8_t> trailer(kMarker, kMarker + sizeof kMarker);
  PutLE32(trailer, uint32_t(data.size()));
  trailer.insert(trailer.end(), sig.begin(), sig.end());
  uint8_t sig_hash[32];
  unsigned hash_len = 0;
  EVP_Digest(sig.data(), sig.size(), sig_hash, &hash_len, EVP_sha256(), nullptr);
  trailer.insert(trailer.end(), sig_hash, sig_hash + 32);
  PutLE32(trailer, 2048);
  PutLE32(trailer, 65537);
  uint8_t modulus[256];  // big-endian
  BN_bn2binpad(n, modulus, sizeof modulus);
  for (int w = 0; w < 64; ++w) {  // least significant word first, each little-endian
    const uint8_t* be = modulus + 256 - 4 * (w + 1);
    PutLE32(trailer, (uint32_t(be[0]) << 24) | (uint32_t(be[1]) << 16) | (uint32_t(be[2]) << 8) | be[3]);
  }
  BN_free(n);
  BN_free(e);
  if (trailer.size() != kTrailerBytes) return Fail("internal error: trailer size");

  std::ofstream out(file_path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(trailer.data()), std::streamsize(trailer.size()));
  out.close();
  if (!out) return Fail("cannot write " + file_path);
  return 0;
}
