// Rebuilding a file from a base and a patch-from delta: the deltas tvgpub makes, and the zstd command's
// own, applied with the checks each failure must trip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "run/oqDeltaPatch.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "tvgpubDelta.h"

namespace {

using tvgtest::TempDir;

// Records of random bytes with readable names, as a signature database holds them.
std::string Records(std::mt19937& random, std::size_t count) {
  // The generator is taken by reference, so a second call goes on with its sequence and gives new
  // bytes, though the names start again at rec0.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "rec" + std::to_string(i) + ":Trojan.Generic." + std::to_string(random() % 9999) + ":";
    // 16 to 215 bytes, about 115 on average. The remainder of the raw output is used, not a
    // standard distribution, whose results may differ between libraries.
    const std::size_t length = 16 + random() % 200;
    for (std::size_t j = 0; j < length; ++j) text += static_cast<char>(random());
  }
  return text;
}

// Closes what was opened when the scope ends; -1 marks a descriptor that was never opened or whose
// open failed.
struct Fds {
  int base = -1, delta = -1, out = -1;
  ~Fds() {
    for (int fd : {base, delta, out}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

class DeltaPatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed makes base, target and delta inputs the same on each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    base_ = Records(random, 12000);  // about 1.5 MiB
    target_ = base_;
    // A few records rewritten in place, one region dropped, new records at the end.
    for (std::size_t at : {1000u, 400000u, 900000u}) {
      for (std::size_t j = 0; j < 300; ++j) target_[at + j] = static_cast<char>(random());
    }
    // The cut lies between the second and third rewritten places, so what follows moves: the edit
    // made at 900000 ends up at 895000. The delta must find matches at shifted offsets, not just
    // at equal ones.
    target_.erase(600000, 5000);
    target_ += Records(random, 40);
    tvgtest::WriteFile(dir_ / "base", base_);
    tvgtest::WriteFile(dir_ / "target", target_);
    std::string error;
    // A fatal failure in SetUp makes the test body be skipped, so no test runs with an empty
    // delta_.
    ASSERT_TRUE(tvgpub::MakeDelta(dir_ / "base", dir_ / "target", dir_ / "delta", error)) << error;
    delta_ = tvgtest::ReadFile(dir_ / "delta");
  }

  // Applies the delta bytes to the base bytes; the result file's content in `result`.
  bool Apply(const std::string& base, const std::string& delta, std::uint64_t size, std::size_t memory,
             std::string& sha, std::string& error, std::string* result = nullptr) {
    // The inputs are written afresh on each call, so a test can apply several spoiled variants one
    // after another.
    tvgtest::WriteFile(dir_ / "b", base);
    tvgtest::WriteFile(dir_ / "d", delta);
    ::unlink((dir_ / "o").c_str());
    Fds fds;
    fds.base = ::open((dir_ / "b").c_str(), O_RDONLY | O_CLOEXEC);
    fds.delta = ::open((dir_ / "d").c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL refuses an existing file, which is why the result of the previous call is unlinked
    // first.
    fds.out = ::open((dir_ / "o").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_TRUE(fds.base >= 0 && fds.delta >= 0 && fds.out >= 0);
    const bool ok = oqfApplyDelta(fds.base, fds.delta, fds.out, size, memory, sha, error);
    // Read after a failure too, so that a test can see how much was written before the application
    // stopped.
    if (result != nullptr) *result = tvgtest::ReadFile(dir_ / "o");
    return ok;
  }

  // 64 MiB, well above the 16 MiB window (2 to the power 24) that the zstd commands below ask for
  // with --long=24.
  static constexpr std::size_t kMemory = 64u << 20;
  TempDir dir_;
  std::string base_, target_, delta_;
};

TEST_F(DeltaPatchTest, RebuildsTheTargetWithItsDigestFromAFractionOfItsBytes) {
  // Less than a twentieth of the target. The new content is 3 * 300 = 900 rewritten bytes and 40
  // short records; the rest can be copied from the base.
  EXPECT_LT(delta_.size() * 20, target_.size()) << "the delta carries little more than the changes";
  std::string sha, error, result;
  ASSERT_TRUE(Apply(base_, delta_, target_.size(), kMemory, sha, error, &result)) << error;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing more than a megabyte of binary
  // text.
  EXPECT_TRUE(result == target_);
  EXPECT_EQ(tvgtest::Sha256Hex(target_), sha);

  // From nothing (an empty base) the frame is a plain compressed copy.
  tvgtest::WriteFile(dir_ / "empty", "");
  ASSERT_TRUE(tvgpub::MakeDelta(dir_ / "empty", dir_ / "target", dir_ / "from-empty", error)) << error;
  ASSERT_TRUE(Apply("", tvgtest::ReadFile(dir_ / "from-empty"), target_.size(), kMemory, sha, error, &result))
      << error;
  EXPECT_TRUE(result == target_);
}

TEST_F(DeltaPatchTest, FramesFromTheZstdCommandApply) {
  // Another maker of the format, without a content checksum: the result is still exact.
  ASSERT_EQ(0, std::system(("zstd -q -9 --long=24 --no-check --patch-from=" + (dir_ / "base") + " " +
                            (dir_ / "target") + " -o " + (dir_ / "cli.zst"))
                               .c_str()));
  std::string sha, error, result;
  ASSERT_TRUE(Apply(base_, tvgtest::ReadFile(dir_ / "cli.zst"), target_.size(), kMemory, sha, error, &result))
      << error;
  EXPECT_TRUE(result == target_);
  EXPECT_EQ(tvgtest::Sha256Hex(target_), sha);
}

TEST_F(DeltaPatchTest, EveryFaultFailsTheApplication) {
  std::string flipped = delta_;
  flipped[flipped.size() / 2] ^= 0x5a;
  std::string otherBase = base_;
  // One bit differs and the length stays the same, so the wrong base cannot be told by its size.
  otherBase[base_.size() / 3] ^= 1;
  const struct {
    const char* name;
    std::string base, delta;
    std::uint64_t size;
    std::size_t memory;
    // Matched as a substring, which ties each case to its own kind of failure: a refusal for
    // another reason does not pass.
    const char* error;  // a part of the message
  } kCases[] = {
      {"damaged delta", base_, flipped, target_.size(), kMemory, "damaged"},
      {"delta cut short", base_, delta_.substr(0, delta_.size() - 100), target_.size(), kMemory, "damaged"},
      {"data after the frame", base_, delta_ + delta_, target_.size(), kMemory, "after the frame"},
      {"no frame at all", base_, std::string(4096, 'x'), target_.size(), kMemory, "damaged"},
      {"empty delta", base_, "", target_.size(), kMemory, "damaged"},
      {"applied to other bytes", otherBase, delta_, target_.size(), kMemory, "damaged"},
      {"applied to nothing", "", delta_, target_.size(), kMemory, "damaged"},
      {"result longer than published", base_, delta_, target_.size() - 1, kMemory, "declares"},
      {"result shorter than published", base_, delta_, target_.size() + 1, kMemory, "declares"},
      {"window above the memory limit", base_, delta_, target_.size(), 1u << 20, "memory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string sha, error;
    EXPECT_FALSE(Apply(c.base, c.delta, c.size, c.memory, sha, error));
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    // No digest is handed out on failure, so a caller cannot mistake that of a partial result for
    // a good one.
    EXPECT_EQ("", sha);
  }
}

TEST_F(DeltaPatchTest, AFrameWithoutItsSizeStillStopsAtThePublishedSize) {
  // A frame need not declare its size: the bound holds while decoding.
  ASSERT_EQ(0, std::system(("zstd -q --no-content-size --long=24 --patch-from=" + (dir_ / "base") + " " +
                            (dir_ / "target") + " -o " + (dir_ / "streamed.zst"))
                               .c_str()));
  const std::string streamed = tvgtest::ReadFile(dir_ / "streamed.zst");
  std::string sha, error, result;
  EXPECT_FALSE(Apply(base_, streamed, 100000, kMemory, sha, error, &result));
  EXPECT_NE(std::string::npos, error.find("longer than 100000")) << error;
  // The part decoded before the stop may remain in the output, but it never exceeds the size asked
  // for.
  EXPECT_LE(result.size(), 100000u);
  // Five bytes too many: the frame ends before the expected size is reached, which is noticed only
  // at its end and so has a message of its own.
  EXPECT_FALSE(Apply(base_, streamed, target_.size() + 5, kMemory, sha, error));
  EXPECT_NE(std::string::npos, error.find("instead of")) << error;
  // The same frame passes with the exact size, so both refusals above came from the size alone.
  EXPECT_TRUE(Apply(base_, streamed, target_.size(), kMemory, sha, error, &result)) << error;
  EXPECT_TRUE(result == target_);
}

TEST_F(DeltaPatchTest, AnUnwritableResultFails) {
  tvgtest::WriteFile(dir_ / "b", base_);
  tvgtest::WriteFile(dir_ / "d", delta_);
  Fds fds;
  fds.base = ::open((dir_ / "b").c_str(), O_RDONLY | O_CLOEXEC);
  fds.delta = ::open((dir_ / "d").c_str(), O_RDONLY | O_CLOEXEC);
  // The open succeeds and only the writing fails. Apply cannot be used here, since it opens its
  // output for writing.
  fds.out = ::open((dir_ / "b").c_str(), O_RDONLY | O_CLOEXEC);  // opened for reading only
  std::string sha, error;
  EXPECT_FALSE(oqfApplyDelta(fds.base, fds.delta, fds.out, target_.size(), kMemory, sha, error));
  EXPECT_NE(std::string::npos, error.find("cannot be written")) << error;
}

}  // namespace
