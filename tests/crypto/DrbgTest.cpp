// Random bit generator and noise source. Expected outputs come from the independent CTR_DRBG of
// ReferenceCtrDrbg.h (NIST SP 800-90A on OpenSSL's ARIA-128-ECB).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ReferenceCtrDrbg.h"
#include "ctr_drbg_u.h"
#include "ctr_drbg_u_internal.h"
#include "noise_mac.h"
#include "noise_mac_internal.h"
#include "support/TestSupport.h"

namespace {

using Bytes = tvgtest::Bytes;

Bytes Random(size_t n, unsigned seed) {
  const std::string s = tvgtest::RandomBytes(n, seed);
  return Bytes(s.begin(), s.end());
}
std::string HexOf(const Bytes& b) { return tvgtest::ToHex(std::string(b.begin(), b.end())); }
using tvgtest::AppendBE32;
using tvgtest::Concat;
using RefDrbg = tvgtest::CtrDrbg;


// A noise source whose pools the test chooses; counts the gatherings.
struct ScriptedNoise {
  static std::vector<Bytes> pools;
  static size_t calls;
  static int Fill(uint8_t* pool, uint32_t pool_len) {
    EXPECT_EQ(64u, pool_len);
    const Bytes& p = pools.at(calls++ % pools.size());
    memcpy(pool, p.data(), 64);
    return 0;
  }
};
std::vector<Bytes> ScriptedNoise::pools;
size_t ScriptedNoise::calls = 0;

class DrbgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TvRBGFinalize();
    ScriptedNoise::pools = {Random(64, 101), Random(64, 102), Random(64, 103)};
    ScriptedNoise::calls = 0;
  }
  void TearDown() override {
    TvSetNoiseSource(nullptr);
    TvRBGFinalize();
  }

  // Instantiates the process-wide generator from the first scripted pool, and the reference with it.
  void InitializeWithScriptedNoise(RefDrbg& ref) {
    TvSetNoiseSource(&ScriptedNoise::Fill);
    ASSERT_EQ(0u, TvRBGInitialize());
    ASSERT_EQ(1u, ScriptedNoise::calls);
    ref.Instantiate(ScriptedNoise::pools[0], {}, {});
    ref.Generate(32);  // the draw that TvRBGInitialize discards
  }

  static Bytes Draw(uint32_t n, uint32_t* rc = nullptr) {
    Bytes out(n);
    const uint32_t r = TvGetRamdom(out.data(), n);
    if (rc != nullptr) *rc = r;
    else EXPECT_EQ(0u, r);
    return out;
  }
};

TEST_F(DrbgTest, MechanismsMatchTheStandard) {
  struct Step {
    char op;  // 'g' generate, 'r' reseed
    uint32_t len;
    bool additional;
  };
  const std::vector<Step> steps = {{'g', 16, false}, {'g', 17, false}, {'g', 1, true},  {'r', 0, false},
                                   {'g', 32, false}, {'r', 0, true},   {'g', 33, true}, {'g', 100, false}};
  struct Case {
    const char* name;
    uint32_t entropy, nonce, pers;
  };
  const Case cases[] = {
      {"entropy 16, nonce 8, personalisation 16", 16, 8, 16},
      {"entropy only", 32, 0, 0},
      {"64-byte entropy and long personalisation", 64, 0, 45},
      {"lengths that end mid-block", 7, 3, 1},
  };
  unsigned seed = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctr_initialize();
    const Bytes entropy = Random(c.entropy, seed++), nonce = Random(c.nonce, seed++),
                pers = Random(c.pers, seed++);
    CTR_DRBG_STATE state;
    memset(&state, 0, sizeof state);
    ASSERT_EQ(0u, ctr_drbg_instantiate(&state, entropy.data(), c.entropy, c.nonce ? nonce.data() : nullptr,
                                       c.nonce, c.pers ? pers.data() : nullptr, c.pers));
    RefDrbg ref;
    ref.Instantiate(entropy, nonce, pers);
    EXPECT_EQ(1u, state.reseed_counter);

    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const Bytes add = s.additional ? Random(19 + i, seed++) : Bytes();
      const uint8_t* add_ptr = s.additional ? add.data() : nullptr;
      if (s.op == 'r') {
        const Bytes fresh = Random(16 + i, seed++);
        ASSERT_EQ(0u, ctr_drbg_reseed(&state, fresh.data(), uint32_t(fresh.size()), add_ptr, uint32_t(add.size())));
        ref.Reseed(fresh, add);
        EXPECT_EQ(1u, state.reseed_counter);
      } else {
        const uint32_t before = state.reseed_counter;
        Bytes out(s.len);
        ASSERT_EQ(0u, ctr_drbg_generate(&state, out.data(), s.len, add_ptr, uint32_t(add.size())));
        EXPECT_EQ(HexOf(ref.Generate(s.len, add)), HexOf(out));
        EXPECT_EQ(before + 1, state.reseed_counter);
      }
    }
  }
}

TEST_F(DrbgTest, KnownAnswerSequenceMatchesTheStandardAfterAWipe) {
  for (unsigned seed : {300u, 310u}) {
    const Bytes entropy = Random(16, seed), nonce = Random(8, seed + 1), pers = Random(16, seed + 2),
                reseed = Random(16, seed + 3);
    RefDrbg ref;
    ref.Instantiate(entropy, nonce, pers);
    ref.Generate(16);
    ref.Reseed(reseed, {});
    const Bytes want = ref.Generate(16);

    TvRBGFinalize();  // the self-test runs it on a wiped generator
    Bytes out(16);
    ASSERT_EQ(0u, ctr_drbg_test(entropy.data(), 16, nonce.data(), 8, pers.data(), 16, reseed.data(), 16,
                                out.data(), 16));
    EXPECT_EQ(HexOf(want), HexOf(out));
  }
}

TEST_F(DrbgTest, GenerateRefusesEmptyAndNegativeLengths) {
  ctr_initialize();
  CTR_DRBG_STATE state;
  memset(&state, 0, sizeof state);
  const Bytes entropy = Random(32, 1);
  ASSERT_EQ(0u, ctr_drbg_instantiate(&state, entropy.data(), 32, nullptr, 0, nullptr, 0));
  for (uint32_t len : {0u, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE("length " + std::to_string(len));
    const CTR_DRBG_STATE before = state;
    uint8_t out[16];
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(uint32_t(TV_ERR_MEMORY), ctr_drbg_generate(&state, out, len, nullptr, 0));
    EXPECT_EQ(0, memcmp(&before, &state, sizeof state));
    EXPECT_EQ(Bytes(16, 0xee), Bytes(out, out + 16));
  }
}

TEST_F(DrbgTest, RandomBytesFollowTheInstantiatedGenerator) {
  RefDrbg ref;
  InitializeWithScriptedNoise(ref);
  EXPECT_EQ(32u, ctr_drbg_previous_output_len());
  for (uint32_t n : {17u, 1u, 16u, 100u, 4096u}) {
    SCOPED_TRACE("length " + std::to_string(n));
    EXPECT_EQ(HexOf(ref.Generate(n)), HexOf(Draw(n)));
    EXPECT_EQ(n, ctr_drbg_previous_output_len());
  }
}

TEST_F(DrbgTest, RandomBytesArgumentErrorsChangeNothing) {
  RefDrbg ref;
  InitializeWithScriptedNoise(ref);
  const CTR_DRBG_STATE before = *ctr_drbg_global_state();
  uint8_t out[8];
  memset(out, 0xee, sizeof out);
  EXPECT_EQ(uint32_t(TV_ERR_NULL_ARG), TvGetRamdom(nullptr, 16));
  EXPECT_EQ(uint32_t(TV_ERR_LENGTH), TvGetRamdom(out, 0));
  EXPECT_EQ(uint32_t(TV_ERR_LENGTH), TvGetRamdom(out, 0x80000000u));
  EXPECT_EQ(uint32_t(TV_ERR_LENGTH), TvGetRamdom(out, 0xffffffffu));
  EXPECT_EQ(Bytes(8, 0xee), Bytes(out, out + 8));
  EXPECT_EQ(0, memcmp(&before, ctr_drbg_global_state(), sizeof before));
  EXPECT_EQ(32u, ctr_drbg_previous_output_len());
  // The stream continues as if the refused calls had not happened.
  EXPECT_EQ(HexOf(ref.Generate(24)), HexOf(Draw(24)));
}

TEST_F(DrbgTest, ReseedsFromNoiseAtTheHundredThousandthRequest) {
  RefDrbg ref;
  InitializeWithScriptedNoise(ref);
  CTR_DRBG_STATE* state = ctr_drbg_global_state();
  EXPECT_EQ(2u, state->reseed_counter);  // the discarded draw was request 1

  // Request 99,999 is served from the current seed.
  state->reseed_counter = 99999;
  EXPECT_EQ(HexOf(ref.Generate(20)), HexOf(Draw(20)));
  EXPECT_EQ(1u, ScriptedNoise::calls);
  EXPECT_EQ(100000u, state->reseed_counter);

  // Request 100,000 gathers fresh noise and reseeds before producing its output.
  ref.Reseed(ScriptedNoise::pools[1], {});
  EXPECT_EQ(HexOf(ref.Generate(20)), HexOf(Draw(20)));
  EXPECT_EQ(2u, ScriptedNoise::calls);
  EXPECT_EQ(2u, state->reseed_counter);
  EXPECT_EQ(HexOf(ref.Generate(5)), HexOf(Draw(5)));
  EXPECT_EQ(2u, ScriptedNoise::calls);
}

TEST_F(DrbgTest, ContinuousTestRefusesARepeatedOutput) {
  RefDrbg ref;
  InitializeWithScriptedNoise(ref);
  const CTR_DRBG_STATE snapshot = *ctr_drbg_global_state();
  const Bytes first = Draw(24);

  // Rewinding the generator makes the next request repeat the last one, whatever its length: the
  // first min(new, previous) bytes are compared.
  for (uint32_t n : {24u, 8u, 40u}) {
    SCOPED_TRACE("length " + std::to_string(n));
    *ctr_drbg_global_state() = snapshot;
    Bytes out(n, 0xee);
    EXPECT_EQ(uint32_t(TV_ERR_RNG_REPEAT), TvGetRamdom(out.data(), n));
    EXPECT_EQ(Bytes(n, 0xee), out) << "nothing handed out";
    EXPECT_EQ(24u, ctr_drbg_previous_output_len()) << "the previous output is kept";
  }
  // The refused request still advanced the generator, so the next one passes.
  uint32_t rc = 0;
  const Bytes next = Draw(24, &rc);
  EXPECT_EQ(0u, rc);
  EXPECT_NE(first, next);
}

TEST_F(DrbgTest, FinalizeWipesTheGeneratorWhichStillServes) {
  RefDrbg ref;
  InitializeWithScriptedNoise(ref);
  Draw(16);
  ASSERT_EQ(0u, TvRBGFinalize());
  EXPECT_EQ(0u, ctr_drbg_previous_output_len());
  const Bytes zero(sizeof(CTR_DRBG_STATE), 0);
  EXPECT_EQ(0, memcmp(zero.data(), ctr_drbg_global_state(), zero.size()));

  // From the all-zero state the generator is deterministic; without a held previous output the same
  // bytes are not refused.
  const Bytes a = Draw(16);
  const Bytes b = Draw(16);
  EXPECT_NE(a, b);
  TvRBGFinalize();
  uint32_t rc = 1;
  EXPECT_EQ(a, Draw(16, &rc));
  EXPECT_EQ(0u, rc);
}

TEST_F(DrbgTest, InitializeFromRealNoiseGivesFreshStreams) {
  ASSERT_EQ(0u, TvRBGInitialize());
  EXPECT_EQ(32u, ctr_drbg_previous_output_len());
  const Bytes a = Draw(32);
  ASSERT_EQ(0u, TvRBGInitialize());
  const Bytes b = Draw(32);
  EXPECT_NE(a, b);
}

TEST(NoiseTest, AddToNoisePoolMixesTheSampleDigestIntoTheFirst64Bytes) {
  const Bytes sample = Random(300, 401);
  uint8_t digest[64];
  SHA512(sample.data(), sample.size(), digest);
  Bytes pool = Random(80, 402);
  const Bytes before = pool;
  EXPECT_EQ(0, AddToNoisePool(sample.data(), uint32_t(sample.size()), pool.data(), uint32_t(pool.size())));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(uint8_t(before[i] ^ digest[i]), pool[i]) << i;
  EXPECT_EQ(Bytes(before.begin() + 64, before.end()), Bytes(pool.begin() + 64, pool.end()));

  Bytes small = Random(63, 403);
  const Bytes small_before = small;
  EXPECT_EQ(-1, AddToNoisePool(sample.data(), uint32_t(sample.size()), small.data(), 63));
  EXPECT_EQ(small_before, small);
}

TEST(NoiseTest, GatheringsDifferAndTouchOnlyThePool) {
  Bytes a(80, 0), b(80, 0);
  EXPECT_EQ(0, GetNoise(a.data(), uint32_t(a.size())));
  EXPECT_EQ(0, GetNoise(b.data(), uint32_t(b.size())));
  EXPECT_NE(a, b);
  EXPECT_NE(Bytes(64, 0), Bytes(a.begin(), a.begin() + 64));
  EXPECT_EQ(Bytes(16, 0), Bytes(a.begin() + 64, a.end()));
}

TEST(NoiseTest, GatheringWritesNothingToTheProcessStreams) {
  // The commands that do not exist here cannot start or fail at once; no message of theirs may reach
  // the caller's standard output or error.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    uint8_t pool[64] = {0};
    _exit(GetNoise(pool, sizeof pool) == 0 ? 0 : 1);
  }
  close(fds[1]);
  std::string written;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) written.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("", written);
}

// Gatherings that run side by side still hand over their lines in order: all of gathering 0's, command by
// command, then gathering 1's, and so on, even when an early command's output is far larger than a pipe
// holds and a later one finishes first. Commands run without a shell ("$HOME" stays as written); one
// that cannot be started gives nothing.
TEST(NoiseTest, ConcurrentGatheringsKeepTheOrderOfTheirLines) {
  const char* const commands[] = {"/usr/bin/seq 1 100000", "/nonexistent/noise-tool x", "/bin/echo $HOME  two"};
  std::vector<std::string> expectedOne;
  for (int i = 1; i <= 100000; ++i) expectedOne.push_back(std::to_string(i) + "\n");
  expectedOne.push_back("$HOME two\n");

  std::vector<std::vector<std::string>> seen;
  auto sink = [](void* context, uint32_t gathering, const char* line, uint32_t len) {
    auto& lines = *static_cast<std::vector<std::vector<std::string>>*>(context);
    // Gatherings are handed over one after another, never interleaved.
    if (lines.empty() || lines.size() - 1 != gathering) lines.emplace_back();
    lines.back().emplace_back(line, len);
  };
  ASSERT_EQ(0, GatherCommandOutput(commands, 3, 3, sink, &seen));
  ASSERT_EQ(3u, seen.size());
  for (const auto& lines : seen) EXPECT_TRUE(lines == expectedOne);
}

// The pools of a multiple gathering get the same kinds of samples as single gatherings: each is fresh
// and unlike the others.
TEST(NoiseTest, MultipleGatheringFillsEachPoolOnItsOwn) {
  uint8_t a[NOISE_POOL_BYTES] = {0}, b[NOISE_POOL_BYTES] = {0}, c[NOISE_POOL_BYTES] = {0};
  uint8_t* pools[] = {a, b, c};
  ASSERT_EQ(0, GetNoiseMany(pools, 3, NOISE_POOL_BYTES));
  const uint8_t zero[NOISE_POOL_BYTES] = {0};
  EXPECT_NE(0, memcmp(a, zero, sizeof a));
  EXPECT_NE(0, memcmp(a, b, sizeof a));
  EXPECT_NE(0, memcmp(b, c, sizeof b));
  EXPECT_NE(0, memcmp(a, c, sizeof a));
}

// A gathering started ahead fills its pool when finished, like GetNoise; one that is discarded leaves no
// child behind.
TEST(NoiseTest, StartedGatheringsAreFinishedOrReaped) {
  uint8_t early[NOISE_POOL_BYTES] = {0}, now[NOISE_POOL_BYTES] = {0};
  const uint8_t zero[NOISE_POOL_BYTES] = {0};
  TvNoiseGathering* gathering = StartNoise();
  ASSERT_NE(nullptr, gathering);
  ASSERT_EQ(0, GetNoise(now, sizeof now));
  ASSERT_EQ(0, FinishNoise(gathering, early, sizeof early));
  EXPECT_NE(0, memcmp(early, zero, sizeof early));
  EXPECT_NE(0, memcmp(early, now, sizeof early));

  DiscardNoise(StartNoise());
  errno = 0;
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
