// Unsealing arbitrary bytes: the module's ARIA-256-CBC decryption and padding removal with the
// build's sealing key, against OpenSSL's ARIA-256-CBC over the same bytes.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "aria_u.h"
#include "tvg/tvgSettings.h"

namespace {

// OpenSSL's decryption without padding removal; false when it fails.
bool OpenSslDecrypt(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out.assign(size + 16, 0);
  int written = 0, last = 0;
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aria_256_cbc(), nullptr, tvg::settings::kSealKey,
                                     tvg::settings::kSealIv) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &written, in, static_cast<int>(size)) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + written, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(written + last) : 0);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return -1;
  _tag_sk_key_buffer key{};
  key.key_len = sizeof(tvg::settings::kSealKey);
  std::memcpy(key.key, tvg::settings::kSealKey, sizeof(tvg::settings::kSealKey));
  std::memcpy(key.iv, tvg::settings::kSealIv, sizeof(tvg::settings::kSealIv));
  std::vector<uint8_t> out(size + 16, 0xA5);
  uint32_t outLen = static_cast<uint32_t>(out.size());
  const uint32_t result = Decrypt(&key, ARIA_OP_CBC, data, static_cast<uint32_t>(size), out.data(), &outLen);

  std::vector<uint8_t> plain;
  const bool whole = size != 0 && size % 16 == 0 && OpenSslDecrypt(data, size, plain);
  if (!whole) {
    FUZZ_CHECK(result != 0);
    return 0;
  }
  // The module examines the last padding byte alone: 1 to 16 is accepted and that many bytes go.
  const uint8_t pad = plain.back();
  if (pad == 0 || pad > 16) {
    FUZZ_CHECK(result == 4354);
    return 0;
  }
  FUZZ_CHECK(result == 0);
  FUZZ_CHECK(outLen == plain.size() - pad);
  FUZZ_CHECK(std::memcmp(out.data(), plain.data(), outLen) == 0);
  return 0;
}
