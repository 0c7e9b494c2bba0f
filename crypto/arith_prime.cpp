// Probable primes: the small-prime table, the Miller-Rabin test and the search for a prime in a range.
#include <array>
#include <ctime>

#include "arith_mont.h"
#include "arith_u.h"
#include "arith_u_internal.h"
#include "arith_words.h"
#include "ctr_drbg_u.h"
#include "tv_util.h"

using namespace bsa_words;

namespace {

// The first 2048 primes, built at compile time by a sieve, then a 0 terminator.
constexpr std::array<uint32_t, 2049> MakeSmallPrimes() {
  std::array<uint32_t, 2049> primes{};
  int count = 0;
  for (uint32_t candidate = 2; count < 2048; ++candidate) {
    bool prime = true;
    for (int i = 0; i < count && primes[i] * primes[i] <= candidate; ++i) {
      if (candidate % primes[i] == 0) {
        prime = false;
        break;
      }
    }
    if (prime) primes[count++] = candidate;
  }
  primes[2048] = 0;
  return primes;
}

constexpr std::array<uint32_t, 2049> kSmallPrimes = MakeSmallPrimes();
static_assert(kSmallPrimes[2047] == 17863, "the 2048th prime is 17863");

}  // namespace

const uint32_t small_prime[2049] = {
#define P(i) kSmallPrimes[i]
#define P8(i) P(i), P(i + 1), P(i + 2), P(i + 3), P(i + 4), P(i + 5), P(i + 6), P(i + 7)
#define P64(i) P8(i), P8(i + 8), P8(i + 16), P8(i + 24), P8(i + 32), P8(i + 40), P8(i + 48), P8(i + 56)
#define P512(i) P64(i), P64(i + 64), P64(i + 128), P64(i + 192), P64(i + 256), P64(i + 320), P64(i + 384), P64(i + 448)
    P512(0), P512(512), P512(1024), P512(1536), 0,
#undef P512
#undef P64
#undef P8
#undef P
};

namespace {

// The module's own generator for Miller-Rabin bases (splitmix64), so the host's rand() state is
// neither reseeded nor consumed.
struct BaseChooser {
  uint64_t state;
  explicit BaseChooser(uint64_t seed) : state(seed) {}
  uint32_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
  }
};

bool HasSmallFactor(const BSA* a) {
  const int n = Len(a);
  for (int i = 0; small_prime[i] != 0; ++i) {
    if (ModSmall(a->words, n, small_prime[i]) == 0) return true;
  }
  return false;
}

}  // namespace

int32_t BSA_mr_prime_test(const BSA* a, int32_t rounds) {
  if (Len(a) == 0 || HasSmallFactor(a)) return 0;
  if (Len(a) == 1 && a->words[0] == 1) return 0;
  Tmp n, nm1, d, y, base, sq;
  BSA_copy(a, n.get());
  n->sign = 1;
  BSA_UWORD_sub(n.get(), 1, nm1.get());
  int s = 0;
  while (!Bit(nm1.get(), s)) ++s;
  BSA_shr(nm1.get(), s, d.get());
  BaseChooser chooser(static_cast<uint64_t>(std::time(nullptr)));
  int32_t result = 1;
  for (int round = 0; round < rounds && result == 1; ++round) {
    SetWord(base.get(), small_prime[chooser.Next() % 2048]);
    BSA_pow_mod(base.get(), d.get(), n.get(), y.get());
    if (y->length == 1 && y->words[0] == 1) continue;
    bool passed = false;
    for (int i = 0; i < s; ++i) {
      if (BSA_ucomp(y.get(), nm1.get()) == 0) {
        passed = true;
        break;
      }
      BSA_sqr(y.get(), sq.get());
      BSA_mod(sq.get(), n.get(), y.get());
    }
    if (!passed) result = 0;
  }
  return result;
}

uint32_t BSA_prob_prime_gen(int32_t rounds, const BSA* low, const BSA* high, const BSA* step, BSA* r) {
  const int nh = Len(high);
  if (nh == 0 || Len(step) == 0 || BSA_ucomp(low, high) > 0) return 0xFFFFFFFFu;
  uint8_t random[4 * BSA_WORDS];
  uint32_t rc = TvGetRamdom(random, static_cast<uint32_t>(4 * nh));
  if (rc != 0) {
    tv_wipe(random, sizeof random);
    return rc;
  }
  Tmp x, span, t, limit;
  OSTR_to_BSA(random, static_cast<uint32_t>(4 * nh), x.get());
  tv_wipe(random, sizeof random);
  BSA_sub(high, low, span.get());
  BSA_UWORD_add(span.get(), 1, span.get());
  BSA_mod(x.get(), span.get(), x.get());
  BSA_add(x.get(), low, x.get());
  BSA_mod(x.get(), step, t.get());
  BSA_sub(x.get(), t.get(), x.get());
  BSA_UWORD_add(x.get(), 1, x.get());
  if (BSA_ucomp(x.get(), low) < 0) BSA_add(x.get(), step, x.get());
  if (BSA_ucomp(x.get(), high) > 0) BSA_sub(x.get(), step, x.get());
  BSA_sub(high, step, limit.get());

  // Residues of x by the small primes, advanced with x: a candidate with a zero residue would fail
  // the trial division that opens the probable-prime test, so it is skipped without running it.
  const bool sieve = Len(step) == 1;
  uint32_t residue[2048], advance[2048];
  if (sieve) {
    for (int i = 0; i < 2048; ++i) {
      residue[i] = BSA_half_UWORD_mod(x.get(), small_prime[i]);
      advance[i] = step->words[0] % small_prime[i];
    }
  }
  for (;;) {
    bool candidate = true;
    if (sieve) {
      for (int i = 0; i < 2048; ++i) candidate &= residue[i] != 0;
    }
    if (candidate && BSA_mr_prime_test(x.get(), rounds) == 1) break;
    BSA_sub(x.get(), limit.get(), t.get());
    if (t->sign > 0) {
      tv_wipe(residue, sizeof residue);
      return 0xFFFFFFFFu;
    }
    BSA_add(x.get(), step, x.get());
    if (sieve) {
      for (int i = 0; i < 2048; ++i) {
        uint32_t v = residue[i] + advance[i];
        residue[i] = v >= small_prime[i] ? v - small_prime[i] : v;
      }
    }
  }
  BSA_copy(x.get(), r);
  tv_wipe(residue, sizeof residue);
  return 0;
}
