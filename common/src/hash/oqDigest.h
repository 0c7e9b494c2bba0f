// The library's own MD5, SHA-1 and SHA-256 (incremental contexts). Internal to the common library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oq {
namespace cmn {
namespace digest {

struct Md5Context {
  uint32_t state[4];
  uint32_t bits[2];  // message length in bits, low half first
  uint8_t buffer[64];
  uint8_t digest[16];
};

struct Sha1Context {
  uint32_t state[5];
  uint32_t length[2];  // message length in bytes, low half first
  uint8_t buffer[64];
  uint8_t digest[20];
};

struct Sha256Context {
  uint32_t state[8];
  uint32_t length[2];  // message length in bytes, low half first
  uint8_t buffer[64];
  uint8_t digest[32];
};

// seed 0 gives the standard initial values; any other seed a seeded variant.
void Md5Init(Md5Context& ctx, uint32_t seed);
void Md5Update(Md5Context& ctx, const uint8_t* data, size_t len);
void Md5Final(Md5Context& ctx);

void Sha1Init(Sha1Context& ctx);
void Sha1Update(Sha1Context& ctx, const uint8_t* data, size_t len);
void Sha1Final(Sha1Context& ctx);

void Sha256Init(Sha256Context& ctx);
void Sha256Update(Sha256Context& ctx, const uint8_t* data, size_t len);
void Sha256Final(Sha256Context& ctx);

// SHA-256 block functions: the dispatching one uses the CPU's SHA instructions when present.
void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
bool Sha256HasCpuSupport();

}  // namespace digest
}  // namespace cmn
}  // namespace oq
