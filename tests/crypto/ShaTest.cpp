// SHA-256, SHA-512 and HMAC: published known answers, and agreement with OpenSSL over many lengths,
// key sizes and ways of feeding the input. SHA-256 is checked on each compression path separately.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CpuFlags.h"
#include "VectorFile.h"
#include "sha_u.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "tv_cpu.h"

namespace {

using sha_u_detail::Sha256Path;
using tvgtest::CryptoDataFile;
using tvgtest::ForEachVector;
using tvgtest::RandomBytes;
using tvgtest::ToHex;
using tvgtest::VectorBlock;

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

using tvgtest::OpenSslDigest;

std::string OpenSslHmac(const EVP_MD* md, const std::string& key, const std::string& msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()), U(msg), msg.size(), out, &len) == nullptr) {
    ADD_FAILURE() << "HMAC failed";
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

// The three compression codes under test.
enum class Algo { kSha256Portable, kSha256ShaNi, kSha512 };

struct AlgoInfo {
  Algo algo;
  const char* name;
  const char* hashName;  // as in the vector files
  std::size_t digestLen;
  std::size_t blockLen;
};

const AlgoInfo kAlgos[] = {
    {Algo::kSha256Portable, "Sha256Portable", "SHA-256", 32, 64},
    {Algo::kSha256ShaNi, "Sha256ShaNi", "SHA-256", 32, 64},
    {Algo::kSha512, "Sha512", "SHA-512", 64, 128},
};

void PrintTo(const AlgoInfo& a, std::ostream* os) { *os << a.name; }

const EVP_MD* Md(const AlgoInfo& a) { return a.digestLen == 32 ? EVP_sha256() : EVP_sha512(); }

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// Feeds `len` bytes through the streaming interface in calls whose sizes cycle through `pattern`
// (kWhole: everything left; 0: an empty call), and returns the finished digest.
std::string Stream(Algo algo, const unsigned char* data, std::size_t len,
                   const std::vector<std::size_t>& pattern) {
  sha256_ctx c256;
  sha512_ctx c512;
  const Sha256Path path = algo == Algo::kSha256ShaNi ? Sha256Path::kShaNi : Sha256Path::kPortable;
  if (algo == Algo::kSha512)
    sha512_init(&c512);
  else
    sha256_init(&c256);
  std::size_t pos = 0;
  std::size_t i = 0;
  do {
    const std::size_t n = std::min(pattern[i++ % pattern.size()], len - pos);
    if (algo == Algo::kSha512)
      sha512_hash(&c512, data + pos, n);
    else
      sha_u_detail::sha256_hash_on(path, &c256, data + pos, n);
    pos += n;
  } while (pos < len);
  if (algo == Algo::kSha512) {
    sha512_final(&c512);
    return std::string(reinterpret_cast<char*>(c512.buf), 64);
  }
  sha_u_detail::sha256_final_on(path, &c256);
  return std::string(reinterpret_cast<char*>(c256.buf), 32);
}

std::string Stream(Algo algo, const std::string& msg, const std::vector<std::size_t>& pattern) {
  return Stream(algo, U(msg), msg.size(), pattern);
}

// The message digested in every way a caller may feed it: each result must be the same digest.
std::vector<std::pair<std::string, std::string>> AllWays(const AlgoInfo& a, const std::string& msg) {
  std::vector<std::pair<std::string, std::string>> ways;
  ways.emplace_back("one call", Stream(a.algo, msg, {kWhole}));
  ways.emplace_back("byte by byte", Stream(a.algo, msg, {1}));
  ways.emplace_back("split after one byte", Stream(a.algo, msg, {1, kWhole}));
  ways.emplace_back("split after one block", Stream(a.algo, msg, {a.blockLen, kWhole}));
  ways.emplace_back("split in the middle", Stream(a.algo, msg, {msg.size() / 2, kWhole}));
  ways.emplace_back("mixed pieces with empty calls",
                    Stream(a.algo, msg, {7, 0, a.blockLen + 3, 2 * a.blockLen, 1}));
  for (std::size_t offset = 1; offset < 8; offset += 3) {
    std::string shifted(offset, '\x5a');
    shifted += msg;
    ways.emplace_back("from an address " + std::to_string(offset) + " past alignment",
                      Stream(a.algo, U(shifted) + offset, msg.size(), {kWhole}));
  }
  // The one-shot functions run on the default path, so they belong to one row only.
  unsigned char out[64];
  if (a.algo == Algo::kSha512) {
    EXPECT_EQ(0u, hash_SHA512(U(msg), static_cast<std::uint32_t>(msg.size()), out, 64));
    ways.emplace_back("hash_SHA512", std::string(reinterpret_cast<char*>(out), 64));
  } else if (a.algo == Algo::kSha256Portable) {
    EXPECT_EQ(0u, hash_SHA256(U(msg), static_cast<std::uint32_t>(msg.size()), out, 32));
    ways.emplace_back("hash_SHA256", std::string(reinterpret_cast<char*>(out), 32));
  }
  return ways;
}

bool Available(Algo algo) {
  return algo != Algo::kSha256ShaNi || sha_u_detail::sha256_path_available(Sha256Path::kShaNi);
}

class ShaAlgoTest : public ::testing::TestWithParam<AlgoInfo> {
 protected:
  void SetUp() override {
    if (!Available(GetParam().algo)) GTEST_SKIP() << "this processor has no SHA extensions";
  }
};

TEST_P(ShaAlgoTest, PublishedExamplesEveryWay) {
  const AlgoInfo& a = GetParam();
  int checked = 0;
  ForEachVector(CryptoDataFile("sha2_fips180.txt"), [&](VectorBlock& v) {
    const std::string hash = v.Text("Hash");
    std::string msg = v.Bytes("Msg");
    if (v.Has("Repeat")) {
      const std::string unit = msg;
      msg.clear();
      for (std::uint64_t i = v.Number("Repeat"); i > 0; --i) msg += unit;
    }
    const std::string digest = v.Bytes("Digest");
    if (hash != a.hashName) return;
    ASSERT_EQ(a.digestLen, digest.size());
    ++checked;
    for (const auto& way : AllWays(a, msg)) EXPECT_EQ(ToHex(digest), ToHex(way.second)) << way.first;
  });
  EXPECT_GE(checked, 3);  // one-block, two-block and one million 'a' at least
}

// Every length up to a few blocks, each cut into two calls at every possible point: covers the
// padding that spills into an extra block and every state the gathering buffer can be in.
TEST_P(ShaAlgoTest, MatchesOpenSslForEveryLengthAndSplit) {
  const AlgoInfo& a = GetParam();
  const std::string data = RandomBytes(300, 1);
  for (std::size_t len = 0; len <= data.size(); ++len) {
    const std::string msg = data.substr(0, len);
    const std::string expected = ToHex(OpenSslDigest(Md(a), msg));
    for (std::size_t cut = 0; cut <= len; ++cut) {
      ASSERT_EQ(expected, ToHex(Stream(a.algo, msg, {cut, kWhole})))
          << "length " << len << ", cut at " << cut;
    }
  }
}

TEST_P(ShaAlgoTest, MatchesOpenSslAroundBlockBoundariesAndForLargeInputs) {
  const AlgoInfo& a = GetParam();
  std::vector<std::size_t> lengths;
  for (std::size_t blocks : {4, 5, 8, 15, 16, 17, 64}) {
    for (std::size_t pad : {a.blockLen - a.blockLen / 8 - 1, a.blockLen - a.blockLen / 8}) {
      lengths.push_back(blocks * a.blockLen +
                        pad);  // the last length that fits the padding, the first that does not
    }
    lengths.push_back(blocks * a.blockLen - 1);
    lengths.push_back(blocks * a.blockLen);
    lengths.push_back(blocks * a.blockLen + 1);
  }
  lengths.push_back((1u << 20) + 13);
  lengths.push_back(3u << 20);
  std::mt19937 rng(7);
  for (std::size_t len : lengths) {
    const std::string msg = RandomBytes(len, static_cast<unsigned>(len));
    const std::string expected = ToHex(OpenSslDigest(Md(a), msg));
    EXPECT_EQ(expected, ToHex(Stream(a.algo, msg, {kWhole}))) << "length " << len;
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 16; ++i) pieces.push_back(rng() % (5 * a.blockLen));
    pieces.push_back(1);
    EXPECT_EQ(expected, ToHex(Stream(a.algo, msg, pieces))) << "length " << len << " in random pieces";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ShaAlgoTest, ::testing::ValuesIn(kAlgos),
                         [](const ::testing::TestParamInfo<AlgoInfo>& info) { return info.param.name; });

// The SHA extension path must be the default exactly when the processor has the instructions it
// uses, as the kernel reports them, and TVCF_CPU_CAP leaves them.
TEST(ShaDispatch, DefaultPathFollowsTheProcessor) {
  uint32_t caps = 0;
  if (!tvgtest::ExpectedCpuCaps(&caps)) GTEST_SKIP() << "/proc/cpuinfo lists no processor flags";
  const bool has = (caps & TV_CPU_SHANI) != 0;
  EXPECT_EQ(has, sha_u_detail::sha256_path_available(Sha256Path::kShaNi));
  EXPECT_EQ(has ? Sha256Path::kShaNi : Sha256Path::kPortable, sha_u_detail::sha256_default_path());
  EXPECT_TRUE(sha_u_detail::sha256_path_available(Sha256Path::kPortable));
}

// Other units read the digest from the finished context and drive the compression function
// directly; both behaviours are part of the unit's contract.
TEST(ShaContext, FinishedBufferHoldsDigestThenZerosAndComfileCountsItsBlock) {
  const std::string block256 = RandomBytes(64, 3);
  sha256_ctx c256;
  sha256_init(&c256);
  sha256_comfile(&c256, U(block256));
  EXPECT_EQ(1u, c256.blocks);
  sha256_final(&c256);
  EXPECT_EQ(ToHex(OpenSslDigest(EVP_sha256(), block256)),
            ToHex(std::string(reinterpret_cast<char*>(c256.buf), 32)));
  EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<char*>(c256.buf) + 32, 32));

  const std::string block512 = RandomBytes(128, 4);
  sha512_ctx c512;
  sha512_init(&c512);
  sha512_comfile(&c512, U(block512));
  EXPECT_EQ(1u, c512.blocks_lo);
  sha512_final(&c512);
  EXPECT_EQ(ToHex(OpenSslDigest(EVP_sha512(), block512)),
            ToHex(std::string(reinterpret_cast<char*>(c512.buf), 64)));
  EXPECT_EQ(std::string(64, '\0'), std::string(reinterpret_cast<char*>(c512.buf) + 64, 64));
}

// The one-shot functions write exactly out_len bytes: the digest or its leading part, then zeros.
TEST(ShaOneShot, OutputLengthGivesDigestPrefixOrDigestThenZeros) {
  struct Case {
    bool sha512;
    std::uint32_t outLen;
  };
  const Case cases[] = {{false, 0}, {false, 16}, {false, 32}, {false, 40}, {false, 64}, {false, 100},
                        {true, 20}, {true, 48},  {true, 64},  {true, 128}, {true, 200}};
  const std::string msg = "abc";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sha512 ? "SHA-512" : "SHA-256") + " out_len " + std::to_string(c.outLen));
    const std::string digest = OpenSslDigest(c.sha512 ? EVP_sha512() : EVP_sha256(), msg);
    std::vector<unsigned char> out(c.outLen + 16, 0xA5);
    const std::uint32_t rc = c.sha512 ? hash_SHA512(U(msg), 3, out.data(), c.outLen)
                                      : hash_SHA256(U(msg), 3, out.data(), c.outLen);
    ASSERT_EQ(0u, rc);
    std::string expected = digest.substr(0, std::min<std::size_t>(c.outLen, digest.size()));
    expected.resize(c.outLen, '\0');
    expected += std::string(16, '\xA5');  // nothing written past out_len
    EXPECT_EQ(ToHex(expected), ToHex(std::string(out.begin(), out.end())));
  }
}

TEST(ShaOneShot, NullPointers) {
  unsigned char out[64];
  std::memset(out, 0xA5, sizeof(out));
  const unsigned char msg[] = {'a', 'b', 'c'};
  EXPECT_EQ(2u, hash_SHA256(msg, 3, nullptr, 32));
  EXPECT_EQ(2u, hash_SHA512(msg, 3, nullptr, 64));
  // A null input with a length would be read from nowhere: refused, nothing written.
  EXPECT_EQ(2u, hash_SHA256(nullptr, 5, out, 32));
  EXPECT_EQ(2u, hash_SHA512(nullptr, 5, out, 64));
  EXPECT_EQ(std::string(64, '\xA5'), std::string(reinterpret_cast<char*>(out), 64));
  // A null input of length 0 is the empty message.
  ASSERT_EQ(0u, hash_SHA256(nullptr, 0, out, 32));
  EXPECT_EQ(ToHex(OpenSslDigest(EVP_sha256(), "")), ToHex(std::string(reinterpret_cast<char*>(out), 32)));
  ASSERT_EQ(0u, hash_SHA512(nullptr, 0, out, 64));
  EXPECT_EQ(ToHex(OpenSslDigest(EVP_sha512(), "")), ToHex(std::string(reinterpret_cast<char*>(out), 64)));
}

// ---------------------------------------------------------------------------------------------------
// HMAC

using HmacFn = std::uint32_t (*)(const unsigned char*, std::uint32_t, const unsigned char*, std::uint32_t,
                                 unsigned char*);

struct HmacInfo {
  const char* name;
  HmacFn fn;
  std::size_t macLen;
  std::size_t blockLen;
  const EVP_MD* (*md)();
};

const HmacInfo kHmacs[] = {
    {"HMAC-SHA-256", hmac_SHA256, 32, 64, EVP_sha256},
    {"HMAC-SHA-512", hmac_SHA512, 64, 128, EVP_sha512},
};

// Runs the MAC into a buffer with guard bytes and checks that exactly macLen bytes were written.
std::string Mac(const HmacInfo& h, const std::string& key, const std::string& msg) {
  std::vector<unsigned char> out(h.macLen + 8, 0xA5);
  EXPECT_EQ(0u, h.fn(U(msg), static_cast<std::uint32_t>(msg.size()), U(key),
                     static_cast<std::uint32_t>(key.size()), out.data()));
  EXPECT_EQ(std::string(8, '\xA5'), std::string(out.end() - 8, out.end())) << "written past the MAC";
  return std::string(out.begin(), out.end() - 8);
}

TEST(Hmac, Rfc4231AllCases) {
  ForEachVector(CryptoDataFile("hmac_sha2_rfc4231.txt"), [](VectorBlock& v) {
    SCOPED_TRACE("test case " + v.Text("Case"));
    const std::string key = v.Bytes("Key");
    const std::string data = v.Bytes("Data");
    const std::size_t truncatedTo = v.Has("TruncatedTo") ? v.Number("TruncatedTo") / 8 : 0;
    for (const HmacInfo& h : kHmacs) {
      SCOPED_TRACE(h.name);
      const std::string expected = v.Bytes(h.name);
      ASSERT_EQ(truncatedTo ? truncatedTo : h.macLen, expected.size());
      EXPECT_EQ(ToHex(expected), ToHex(Mac(h, key, data).substr(0, expected.size())));
    }
  });
}

// Keys shorter than, equal to and longer than the digest and the block (a key of exactly one block is
// used as it is, one byte more is hashed first), with messages around the block size.
TEST(Hmac, MatchesOpenSslForKeyLengthsAroundTheBlockSize) {
  for (const HmacInfo& h : kHmacs) {
    const std::size_t b = h.blockLen;
    const std::size_t l = h.macLen;
    for (std::size_t keyLen : {std::size_t{0}, std::size_t{1}, l - 1, l, l + 1, b - 1, b, b + 1, 2 * b,
                               2 * b + 1, std::size_t{300}}) {
      for (std::size_t msgLen : {std::size_t{0}, std::size_t{1}, b - 1, b, b + 1, std::size_t{1000}}) {
        SCOPED_TRACE(std::string(h.name) + " key " + std::to_string(keyLen) + " message " +
                     std::to_string(msgLen));
        const std::string key = RandomBytes(keyLen, static_cast<unsigned>(keyLen + 1));
        const std::string msg = RandomBytes(msgLen, static_cast<unsigned>(msgLen + 1000));
        EXPECT_EQ(ToHex(OpenSslHmac(h.md(), key, msg)), ToHex(Mac(h, key, msg)));
      }
    }
  }
}

TEST(Hmac, NullPointersAreRefusedWhateverTheLength) {
  const unsigned char byte = 0x61;
  for (const HmacInfo& h : kHmacs) {
    SCOPED_TRACE(h.name);
    unsigned char out[64];
    std::memset(out, 0xA5, sizeof(out));
    EXPECT_EQ(2u, h.fn(nullptr, 0, &byte, 1, out));
    EXPECT_EQ(2u, h.fn(nullptr, 5, &byte, 1, out));
    EXPECT_EQ(2u, h.fn(&byte, 1, nullptr, 0, out));
    EXPECT_EQ(2u, h.fn(&byte, 1, &byte, 1, nullptr));
    EXPECT_EQ(std::string(64, '\xA5'), std::string(reinterpret_cast<char*>(out), 64));
  }
}

}  // namespace
