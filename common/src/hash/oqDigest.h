// MD5, SHA-1 and SHA-256 as incremental computations, through OpenSSL's EVP interface. Internal to the
// common library: this header names nothing of OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oq {
namespace cmn {
namespace digest {

enum class Algorithm { kMd5, kSha1, kSha256 };

// Length of the algorithm's digest in bytes: 16, 20 or 32.
size_t SizeOf(Algorithm algorithm);

// One computation at a time: Init (again for each message), Update any number of times, Final. The
// OpenSSL context is made at the first Init and reused by the later ones. An operation returns false
// when OpenSSL fails or when it comes out of order (Update, Final or Peek before Init or after Final);
// nothing throws. Not copyable; one thread at a time.
class Context {
 public:
  explicit Context(Algorithm algorithm);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // seed is for MD5 alone: 0 gives the standard initial values, another seed raises each of the four
  // by seed times its own multiplier (3, 5, 7, 11, modulo 2^32), a seeded variant. Other algorithms
  // refuse a seed.
  bool Init(uint32_t seed = 0);
  bool Update(const uint8_t* data, size_t len);
  // Writes SizeOf(algorithm) bytes and ends the computation.
  bool Final(uint8_t* out);
  // Writes the digest of the bytes given since Init; the computation goes on untouched.
  bool Peek(uint8_t* out);

 private:
  struct State;
  const Algorithm m_algorithm;
  std::unique_ptr<State> m_state;
};

}  // namespace digest
}  // namespace cmn
}  // namespace oq
