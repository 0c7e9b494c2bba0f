// Temporary random source for the crypto tests until the module's generator unit is merged: the
// arithmetic and RSA units draw their bytes through TvGetRamdom.
#include <openssl/rand.h>

#include <cstdint>

#if !__has_include("ctr_drbg_u.h")
uint32_t TvGetRamdom(uint8_t* out, uint32_t len) {
  if (out == nullptr) return 2;
  if (len == 0) return 3;
  return RAND_bytes(out, static_cast<int>(len)) == 1 ? 0 : 1;
}
#endif
