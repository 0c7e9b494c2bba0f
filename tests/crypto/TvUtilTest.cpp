// The crypto units' shared helpers: byte order, constant-time comparison and wiping.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tv_util.h"

namespace {

TEST(TvUtil, BigEndianLoadsAndStores) {
  const unsigned char bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  EXPECT_EQ(0x01234567u, tv_load_be32(bytes));
  EXPECT_EQ(0x0123456789abcdefULL, tv_load_be64(bytes));
  unsigned char out[8] = {};
  tv_store_be32(out, 0x89abcdefu);
  EXPECT_EQ(0, std::memcmp(out, bytes + 4, 4));
  tv_store_be64(out, 0x0123456789abcdefULL);
  EXPECT_EQ(0, std::memcmp(out, bytes, 8));
}

// A difference anywhere, down to one bit at either end, must be seen.
TEST(TvUtil, ConstantTimeEqualSeesEveryDifference) {
  unsigned char a[33];
  for (unsigned i = 0; i < sizeof(a); ++i) a[i] = static_cast<unsigned char>(i * 7 + 1);
  EXPECT_TRUE(tv_ct_equal(a, a, sizeof(a)));
  for (unsigned pos : {0u, 1u, 16u, 31u, 32u}) {
    for (unsigned char bit : {0x01, 0x80}) {
      unsigned char b[sizeof(a)];
      std::memcpy(b, a, sizeof(a));
      b[pos] ^= bit;
      EXPECT_FALSE(tv_ct_equal(a, b, sizeof(a))) << "byte " << pos << " bit " << int(bit);
      EXPECT_TRUE(tv_ct_equal(a, b, pos)) << "only the first " << pos << " bytes compared";
    }
  }
}

TEST(TvUtil, WipeClearsExactlyTheRange) {
  unsigned char buf[16];
  std::memset(buf, 0xA5, sizeof(buf));
  tv_wipe(buf + 4, 8);
  for (unsigned i = 0; i < sizeof(buf); ++i) EXPECT_EQ(i >= 4 && i < 12 ? 0 : 0xA5, buf[i]) << "byte " << i;
  tv_wipe(nullptr, 0);
}

// The masks at and around each boundary; values up to 2^31 - 1 as the helpers allow.
TEST(TvUtil, ConstantTimeMasks) {
  struct Case {
    uint32_t a, b;
  };
  for (const Case& c : {Case{0, 0}, Case{0, 1}, Case{1, 0}, Case{16, 16}, Case{16, 17}, Case{17, 16},
                        Case{255, 16}, Case{0x7fffffff, 0}, Case{0, 0x7fffffff}, Case{0x7ffffffe, 0x7fffffff}}) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(c.a < c.b ? 0xffffffffu : 0u, tv_ct_lt_mask(c.a, c.b));
    EXPECT_EQ(c.a == 0 ? 0xffffffffu : 0u, tv_ct_is_zero_mask(c.a));
    EXPECT_EQ(c.a, tv_ct_select(0xffffffffu, c.a, c.b));
    EXPECT_EQ(c.b, tv_ct_select(0, c.a, c.b));
  }
  EXPECT_EQ(0u, tv_ct_is_zero_mask(0x80000000u));
  EXPECT_EQ(0u, tv_ct_is_zero_mask(0xffffffffu));
}

}  // namespace
