// The crypto units' shared helpers: byte order, constant-time comparison and wiping.

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
