// ARIA unit, on each implementation path (portable, GFNI, AES-NI, AES-NI with VAES): the substitution
// layers against the standard's S-box tables, the block function against RFC 5794, CBC against
// Wycheproof, both modes against OpenSSL for every key size and lengths around block boundaries, and
// the padding rule; then the paths against each other on random inputs. Then, on the default path, the
// argument errors and KeyGen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CpuFlags.h"
#include "aria_u.h"
#include "ctr_drbg_u_internal.h"
#include "VectorFile.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "tv_cpu.h"

namespace {

using aria_u_detail::AriaPath;
using Bytes = std::vector<uint8_t>;

// SB1, SB2, SB3, SB4 as RFC 5794 lists them; the implementation computes them instead.
const uint8_t kSBox[4][256] = {
    {
        0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
        0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
        0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
        0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
        0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
        0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
        0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
        0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
        0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
        0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
        0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
        0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
        0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
        0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
        0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
        0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
    },
    {
        0xe2, 0x4e, 0x54, 0xfc, 0x94, 0xc2, 0x4a, 0xcc, 0x62, 0x0d, 0x6a, 0x46, 0x3c, 0x4d, 0x8b, 0xd1,
        0x5e, 0xfa, 0x64, 0xcb, 0xb4, 0x97, 0xbe, 0x2b, 0xbc, 0x77, 0x2e, 0x03, 0xd3, 0x19, 0x59, 0xc1,
        0x1d, 0x06, 0x41, 0x6b, 0x55, 0xf0, 0x99, 0x69, 0xea, 0x9c, 0x18, 0xae, 0x63, 0xdf, 0xe7, 0xbb,
        0x00, 0x73, 0x66, 0xfb, 0x96, 0x4c, 0x85, 0xe4, 0x3a, 0x09, 0x45, 0xaa, 0x0f, 0xee, 0x10, 0xeb,
        0x2d, 0x7f, 0xf4, 0x29, 0xac, 0xcf, 0xad, 0x91, 0x8d, 0x78, 0xc8, 0x95, 0xf9, 0x2f, 0xce, 0xcd,
        0x08, 0x7a, 0x88, 0x38, 0x5c, 0x83, 0x2a, 0x28, 0x47, 0xdb, 0xb8, 0xc7, 0x93, 0xa4, 0x12, 0x53,
        0xff, 0x87, 0x0e, 0x31, 0x36, 0x21, 0x58, 0x48, 0x01, 0x8e, 0x37, 0x74, 0x32, 0xca, 0xe9, 0xb1,
        0xb7, 0xab, 0x0c, 0xd7, 0xc4, 0x56, 0x42, 0x26, 0x07, 0x98, 0x60, 0xd9, 0xb6, 0xb9, 0x11, 0x40,
        0xec, 0x20, 0x8c, 0xbd, 0xa0, 0xc9, 0x84, 0x04, 0x49, 0x23, 0xf1, 0x4f, 0x50, 0x1f, 0x13, 0xdc,
        0xd8, 0xc0, 0x9e, 0x57, 0xe3, 0xc3, 0x7b, 0x65, 0x3b, 0x02, 0x8f, 0x3e, 0xe8, 0x25, 0x92, 0xe5,
        0x15, 0xdd, 0xfd, 0x17, 0xa9, 0xbf, 0xd4, 0x9a, 0x7e, 0xc5, 0x39, 0x67, 0xfe, 0x76, 0x9d, 0x43,
        0xa7, 0xe1, 0xd0, 0xf5, 0x68, 0xf2, 0x1b, 0x34, 0x70, 0x05, 0xa3, 0x8a, 0xd5, 0x79, 0x86, 0xa8,
        0x30, 0xc6, 0x51, 0x4b, 0x1e, 0xa6, 0x27, 0xf6, 0x35, 0xd2, 0x6e, 0x24, 0x16, 0x82, 0x5f, 0xda,
        0xe6, 0x75, 0xa2, 0xef, 0x2c, 0xb2, 0x1c, 0x9f, 0x5d, 0x6f, 0x80, 0x0a, 0x72, 0x44, 0x9b, 0x6c,
        0x90, 0x0b, 0x5b, 0x33, 0x7d, 0x5a, 0x52, 0xf3, 0x61, 0xa1, 0xf7, 0xb0, 0xd6, 0x3f, 0x7c, 0x6d,
        0xed, 0x14, 0xe0, 0xa5, 0x3d, 0x22, 0xb3, 0xf8, 0x89, 0xde, 0x71, 0x1a, 0xaf, 0xba, 0xb5, 0x81,
    },
    {
        0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
        0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
        0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
        0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
        0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
        0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
        0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
        0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
        0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
        0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
        0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
        0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
        0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
        0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
        0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
        0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
    },
    {
        0x30, 0x68, 0x99, 0x1b, 0x87, 0xb9, 0x21, 0x78, 0x50, 0x39, 0xdb, 0xe1, 0x72, 0x09, 0x62, 0x3c,
        0x3e, 0x7e, 0x5e, 0x8e, 0xf1, 0xa0, 0xcc, 0xa3, 0x2a, 0x1d, 0xfb, 0xb6, 0xd6, 0x20, 0xc4, 0x8d,
        0x81, 0x65, 0xf5, 0x89, 0xcb, 0x9d, 0x77, 0xc6, 0x57, 0x43, 0x56, 0x17, 0xd4, 0x40, 0x1a, 0x4d,
        0xc0, 0x63, 0x6c, 0xe3, 0xb7, 0xc8, 0x64, 0x6a, 0x53, 0xaa, 0x38, 0x98, 0x0c, 0xf4, 0x9b, 0xed,
        0x7f, 0x22, 0x76, 0xaf, 0xdd, 0x3a, 0x0b, 0x58, 0x67, 0x88, 0x06, 0xc3, 0x35, 0x0d, 0x01, 0x8b,
        0x8c, 0xc2, 0xe6, 0x5f, 0x02, 0x24, 0x75, 0x93, 0x66, 0x1e, 0xe5, 0xe2, 0x54, 0xd8, 0x10, 0xce,
        0x7a, 0xe8, 0x08, 0x2c, 0x12, 0x97, 0x32, 0xab, 0xb4, 0x27, 0x0a, 0x23, 0xdf, 0xef, 0xca, 0xd9,
        0xb8, 0xfa, 0xdc, 0x31, 0x6b, 0xd1, 0xad, 0x19, 0x49, 0xbd, 0x51, 0x96, 0xee, 0xe4, 0xa8, 0x41,
        0xda, 0xff, 0xcd, 0x55, 0x86, 0x36, 0xbe, 0x61, 0x52, 0xf8, 0xbb, 0x0e, 0x82, 0x48, 0x69, 0x9a,
        0xe0, 0x47, 0x9e, 0x5c, 0x04, 0x4b, 0x34, 0x15, 0x79, 0x26, 0xa7, 0xde, 0x29, 0xae, 0x92, 0xd7,
        0x84, 0xe9, 0xd2, 0xba, 0x5d, 0xf3, 0xc5, 0xb0, 0xbf, 0xa4, 0x3b, 0x71, 0x44, 0x46, 0x2b, 0xfc,
        0xeb, 0x6f, 0xd5, 0xf6, 0x14, 0xfe, 0x7c, 0x70, 0x5a, 0x7d, 0xfd, 0x2f, 0x18, 0x83, 0x16, 0xa5,
        0x91, 0x1f, 0x05, 0x95, 0x74, 0xa9, 0xc1, 0x5b, 0x4a, 0x85, 0x6d, 0x13, 0x07, 0x4f, 0x4e, 0x45,
        0xb2, 0x0f, 0xc9, 0x1c, 0xa6, 0xbc, 0xec, 0x73, 0x90, 0x7b, 0xcf, 0x59, 0x8f, 0xa1, 0xf9, 0x2d,
        0xf2, 0xb1, 0x00, 0x94, 0x37, 0x9f, 0xd0, 0x2e, 0x9c, 0x6e, 0x28, 0x3f, 0x80, 0xf0, 0x3d, 0xd3,
        0x25, 0x8a, 0xb5, 0xe7, 0x42, 0xb3, 0xc7, 0xea, 0xf7, 0x4c, 0x11, 0x33, 0x03, 0xa2, 0xac, 0x60,
    },
};

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Comparing hex texts instead of byte vectors makes a mismatch readable in the failure message.
std::string HexOf(const Bytes& b) { return tvgtest::ToHex(std::string(b.begin(), b.end())); }
Bytes Random(size_t n, unsigned seed) { return ToBytes(tvgtest::RandomBytes(n, seed)); }

// Clears the record first so that key bytes beyond the given length hold a known value. The IV
// must supply at least 16 bytes; the default of zeros serves callers whose mode or test does not
// depend on it.
_tag_sk_key_buffer MakeKey(const Bytes& key, const Bytes& iv = Bytes(16, 0)) {
  _tag_sk_key_buffer k;
  memset(&k, 0, sizeof k);
  k.key_len = uint32_t(key.size());
  // The copy stops at 32 bytes while key_len keeps the full size, so an oversized key cannot
  // overrun the field.
  memcpy(k.key, key.data(), key.size() < 32 ? key.size() : 32);
  memcpy(k.iv, iv.data(), 16);
  return k;
}

// OpenSSL's ARIA under the key buffer in mode, with its standard padding or none.
Bytes OpenSsl(bool encrypt, const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in,
              bool padding = true) {
  // Reads key_len bytes from the record, so the key must have one of the real sizes here, not one
  // of the bad lengths used in the argument tests.
  const std::string keyBytes(reinterpret_cast<const char*>(key.key), key.key_len);
  const std::string iv = mode == ARIA_OP_ECB ? std::string() : std::string(reinterpret_cast<const char*>(key.iv), 16);
  std::string out;
  // A helper that returns a value cannot use ASSERT, so a failed OpenSSL call is recorded as a
  // test failure and whatever is in out is still returned.
  EXPECT_TRUE(tvgtest::OpenSslAria(encrypt, keyBytes, iv, std::string(in.begin(), in.end()), out, padding));
  return ToBytes(out);
}

// Pairs the return code with the output. The two runners below leave out empty after an error, so
// a test that wants to see what a failed call wrote has to call the cipher itself.
struct Result {
  uint32_t rc;
  Bytes out;  // the first *out_len bytes written
};

Result RunEncrypt(const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in,
                  AriaPath path = aria_u_detail::aria_default_path()) {
  // Padding adds between 1 and 16 bytes, so 16 extra bytes are enough for every input length.
  Bytes out(in.size() + 16);
  // Goes in as the capacity and comes back as the number of bytes written, which the resize below
  // relies on.
  uint32_t len = uint32_t(out.size());
  const uint8_t empty = 0;  // a null input is refused even for 0 bytes
  const uint32_t rc =
      aria_u_detail::Encrypt_on(path, &key, mode, in.empty() ? &empty : in.data(), uint32_t(in.size()), out.data(), &len);
  out.resize(rc == 0 ? len : 0);
  return {rc, out};
}

Result RunDecrypt(const _tag_sk_key_buffer& key, ARIA_OP_MODE mode, const Bytes& in,
                  AriaPath path = aria_u_detail::aria_default_path()) {
  // The plaintext is never longer than the ciphertext, so a buffer of the same size is enough.
  Bytes out(in.size());
  uint32_t len = uint32_t(out.size());
  const uint32_t rc = aria_u_detail::Decrypt_on(path, &key, mode, in.data(), uint32_t(in.size()), out.data(), &len);
  out.resize(rc == 0 ? len : 0);
  return {rc, out};
}

// The returned text also becomes part of the parameterized test names, where Google Test accepts
// only letters, digits and underscores. A new path therefore needs its own case, since the
// fallback "?" is not a valid name.
const char* PathName(AriaPath path) {
  switch (path) {
    case AriaPath::kPortable:
      return "Portable";
    case AriaPath::kGfni:
      return "Gfni";
    case AriaPath::kAesni:
      return "Aesni";
    case AriaPath::kVaes:
      return "Vaes";
    case AriaPath::kGfniWide:
      return "GfniWide";
  }
  return "?";
}

// Both the parameterized tests and the random comparison of paths take their list from here, so a
// new path is tested only once it is added.
const AriaPath kAllPaths[] = {AriaPath::kPortable, AriaPath::kGfni, AriaPath::kAesni, AriaPath::kVaes,
                              AriaPath::kGfniWide};

class AriaPathTest : public ::testing::TestWithParam<AriaPath> {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the code of an unavailable path,
  // which may use instructions the processor lacks, is not executed.
  void SetUp() override {
    if (!aria_u_detail::aria_path_available(GetParam())) {
      GTEST_SKIP() << "this processor (or TVCF_CPU_CAP) offers no " << PathName(GetParam()) << " path";
    }
  }
  AriaPath path() const { return GetParam(); }
};

// The generator turns the parameter into a readable suffix, so results end in /Gfni or /Portable
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Paths, AriaPathTest, ::testing::ValuesIn(kAllPaths),
                         [](const ::testing::TestParamInfo<AriaPath>& info) { return PathName(info.param); });

// Every byte value at every position, in both layers: this proves the affine matrices and constants
// the implementation uses in place of the tables.
TEST_P(AriaPathTest, SubstitutionLayersMatchTheStandardTables) {
  // The second layer uses the same four boxes shifted by two places. Position 5 in layer 2, for
  // instance, has 5 % 4 = 1 and therefore uses index 3, which is SB4.
  const int kLayerBoxes[2][4] = {{0, 1, 2, 3}, {2, 3, 0, 1}};  // SB1..SB4 by position mod 4
  for (int layer = 1; layer <= 2; ++layer) {
    int wrong = 0;
    for (int v = 0; v < 256; ++v) {
      uint8_t in[16], out[16];
      // Adding a constant modulo 256 only reorders the byte values, so over the 256 rounds each
      // position still receives every value once. For v = 250 position 1 gets 267 - 256 = 11.
      // Distinct values in one block also reveal bytes that land in the wrong position.
      for (int pos = 0; pos < 16; ++pos) in[pos] = uint8_t(v + 17 * pos);  // a different value per position
      aria_u_detail::SubstituteBlock_on(path(), layer, in, out);
      for (int pos = 0; pos < 16; ++pos) {
        const uint8_t want = kSBox[kLayerBoxes[layer - 1][pos % 4]][in[pos]];
        // The counter is advanced only when the first condition finds a mismatch, so it holds the
        // total while at most five failures per layer are printed.
        if (out[pos] != want && ++wrong <= 5) {
          ADD_FAILURE() << "layer " << layer << " position " << pos << " input " << int(in[pos]) << ": "
                        << int(out[pos]) << ", expected " << int(want);
        }
      }
    }
    EXPECT_EQ(0, wrong) << "layer " << layer;
  }
}

TEST_P(AriaPathTest, BlockFunctionMatchesRfc5794Examples) {
  // Counts the vectors that ran to their end. An ASSERT inside the lambda leaves just that call,
  // and a data file with missing entries would otherwise pass unnoticed.
  int vectors = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("aria_rfc5794.txt"), [&](tvgtest::VectorBlock& v) {
    const _tag_sk_key_buffer key = MakeKey(ToBytes(v.Bytes("Key")));
    const Bytes plain = ToBytes(v.Bytes("Plaintext"));
    const std::string want = tvgtest::ToHex(v.Bytes("Ciphertext"));

    ARIA_ROUND_KEYS enc, dec;
    const uint32_t rounds = aria_u_detail::key_schedule_on(path(), &key, &enc, ARIA_DIR_ENCRYPT);
    // The round count follows from the key size: 16 bytes give 12 rounds, 24 give 14 and 32 give
    // 16.
    EXPECT_EQ(key.key_len / 4 + 8, rounds);
    // The decryption schedule must report the same number of rounds, because that one value is
    // used for both directions below.
    ASSERT_EQ(rounds, aria_u_detail::key_schedule_on(path(), &key, &dec, ARIA_DIR_DECRYPT));
    Bytes block = plain;
    // Works in place, so the block holds the ciphertext afterwards and is the input of the next
    // call.
    aria_u_detail::DoCryption_on(path(), &enc, rounds, block.data());
    EXPECT_EQ(want, HexOf(block));
    // Decryption runs through the same block function; only the round keys differ.
    aria_u_detail::DoCryption_on(path(), &dec, rounds, block.data());
    EXPECT_EQ(plain, block);

    // Through the mode layer: the first ECB block is the same, the second is the padding block.
    const Result ecb = RunEncrypt(key, ARIA_OP_ECB, plain, path());
    ASSERT_EQ(0u, ecb.rc);
    // A plaintext of exactly 16 bytes is followed by a full block of padding. The check has to
    // stop the test on a mismatch because the next line slices the first 16 bytes.
    ASSERT_EQ(32u, ecb.out.size());
    EXPECT_EQ(want, HexOf(Bytes(ecb.out.begin(), ecb.out.begin() + 16)));
    ++vectors;
  });
  EXPECT_EQ(3, vectors);
}

TEST_P(AriaPathTest, CbcMatchesWycheproofValidCases) {
  int cases = 0;
  tvgtest::ForEachVector(tvgtest::CryptoDataFile("aria_cbc_pkcs5_wycheproof.txt"), [&](tvgtest::VectorBlock& v) {
    SCOPED_TRACE("tcId " + v.Text("TcId"));
    const _tag_sk_key_buffer key = MakeKey(ToBytes(v.Bytes("Key")), ToBytes(v.Bytes("Iv")));
    const Bytes msg = ToBytes(v.Bytes("Msg"));
    const Bytes ct = ToBytes(v.Bytes("Ct"));
    // Encryption is compared with the published ciphertext and decryption starts from that
    // ciphertext, so neither direction depends on the other being right.
    const Result enc = RunEncrypt(key, ARIA_OP_CBC, msg, path());
    EXPECT_EQ(0u, enc.rc);
    EXPECT_EQ(HexOf(ct), HexOf(enc.out));
    const Result dec = RunDecrypt(key, ARIA_OP_CBC, ct, path());
    EXPECT_EQ(0u, dec.rc);
    EXPECT_EQ(msg, dec.out);
    ++cases;
  });
  EXPECT_EQ(72, cases);  // every valid case of the three key sizes was read
}

TEST_P(AriaPathTest, AgreesWithOpenSslForEveryKeySizeModeAndLength) {
  // Includes the lengths one below, at and one above multiples of 16, 64 and 256 bytes, so partial
  // blocks and the ends of larger groups both occur. 0 yields a ciphertext of padding alone, and
  // 1000 is 62 blocks and 8 bytes.
  const uint32_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 79, 80, 81, 255, 256, 257, 1000};
  unsigned seed = 1;
  for (uint32_t key_len : {16u, 24u, 32u}) {
    for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
      for (uint32_t len : lengths) {
        SCOPED_TRACE("key " + std::to_string(key_len) + " mode " + std::to_string(mode) + " length " +
                     std::to_string(len));
        // Key, IV and message use three consecutive seeds, and the step of 3 below keeps the next
        // combination from reusing one of them.
        const _tag_sk_key_buffer key = MakeKey(Random(key_len, seed), Random(16, seed + 1));
        const Bytes msg = Random(len, seed + 2);
        seed += 3;
        const Result enc = RunEncrypt(key, mode, msg, path());
        ASSERT_EQ(0u, enc.rc);
        // Rounds down to whole blocks and adds one, so padding is present even for full blocks: 15
        // gives 16, 16 gives 32 and 1000 gives 1008.
        EXPECT_EQ(len / 16 * 16 + 16, enc.out.size());
        EXPECT_EQ(OpenSsl(true, key, mode, msg), enc.out);
        // Decrypts OpenSSL's ciphertext instead of enc.out, so an error that cancels itself out
        // between the two directions would still show.
        const Result dec = RunDecrypt(key, mode, OpenSsl(true, key, mode, msg), path());
        ASSERT_EQ(0u, dec.rc);
        EXPECT_EQ(msg, dec.out);
      }
    }
  }
}

TEST_P(AriaPathTest, DecryptionClearsPaddingAndReportsTheShortenedLength) {
  const _tag_sk_key_buffer key = MakeKey(Random(32, 7), Random(16, 8));
  const Bytes msg = Random(21, 9);  // 11 padding bytes of value 0x0b
  const Result enc = RunEncrypt(key, ARIA_OP_CBC, msg, path());
  ASSERT_EQ(0u, enc.rc);
  // The marker value makes three areas distinguishable afterwards: the message, the cleared
  // padding and the bytes that were not written.
  Bytes out(64, 0xee);
  uint32_t len = uint32_t(out.size());
  ASSERT_EQ(0u, aria_u_detail::Decrypt_on(path(), &key, ARIA_OP_CBC, enc.out.data(), 32, out.data(), &len));
  EXPECT_EQ(21u, len);
  EXPECT_EQ(msg, Bytes(out.begin(), out.begin() + 21));
  EXPECT_EQ(Bytes(11, 0), Bytes(out.begin() + 21, out.begin() + 32));  // padding cleared
  EXPECT_EQ(Bytes(32, 0xee), Bytes(out.begin() + 32, out.end()));    // beyond the ciphertext untouched
}

// Ciphertexts whose last decrypted block is chosen: only its last byte decides.
TEST_P(AriaPathTest, PaddingCheckExaminesTheLastByteOnly) {
  // One choice of the last two plaintext bytes with the outcome it must have. The byte before the
  // last is varied to show that it has no influence.
  struct Case {
    const char* name;
    uint8_t before_last;  // the byte in front of the last one
    uint8_t last;
    uint32_t rc;
    uint32_t plain_len;  // of 32 decrypted bytes
  };
  // Accepted values are 1 to 16, and the plaintext length is 32 minus that value: a last byte of
  // 0x02 after 0x9c is accepted and leaves 30 bytes. 0x00 and 0x11 are the nearest values outside
  // the range.
  const Case cases[] = {
      {"last 0x10 drops a whole block", 0x10, 0x10, 0, 16},
      {"last 0x01", 0x55, 0x01, 0, 31},
      {"last 0x02 after a byte that is not 0x02", 0x9c, 0x02, 0, 30},
      {"last 0x0f after zero", 0x00, 0x0f, 0, 17},
      {"last 0x00 is refused", 0x00, 0x00, TV_ERR_ARIA_DECRYPT, 0},
      {"last 0x11 is refused", 0x11, 0x11, TV_ERR_ARIA_DECRYPT, 0},
      {"last 0xff is refused", 0xff, 0xff, TV_ERR_ARIA_DECRYPT, 0},
  };
  for (uint32_t key_len : {16u, 32u}) {
    for (ARIA_OP_MODE mode : {ARIA_OP_ECB, ARIA_OP_CBC}) {
      const _tag_sk_key_buffer key = MakeKey(Random(key_len, 11), Random(16, 12));
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(key_len) + " mode " +
                     std::to_string(mode));
        Bytes plain = Random(32, 13);
        plain[30] = c.before_last;
        plain[31] = c.last;
        // Encrypting without padding makes the chosen bytes the real end of the decrypted data;
        // with padding, OpenSSL would add a valid block behind them. The input must then be a
        // multiple of 16, which 32 is.
        const Bytes ct = OpenSsl(true, key, mode, plain, /*padding=*/false);
        ASSERT_EQ(32u, ct.size());
        // Larger than the ciphertext, so that a failure can be seen to clear the whole capacity
        // and not just the 32 bytes that were decrypted.
        const uint32_t capacity = 48;
        Bytes out(capacity, 0xee);
        uint32_t len = capacity;
        EXPECT_EQ(c.rc, aria_u_detail::Decrypt_on(path(), &key, mode, ct.data(), 32, out.data(), &len));
        if (c.rc == 0) {
          EXPECT_EQ(c.plain_len, len);
          EXPECT_EQ(Bytes(plain.begin(), plain.begin() + c.plain_len), Bytes(out.begin(), out.begin() + len));
        } else {
          EXPECT_EQ(Bytes(capacity, 0), out) << "the whole capacity is cleared";
          // After a refused padding the length still holds the capacity, so callers must go by the
          // return code and not by the length.
          EXPECT_EQ(capacity, len);
        }
      }
    }
  }
}

// Each path is available exactly when the processor reports the instructions it needs and
// TVCF_CPU_CAP leaves them, and the default is the fastest of them: GFNI+AVX2, GFNI, VAES, AES-NI,
// portable.
TEST(AriaTest, PathsFollowTheProcessorFlags) {
  uint32_t caps = 0;
  if (!tvgtest::ExpectedCpuCaps(&caps)) GTEST_SKIP() << "/proc/cpuinfo lists no processor flags";
  // The VAES path also needs AES-NI, so a processor or cap that offers VAES alone does not count.
  const bool gfni = caps & TV_CPU_GFNI, aesni = caps & TV_CPU_AESNI, vaes = aesni && (caps & TV_CPU_VAES);
  EXPECT_TRUE(aria_u_detail::aria_path_available(AriaPath::kPortable));
  EXPECT_EQ(gfni, aria_u_detail::aria_path_available(AriaPath::kGfni));
  EXPECT_EQ(aesni, aria_u_detail::aria_path_available(AriaPath::kAesni));
  EXPECT_EQ(vaes, aria_u_detail::aria_path_available(AriaPath::kVaes));
  const bool gfni_wide = gfni && (caps & TV_CPU_AVX2);
  EXPECT_EQ(gfni_wide, aria_u_detail::aria_path_available(AriaPath::kGfniWide));
  // The conditions are tried from the fastest path down, so their order matters: a processor with
  // both GFNI and VAES but without AVX2 must get kGfni.
  const AriaPath fastest = gfni_wide ? AriaPath::kGfniWide
                           : gfni    ? AriaPath::kGfni
                           : vaes  ? AriaPath::kVaes
                           : aesni ? AriaPath::kAesni
                                   : AriaPath::kPortable;
  // EXPECT_EQ compares these as pointers. That works because PathName returns the same literal for
  // the same path and different texts for the others, and on failure the names are printed instead
  // of raw enumerators.
  EXPECT_EQ(PathName(fastest), PathName(aria_u_detail::aria_default_path()));
}

// Every available path against the portable one on random keys, IVs and messages of up to 40 blocks
// (so that the groups of four and eight blocks and every remainder occur), both modes, every key size;
// and CBC decryption in place, as the module's callers may do.
TEST(AriaTest, PathsAgreeOnRandomInputs) {
  // The fixed seed repeats the same trials on every run, so a trial number in a failure message
  // can be reproduced.
  std::mt19937 rng(20240611);
  auto bytes = [&rng](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  int compared = 0;
  for (int trial = 0; trial < 120; ++trial) {
    // The key size changes with every trial and the mode after every three, so six consecutive
    // trials cover the six combinations and 120 trials cover each one 20 times. Trial 4, for
    // example, uses a 24 byte key and CBC.
    const uint32_t key_len = 16 + 8 * (trial % 3);
    const ARIA_OP_MODE mode = (trial / 3) % 2 ? ARIA_OP_CBC : ARIA_OP_ECB;
    const _tag_sk_key_buffer key = MakeKey(bytes(key_len), bytes(16));
    // Lengths run from 0 to 640 bytes inclusive and are rarely a multiple of 16, so most messages
    // end in a partial block.
    const Bytes msg = bytes(rng() % (40 * 16 + 1));
    SCOPED_TRACE("trial " + std::to_string(trial) + ", key " + std::to_string(key_len) + ", mode " +
                 std::to_string(mode) + ", length " + std::to_string(msg.size()));
    const Result want_enc = RunEncrypt(key, mode, msg, AriaPath::kPortable);
    ASSERT_EQ(0u, want_enc.rc);
    for (AriaPath path : kAllPaths) {
      if (path == AriaPath::kPortable || !aria_u_detail::aria_path_available(path)) continue;
      SCOPED_TRACE(PathName(path));
      const Result enc = RunEncrypt(key, mode, msg, path);
      ASSERT_EQ(0u, enc.rc);
      EXPECT_EQ(HexOf(want_enc.out), HexOf(enc.out));
      // A fresh copy for each path, since decryption overwrites it. Both modes run in place here.
      // In CBC each ciphertext block is needed again for the block after it, so an implementation
      // has to keep it before writing the plaintext over it.
      Bytes buf = want_enc.out;
      uint32_t len = uint32_t(buf.size());
      // len is passed by value as the input size and by address as the capacity. The value is
      // copied before the call starts, so updating the length cannot change the input size.
      ASSERT_EQ(0u, aria_u_detail::Decrypt_on(path, &key, mode, buf.data(), len, buf.data(), &len));
      EXPECT_EQ(msg, Bytes(buf.begin(), buf.begin() + len));
      ++compared;
    }
  }
  // Without this a machine that has nothing but the portable path would report success although no
  // two paths were compared.
  if (compared == 0) GTEST_SKIP() << "only the portable path is available here";
}

TEST(AriaTest, EncryptionReportsTheNeededCapacity) {
  const _tag_sk_key_buffer key = MakeKey(Random(16, 21), Random(16, 22));
  const Bytes msg = Random(20, 23);
  Bytes out(40, 0xee);
  // 20 bytes are padded to 32, so 31 is one byte short. The refused call writes nothing but raises
  // len to 32, which lets a caller ask for the size and then repeat the call.
  uint32_t len = 31;
  EXPECT_EQ(uint32_t(TV_ERR_LENGTH), Encrypt(&key, ARIA_OP_CBC, msg.data(), 20, out.data(), &len));
  EXPECT_EQ(32u, len);
  EXPECT_EQ(Bytes(40, 0xee), out);
  len = 32;
  EXPECT_EQ(0u, Encrypt(&key, ARIA_OP_CBC, msg.data(), 20, out.data(), &len));
  EXPECT_EQ(32u, len);
  // The buffer has eight bytes more than the stated capacity, and they must remain untouched even
  // after success.
  EXPECT_EQ(Bytes(8, 0xee), Bytes(out.begin() + 32, out.end()));
}

TEST(AriaTest, UnsupportedModes) {
  const _tag_sk_key_buffer key = MakeKey(Random(24, 31), Random(16, 32));
  const Bytes msg = Random(5, 33);
  // Three values that must be refused as modes: zero, a small number and the largest 32-bit value.
  for (uint32_t m : {0u, 3u, 0xffffffffu}) {
    SCOPED_TRACE("mode " + std::to_string(m));
    // Encryption leaves the padded plaintext and its length.
    Bytes out(32, 0xee);
    uint32_t len = uint32_t(out.size());
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_MODE), Encrypt(&key, ARIA_OP_MODE(m), msg.data(), 5, out.data(), &len));
    EXPECT_EQ(16u, len);
    Bytes padded = msg;
    // Five message bytes are filled up to 16 with eleven bytes of value 11. So padding and length
    // are written before the mode is rejected, and the output then holds plaintext despite the
    // error.
    padded.resize(16, 11);
    EXPECT_EQ(padded, Bytes(out.begin(), out.begin() + 16));

    // Decryption leaves a copy of the ciphertext.
    const Bytes ct = Random(32, 34);
    Bytes dec(32, 0xee);
    len = 32;
    // Decryption reports an unsupported mode with its general decryption error, not with the mode
    // error that encryption returns.
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_DECRYPT), Decrypt(&key, ARIA_OP_MODE(m), ct.data(), 32, dec.data(), &len));
    EXPECT_EQ(ct, dec);
  }
}

TEST(AriaTest, ArgumentErrorsLeaveTheOutputAlone) {
  const Bytes in = Random(48, 41);
  // Describes one faulty call. The flags choose which pointer becomes null, and the two codes are
  // the results expected from encryption and decryption.
  struct Case {
    const char* name;
    uint32_t key_len;
    bool null_key, null_in, null_out;
    uint32_t in_len, capacity;
    uint32_t enc_rc, dec_rc;  // ~0u: not applicable
  };
  // Two rows have valid encryption inputs, and the one with capacity 47 would make encryption
  // change the length, so encryption is left out there. In the last row 0xfffffff0 + 16 wraps to 0
  // in 32 bits. The real input has just 48 bytes, so that length must be refused before anything
  // is read.
  const Case cases[] = {
      {"null key", 16, true, false, false, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"null input", 16, false, true, false, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"null output", 16, false, false, true, 32, 64, TV_ERR_NULL_ARG, TV_ERR_NULL_ARG},
      {"key length 0", 0, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 15", 15, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 33", 33, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"key length 1000", 1000, false, false, false, 32, 64, TV_ERR_LENGTH, TV_ERR_LENGTH},
      {"capacity below the ciphertext", 32, false, false, false, 48, 47, ~0u, TV_ERR_LENGTH},
      {"empty ciphertext", 32, false, false, false, 0, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      {"ciphertext of 15 bytes", 32, false, false, false, 15, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      {"ciphertext of 33 bytes", 32, false, false, false, 33, 64, ~0u, TV_ERR_ARIA_DECRYPT},
      // The padded length of 2^32 - 16 bytes does not fit a 32-bit length: nothing may be written.
      {"input too long for a 32-bit result", 32, false, false, false, 0xfffffff0u, 64, TV_ERR_LENGTH,
       TV_ERR_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _tag_sk_key_buffer key = MakeKey(Random(32, 42), Random(16, 43));
    // Set after MakeKey has filled the whole key field, so the length is the only wrong thing
    // about the record. A length of 1000 must be refused before it is used to read the key.
    key.key_len = c.key_len;
    // The output is exactly as large as the capacity claims, so the sanitizers see any stray write.
    std::vector<uint8_t> heap(c.capacity, 0xee);
    for (int dir = 0; dir < 2; ++dir) {
      const uint32_t want = dir == 0 ? c.enc_rc : c.dec_rc;
      if (want == ~0u) continue;
      // Restores the marker for each direction, so bytes written by the encryption call cannot be
      // blamed on decryption.
      std::fill(heap.begin(), heap.end(), 0xee);
      uint32_t len = c.capacity;
      const _tag_sk_key_buffer* k = c.null_key ? nullptr : &key;
      const uint8_t* i = c.null_in ? nullptr : in.data();
      uint8_t* o = c.null_out ? nullptr : heap.data();
      const uint32_t rc = dir == 0 ? Encrypt(k, ARIA_OP_CBC, i, c.in_len, o, &len)
                                   : Decrypt(k, ARIA_OP_CBC, i, c.in_len, o, &len);
      EXPECT_EQ(want, rc) << (dir == 0 ? "encrypt" : "decrypt");
      EXPECT_EQ(std::vector<uint8_t>(c.capacity, 0xee), heap);
      // These errors leave the length as it was, unlike an encryption whose capacity is too small,
      // which replaces it with the size needed.
      EXPECT_EQ(c.capacity, len);
    }
  }
}

TEST(AriaTest, RotXorRotatesRightAsABigEndianNumber) {
  const Bytes in = Random(16, 51);
  // Covers no rotation, whole bytes, and amounts that split bytes, on both sides of 64, so that
  // shifts across a word boundary and the special case of a zero shift are exercised.
  for (uint32_t bits : {0u, 1u, 7u, 8u, 19u, 31u, 63u, 64u, 67u, 97u, 109u, 127u}) {
    SCOPED_TRACE("bits " + std::to_string(bits));
    // Bit i (0 = most significant) of the result is bit (i - bits) mod 128 of the input.
    Bytes want(16, 0);
    for (uint32_t i = 0; i < 128; ++i) {
      // Adding 128 keeps the subtraction from going below zero. For bits = 19, result bit 0 comes
      // from input bit 109, which is in byte 13 under the mask 0x04.
      const uint32_t from = (i + 128 - bits) % 128;
      if (in[from / 8] & (0x80 >> (from % 8))) want[i / 8] |= uint8_t(0x80 >> (i % 8));
    }
    const Bytes base = Random(16, 52);
    // RotXOR combines the rotated value with what out already holds instead of replacing it, so
    // the expected value includes the same starting contents.
    for (int k = 0; k < 16; ++k) want[k] ^= base[k];
    Bytes out = base;
    RotXOR(in.data(), bits, out.data());
    EXPECT_EQ(HexOf(want), HexOf(out));
  }
}

TEST(AriaTest, KeyGenFillsOnlyTheRequestedKeyBytes) {
  for (uint32_t size : {16u, 24u, 32u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    _tag_sk_key_buffer a, b;
    // The marker shows which parts KeyGen sets itself: the IV and the unused end of the key field
    // must come back as zeros rather than as 0xee.
    memset(&a, 0xee, sizeof a);
    memset(&b, 0xee, sizeof b);
    ASSERT_EQ(0u, KeyGen(size, &a));
    ASSERT_EQ(0u, KeyGen(size, &b));
    EXPECT_EQ(size, a.key_len);
    EXPECT_EQ(Bytes(16, 0), Bytes(a.iv, a.iv + 16));
    // For a size of 32 both vectors are empty, so this says something only about the two shorter
    // keys.
    EXPECT_EQ(Bytes(32 - size, 0), Bytes(a.key + size, a.key + 32));
    // Two independent draws of at least 16 bytes coincide with a chance of about 2^-128, so
    // equality here means that the generator did not advance.
    EXPECT_NE(Bytes(a.key, a.key + size), Bytes(b.key, b.key + size));
    EXPECT_NE(Bytes(size, 0), Bytes(a.key, a.key + size));
    // The generated key works.
    EXPECT_EQ(0u, RunEncrypt(a, ARIA_OP_CBC, Random(3, 61)).rc);
  }
}

TEST(AriaTest, KeyGenRejectsOtherSizesAndNull) {
  // Only 16, 24 and 32 are valid, so the list holds sizes below, between and above them.
  for (uint32_t size : {0u, 1u, 8u, 17u, 33u, 64u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    _tag_sk_key_buffer k;
    memset(&k, 0xee, sizeof k);
    EXPECT_EQ(uint32_t(TV_ERR_ARIA_KEYGEN), KeyGen(size, &k));
    _tag_sk_key_buffer zero;
    memset(&zero, 0, sizeof zero);
    // Compares the entire record, not just the key, so KeyGen must clear every byte of it when it
    // rejects a size.
    EXPECT_EQ(0, memcmp(&zero, &k, sizeof k)) << "the record is left cleared";
  }
  EXPECT_EQ(uint32_t(TV_ERR_NULL_ARG), KeyGen(16, nullptr));
}

TEST(AriaTest, KeyGenPassesARepeatedGeneratorOutputOn) {
  // Rewinding the generator makes the second draw repeat the first: the continuous test's code comes
  // back unchanged and no key bytes are handed out.
  const CTR_DRBG_STATE snapshot = *ctr_drbg_global_state();
  _tag_sk_key_buffer a, b;
  // Must succeed, since its output is what the second call repeats. The snapshot is a copy taken
  // by value before this draw, so assigning it back below returns the generator to the same
  // starting point.
  ASSERT_EQ(0u, KeyGen(32, &a));
  *ctr_drbg_global_state() = snapshot;
  memset(&b, 0xee, sizeof b);
  EXPECT_EQ(uint32_t(TV_ERR_RNG_REPEAT), KeyGen(32, &b));
  // The requested size is already recorded when the generator fails, so a non-zero key_len does
  // not mean that the record holds a key.
  EXPECT_EQ(32u, b.key_len);
  EXPECT_EQ(Bytes(32, 0), Bytes(b.key, b.key + 32));
  // Runs after the checks because they depend on the rewound state; a failed ASSERT above returns
  // before reaching it.
  TvRBGFinalize();
}

}  // namespace
