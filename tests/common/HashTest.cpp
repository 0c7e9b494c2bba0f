/*
 * Checks the digests of oqcHash (MD5, SHA-1, SHA-256, a seeded MD5 and the sampling digest EHBS)
 * against fixed hex strings, OpenSSL and the sha256sum tool. Most tests take an object through
 * Init, Update and Finish and then read the hex or raw result; Digest wraps that order of calls so
 * that the same data can be fed in pieces of different sizes. ReferenceSamples selects the EHBS
 * bytes separately, and the SHA-1 of its selection is what the EHBS results must equal. Further
 * tests pin what comes back for steps out of order, null or empty input, and missing or empty
 * files.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "hash/oqDigest.h"
#include "hash/oqcHashImpl.h"
#include "oq/cmn/oqcHash.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"

using oq::cmn::oqcHash;
using oq::cmn::oqUInt8;
namespace digest = oq::cmn::digest;

namespace {

// Hexadecimal digest by OpenSSL, the form oqcHash returns.
std::string OpenSslHexDigest(const EVP_MD* md, const std::string& data) {
  return tvgtest::ToHex(tvgtest::OpenSslDigest(md, data));
}

// Runs one algorithm of oqcHash over data cut into pieces of the given size.
std::string Digest(const std::string& algorithm, const std::string& data, size_t piece) {
  // A new object for each call, so nothing carries over from another algorithm or piece size.
  oqcHash hash;
  const auto* p = reinterpret_cast<const oqUInt8*>(data.data());
  if (algorithm == "md5") {
    hash.MD5Init(0);
    // The last piece is cut to what is left: 80 bytes in pieces of 63 go in as 63 and 17. The
    // piece size must not be 0 for non-empty data, or the loop would not advance.
    for (size_t i = 0; i < data.size(); i += piece) hash.MD5Update(p + i, std::min(piece, data.size() - i));
    hash.MD5Finish();
    return hash.GetMD5();
  }
  if (algorithm == "sha1") {
    hash.SHA1Init();
    for (size_t i = 0; i < data.size(); i += piece) hash.SHA1Update(p + i, std::min(piece, data.size() - i));
    hash.SHA1Finish();
    return hash.GetSHA1();
  }
  // Each name other than "md5" and "sha1" ends up here; the tests pass "sha256".
  hash.SHA2Init();
  for (size_t i = 0; i < data.size(); i += piece) hash.SHA2Update(p + i, std::min(piece, data.size() - i));
  hash.SHA2Finish();
  return hash.GetSHA2();
}

// Each message goes in whole, byte by byte and in pieces of 63. As 63 is one less than the 64-byte
// block of these algorithms, each piece starts at a different offset in the block.
TEST(HashTest, StandardVectors) {
  struct Case {
    const char* algorithm;
    std::string message;
    const char* hex;
  } cases[] = {
      // RFC 1321 appendix A.5
      {"md5", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // FIPS 180 examples
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"sha256", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Twenty characters are enough to tell the messages apart and keep the one of a million
    // letters out of the failure text.
    SCOPED_TRACE(std::string(c.algorithm) + " of " + c.message.substr(0, 20));
    if (c.message.empty()) continue;  // Update refuses length 0; covered below
    EXPECT_EQ(c.hex, Digest(c.algorithm, c.message, c.message.size()));
    EXPECT_EQ(c.hex, Digest(c.algorithm, c.message, 1));
    EXPECT_EQ(c.hex, Digest(c.algorithm, c.message, 63));
  }
}

// The lengths sit around the padding limits. A final block has room for 55 message bytes beside
// the 0x80 mark and the 8-byte length, so 56 needs one more block; 119 and 120 are the same step
// one block later.
TEST(HashTest, DifferentialAgainstOpenSslForManyLengthsAndCuts) {
  for (size_t len : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u, 70001u}) {
    const std::string data = tvgtest::RandomBytes(len, static_cast<unsigned>(len));
    // A piece larger than the data ends up as one update, because Digest shortens it. For length 1
    // all five choices therefore feed the same single byte.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(100), len}) {
      SCOPED_TRACE("length " + std::to_string(len) + " piece " + std::to_string(piece));
      EXPECT_EQ(OpenSslHexDigest(EVP_md5(), data), Digest("md5", data, piece));
      EXPECT_EQ(OpenSslHexDigest(EVP_sha1(), data), Digest("sha1", data, piece));
      EXPECT_EQ(OpenSslHexDigest(EVP_sha256(), data), Digest("sha256", data, piece));
    }
  }
}

TEST(HashTest, RawDigestsMatchTheirText) {
  oqcHash hash;
  const std::string abc = "abc";
  // Sized for the 32 bytes of SHA-256; the MD5 part below uses only the first 16.
  oqUInt8 raw[32];
  hash.SHA2Init();
  ASSERT_TRUE(hash.SHA2Update(abc.data(), 3));
  hash.SHA2Finish();
  ASSERT_TRUE(hash.GetSHA2(raw));
  // The length is given explicitly because a digest may contain zero bytes, where a string built
  // from the pointer alone would end.
  EXPECT_EQ(hash.GetSHA2(), tvgtest::ToHex(std::string(reinterpret_cast<char*>(raw), 32)));
  hash.MD5Init(0);
  hash.MD5Update(abc.data(), 3);
  hash.MD5Finish();
  ASSERT_TRUE(hash.GetMD5(raw));
  EXPECT_EQ(hash.GetMD5(), tvgtest::ToHex(std::string(reinterpret_cast<char*>(raw), 16)));
}

TEST(HashTest, UpdateRefusesNullAndEmptyInput) {
  oqcHash hash;
  hash.SHA2Init();
  EXPECT_FALSE(hash.SHA2Update(nullptr, 3));
  EXPECT_FALSE(hash.SHA2Update("abc", 0));
  EXPECT_FALSE(hash.MD5Update(nullptr, 1));
  EXPECT_FALSE(hash.SHA1Update("x", 0));
  EXPECT_FALSE(hash.EHBSUpdate(nullptr, 1));
  EXPECT_FALSE(hash.EHBSUpdate("x", 0));
  // The refused calls must not have disturbed the running SHA-256: the result is still that of
  // "abc" alone.
  ASSERT_TRUE(hash.SHA2Update("abc", 3));
  hash.SHA2Finish();
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hash.GetSHA2());
}

// The seeded variant has no published vectors: these were recorded from the library's first
// implementation, which wrote the multipliers out itself, and pin them (seeds near the wrap of 2^32
// included), whole and in pieces across blocks.
TEST(HashTest, SeededMd5KeepsItsRecordedResults) {
  // The bytes run 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 4.
  // The 1000 bytes make 15 full blocks and 40 bytes over.
  std::string counting(1000, '\0');
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<char>(i * 7 + 1);
  // Seed 0 has to be plain MD5, so its row holds the same hex as the published vector for "abc".
  const struct {
    oq::cmn::oqUInt32 seed;
    std::string message;
    const char* hex;
  } cases[] = {
      {0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {1, "abc", "4aa6bb083af3c72fadecefef65fcb2e0"},
      {1, counting, "69118d098c5886230dd73fc419929617"},
      {2, "abc", "a53cc31cc1a22f105bcda73011f319b0"},
      {2, counting, "2d087f7dbe97bd8e067285a79672a23d"},
      {0x9e3779b9, "abc", "5301fccb63fcffd8c4cb442d818b44ed"},
      {0x9e3779b9, counting, "6fb3fa5da259a485993e5d42a130a6b0"},
      {0xffffffff, "abc", "81a29c26bd2d59b8f7c6d136fd34efb2"},
      {0xffffffff, counting, "104de46504783a334e22c69119e36f50"},
  };
  for (const auto& c : cases) {
    // Pieces of 7 meet a block boundary only every 448 bytes, so most blocks are put together from
    // split pieces. For "abc" both sizes send the three bytes at once.
    for (size_t piece : {c.message.size(), size_t(7)}) {
      SCOPED_TRACE("seed " + std::to_string(c.seed) + " length " + std::to_string(c.message.size()) + " piece " +
                   std::to_string(piece));
      oqcHash hash;
      ASSERT_TRUE(hash.MD5Init(c.seed));
      for (size_t i = 0; i < c.message.size(); i += piece) {
        ASSERT_TRUE(hash.MD5Update(c.message.data() + i,
                                   static_cast<oq::cmn::oqUInt32>(std::min(piece, c.message.size() - i))));
      }
      ASSERT_TRUE(hash.MD5Finish());
      EXPECT_EQ(c.hex, hash.GetMD5());
    }
  }
}

// Out of order, every step is refused and the last finished digest stays; Init starts over on the
// same object.
TEST(HashTest, StepsOutOfOrderAreRefusedAndInitStartsOver) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  oqcHash hash;
  oqUInt8 raw[32];
  EXPECT_FALSE(hash.SHA2Update("abc", 3));
  EXPECT_FALSE(hash.SHA2Finish());
  EXPECT_FALSE(hash.GetSHA2SoFar(raw));
  EXPECT_EQ("", hash.GetSHA2SoFar());
  // With nothing finished yet, the getter for the final digest gives 64 zeros, while the one for
  // the digest so far gives an empty text.
  EXPECT_EQ(std::string(64, '0'), hash.GetSHA2());
  EXPECT_FALSE(hash.MD5Update("abc", 3));
  EXPECT_FALSE(hash.SHA1Finish());

  ASSERT_TRUE(hash.SHA2Init());
  ASSERT_TRUE(hash.SHA2Update("abc", 3));
  ASSERT_TRUE(hash.SHA2Finish());
  // Finish closes the computation. A later Update or second Finish fails, but the stored digest
  // must stay readable.
  EXPECT_FALSE(hash.SHA2Update("d", 1));
  EXPECT_FALSE(hash.SHA2Finish());
  EXPECT_EQ("", hash.GetSHA2SoFar());
  EXPECT_EQ(abc, hash.GetSHA2());

  ASSERT_TRUE(hash.SHA2Init());
  // Right after Init the digest so far is that of the empty message, which also shows that nothing
  // of the previous "abc" is left.
  EXPECT_EQ(tvgtest::Sha256Hex(""), hash.GetSHA2SoFar());
  ASSERT_TRUE(hash.SHA2Update("abc", 3));
  EXPECT_EQ(abc, hash.GetSHA2SoFar());
  ASSERT_TRUE(hash.SHA2Finish());
  EXPECT_EQ(abc, hash.GetSHA2());
}

// The internal context: a seed only for MD5, and the digest so far of a seeded computation.
TEST(HashTest, DigestContextSeedsOnlyMd5) {
  for (auto algorithm : {digest::Algorithm::kSha1, digest::Algorithm::kSha256}) {
    digest::Context context(algorithm);
    // The refused Init leaves the context unstarted, so the Update after it must fail as well.
    EXPECT_FALSE(context.Init(1));
    EXPECT_FALSE(context.Update(reinterpret_cast<const uint8_t*>("abc"), 3));
  }
  digest::Context md5(digest::Algorithm::kMd5);
  ASSERT_TRUE(md5.Init(1));
  ASSERT_TRUE(md5.Update(reinterpret_cast<const uint8_t*>("abc"), 3));
  uint8_t peeked[16], final[16];
  // Peek has to come before Final, since a finished context refuses it, as the last check expects.
  ASSERT_TRUE(md5.Peek(peeked));
  ASSERT_TRUE(md5.Final(final));
  // The same hex as the recorded row for seed 1 and "abc", so the context and oqcHash must agree
  // on what a seed does.
  EXPECT_EQ("4aa6bb083af3c72fadecefef65fcb2e0", tvgtest::ToHex(std::string(reinterpret_cast<char*>(final), 16)));
  EXPECT_EQ(0, memcmp(peeked, final, 16));
  EXPECT_FALSE(md5.Peek(peeked));
}

// Reference walk written from the definition, to check the sampler independently.
std::string ReferenceSamples(const std::string& data) {
  // Half-open ranges still to visit. Each step takes one and adds two, so the queue cannot run
  // dry; reading through head instead of erasing keeps the order breadth first.
  std::vector<std::pair<size_t, size_t>> queue{{0, data.size()}};
  size_t head = 0;
  std::string recorded;
  bool seen[256] = {};
  for (int step = 0; step < 4096; ++step) {
    // A copy and not a reference, because push_back below may move the vector's storage.
    auto [s, e] = queue[head++];
    // Ranges that cannot shrink further still give a valid index: {0, 1} has its middle at 0 and
    // splits into {0, 0} and {0, 1}.
    const size_t m = (s + e) / 2;
    const unsigned char v = data[m];
    // The low bit of the sampled byte decides which half is queued first: the left one for odd
    // values, the right one for even values. The recorded order, and so the digest, depends on it.
    if (v & 1) {
      queue.push_back({s, m});
      queue.push_back({m, e});
    } else {
      queue.push_back({m, e});
      queue.push_back({s, m});
    }
    // Only the first sight of a value is recorded, so the result is at most 256 bytes long however
    // large the data is.
    if (!seen[v]) {
      seen[v] = true;
      recorded += static_cast<char>(v);
    }
  }
  return recorded;
}

std::string Sha1Hex(const std::string& data) { return OpenSslHexDigest(EVP_sha1(), data); }

TEST(HashTest, EhbsSamplesDistinctValuesBreadthFirst) {
  // Never started: Finish fails and the text is empty, unlike GetSHA2, which gives zeros in that
  // state.
  oqcHash hash;
  EXPECT_FALSE(hash.EHBSFinish());
  EXPECT_EQ("", hash.GetEHBS());
  oqUInt8 raw[20];
  EXPECT_FALSE(hash.GetEHBS(raw));

  struct Case {
    std::string name;
    std::string data;
  } cases[] = {
      {"one byte", "\x5a"},
      {"all equal", std::string(5000, 'q')},
      {"random", tvgtest::RandomBytes(100000, 3)},
      {"two values", std::string(300, '\x01') + std::string(300, '\x02')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = ReferenceSamples(c.data);
    oqcHash h;
    h.EHBSInit();
    ASSERT_TRUE(h.EHBSUpdate(c.data.data(), c.data.size()));
    ASSERT_TRUE(h.EHBSFinish());
    EXPECT_EQ(Sha1Hex(expected), h.GetEHBS());
    ASSERT_TRUE(h.GetEHBS(raw));
    EXPECT_EQ(h.GetEHBS(), tvgtest::ToHex(std::string(reinterpret_cast<char*>(raw), 20)));
  }
  // One byte: that byte once. All equal: one value.
  EXPECT_EQ("\x5a", ReferenceSamples("\x5a"));
  EXPECT_EQ(1u, ReferenceSamples(std::string(5000, 'q')).size());

  // The filled tail of the output buffer repeats the last value picked.
  oqUInt8 out[16];
  // Worked through: the middle of {0, 6} is index 3, value 1, which is odd, so {0, 3} comes next;
  // its middle is index 1, value 2. The output starts 1, 2 and the other 14 places must hold 2.
  const std::string two = std::string(3, '\x02') + std::string(3, '\x01');
  const auto n = oq::cmn::oqcHashImpl::EHBS_Update(reinterpret_cast<const oqUInt8*>(two.data()), 6, out, 16);
  ASSERT_EQ(2u, n);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(out[1], out[i]);
}

TEST(HashTest, FileDigests) {
  tvgtest::TempDir dir;
  tvgtest::WriteFile(dir / "abc", "abc");
  tvgtest::WriteFile(dir / "empty", "");
  // One object serves all the files below, so a result must not depend on what an earlier call,
  // failed or not, left in it.
  oqcHash hash;
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hash.GetSHA2FromFile(dir / "abc"));
  EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hash.GetSHA1FromFile(dir / "abc"));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hash.GetMD5FromFile(dir / "abc"));
  // An empty file gives the empty text just as a missing one does, and not the digest of zero
  // bytes.
  for (const std::string& path : {dir / "empty", dir / "missing", std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ("", hash.GetSHA2FromFile(path));
    EXPECT_EQ("", hash.GetSHA1FromFile(path));
    EXPECT_EQ("", hash.GetMD5FromFile(path));
    EXPECT_EQ("", hash.GetEHBSFromFile(path));
  }
  // Sizes around the read chunk, checked against the system's sha256sum.
  for (size_t size : {size_t(1), size_t(4095), size_t(4096), size_t(262143), size_t(262144), size_t(1000001)}) {
    SCOPED_TRACE(size);
    const std::string data = tvgtest::RandomBytes(size, static_cast<unsigned>(size));
    tvgtest::WriteFile(dir / "f", data);
    // sha256sum prints the 64 hex digits first and the file name after them, so only the first 64
    // characters are compared.
    const auto sum = tvgtest::RunCommand("sha256sum " + tvgtest::ShellQuote(dir / "f"));
    ASSERT_EQ(0, sum.status);
    EXPECT_EQ(sum.output.substr(0, 64), hash.GetSHA2FromFile(dir / "f"));
    EXPECT_EQ(OpenSslHexDigest(EVP_md5(), data), hash.GetMD5FromFile(dir / "f"));
  }
}

// A digest taken part-way leaves the running computation as it was: the prefix's digest, then the
// whole's, from one stream of updates, at cuts inside a block, on a block boundary and at the start.
TEST(HashTest, Sha2SoFarGivesThePrefixDigestAndGoesOn) {
  const std::string data = tvgtest::RandomBytes(1000, 4);
  for (size_t cut : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(872), size_t(1000)}) {
    SCOPED_TRACE(cut);
    oqcHash hash;
    hash.SHA2Init();
    // Both updates are guarded because a length of 0 is refused: cut 0 has nothing before it and
    // cut 1000 nothing after it.
    if (cut > 0) hash.SHA2Update(data.data(), static_cast<oq::cmn::oqUInt32>(cut));
    EXPECT_EQ(tvgtest::Sha256Hex(data.substr(0, cut)), hash.GetSHA2SoFar());
    EXPECT_EQ(tvgtest::Sha256Hex(data.substr(0, cut)), hash.GetSHA2SoFar());  // asking twice changes nothing
    if (cut < data.size()) hash.SHA2Update(data.data() + cut, static_cast<oq::cmn::oqUInt32>(data.size() - cut));
    hash.SHA2Finish();
    EXPECT_EQ(tvgtest::Sha256Hex(data), hash.GetSHA2());
  }
}

// The digest without a tail comes from the same read as the whole one; the tail lengths the agent does
// not use (0, longer than the file) still follow the rule.
TEST(HashTest, FileDigestWithoutItsTailFromOneRead) {
  tvgtest::TempDir dir;
  const std::string data = tvgtest::RandomBytes(262144 + 300, 9);
  tvgtest::WriteFile(dir / "f", data);
  tvgtest::WriteFile(dir / "empty", "");
  // A tail as long as the file leaves the digest of no bytes, and one byte more leaves an empty
  // text. For the empty file the two results differ: with tail 0 the whole digest is an empty
  // text, but the one without its tail is the digest of no bytes.
  const struct {
    std::string path;
    unsigned tail;
    std::string whole, withoutTail;
  } cases[] = {
      {dir / "f", 0, tvgtest::Sha256Hex(data), tvgtest::Sha256Hex(data)},
      {dir / "f", 300, tvgtest::Sha256Hex(data), tvgtest::Sha256Hex(data.substr(0, 262144))},
      {dir / "f", 262144 + 300, tvgtest::Sha256Hex(data), tvgtest::Sha256Hex("")},
      {dir / "f", 262144 + 301, tvgtest::Sha256Hex(data), ""},
      {dir / "empty", 0, "", tvgtest::Sha256Hex("")},
      {dir / "empty", 1, "", ""},
      {dir / "missing", 0, "", ""},
  };
  oqcHash hash;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " tail " + std::to_string(c.tail));
    // Filled beforehand to show that the call overwrites it even when the file is missing.
    std::string withoutTail = "stale";
    EXPECT_EQ(c.whole, hash.GetSHA2FromFile(c.path, c.tail, withoutTail));
    EXPECT_EQ(c.withoutTail, withoutTail);
  }
}

TEST(HashTest, EhbsOfAFileSamplesEachTenMebibyteChunkOnItsOwn) {
  tvgtest::TempDir dir;
  const size_t chunk = 10 * 1024 * 1024;
  const std::string data = tvgtest::RandomBytes(chunk + 12345, 9);
  tvgtest::WriteFile(dir / "big", data);
  // Each chunk is sampled with a fresh record of seen values, so a value can appear once for each
  // chunk. One SHA-1 then runs over both selections in file order; the 12345 bytes left over form
  // the second chunk.
  const std::string expected =
      Sha1Hex(ReferenceSamples(data.substr(0, chunk)) + ReferenceSamples(data.substr(chunk)));
  oqcHash hash;
  EXPECT_EQ(expected, hash.GetEHBSFromFile(dir / "big"));
  // Not the same as sampling the whole file at once.
  EXPECT_NE(Sha1Hex(ReferenceSamples(data)), expected);
}

}  // namespace
