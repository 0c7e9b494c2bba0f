// An independent CTR_DRBG for expected values: NIST SP 800-90A (10.2.1 with the derivation function of
// 10.3.2), ARIA-128 from OpenSSL, the whole V as counter. Used by the generator tests and by the program
// that computes the module's known-answer tables.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace tvgtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes Xor(Bytes a, const Bytes& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
  return a;
}

inline void AppendBE32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

class CtrDrbg {
 public:
  void Instantiate(const Bytes& entropy, const Bytes& nonce, const Bytes& pers) {
    const Bytes seed = Df(Concat({entropy, nonce, pers}));
    key_.assign(16, 0);
    v_.assign(16, 0);
    Update(seed);
  }
  void Reseed(const Bytes& entropy, const Bytes& additional = {}) { Update(Df(Concat({entropy, additional}))); }
  Bytes Generate(size_t n, const Bytes& additional = {}) {
    Bytes add(32, 0);
    if (!additional.empty()) {
      add = Df(additional);
      Update(add);
    }
    Bytes out;
    while (out.size() < n) {
      Increment();
      const Bytes block = Encrypt(key_, v_);
      out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(n);
    Update(add);
    return out;
  }

 private:
  static Bytes Encrypt(const Bytes& key, const Bytes& block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(32);
    int len = 0;
    const bool ok = ctx != nullptr && EVP_EncryptInit_ex(ctx, EVP_aria_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), 16) == 1 && len == 16;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) std::abort();  // a reference that cannot compute must not produce expected values
    out.resize(16);
    return out;
  }
  static Bytes Bcc(const Bytes& key, const Bytes& data) {
    Bytes chain(16, 0);
    for (size_t i = 0; i < data.size(); i += 16) {
      chain = Encrypt(key, Xor(chain, Bytes(data.begin() + i, data.begin() + i + 16)));
    }
    return chain;
  }
  static Bytes Df(const Bytes& input) {
    Bytes s;
    AppendBE32(s, uint32_t(input.size()));
    AppendBE32(s, 32);
    s.insert(s.end(), input.begin(), input.end());
    s.push_back(0x80);
    while (s.size() % 16 != 0) s.push_back(0);
    Bytes k(16);
    for (int i = 0; i < 16; ++i) k[i] = uint8_t(i);
    Bytes temp;
    for (uint32_t i = 0; temp.size() < 32; ++i) {
      Bytes iv;
      AppendBE32(iv, i);
      iv.resize(16, 0);
      const Bytes chain = Bcc(k, Concat({iv, s}));
      temp.insert(temp.end(), chain.begin(), chain.end());
    }
    const Bytes key(temp.begin(), temp.begin() + 16);
    Bytes x(temp.begin() + 16, temp.begin() + 32);
    Bytes out;
    while (out.size() < 32) {
      x = Encrypt(key, x);
      out.insert(out.end(), x.begin(), x.end());
    }
    return out;
  }
  void Increment() {
    for (int i = 15; i >= 0 && ++v_[i] == 0; --i) {
    }
  }
  void Update(const Bytes& provided) {
    Bytes temp;
    for (int i = 0; i < 2; ++i) {
      Increment();
      const Bytes block = Encrypt(key_, v_);
      temp.insert(temp.end(), block.begin(), block.end());
    }
    temp = Xor(temp, provided);
    key_.assign(temp.begin(), temp.begin() + 16);
    v_.assign(temp.begin() + 16, temp.end());
  }

  Bytes key_ = Bytes(16, 0), v_ = Bytes(16, 0);
};

}  // namespace tvgtest
