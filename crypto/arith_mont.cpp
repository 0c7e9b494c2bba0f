// Montgomery arithmetic on the big-number records and the modular exponentiation built on it (the
// loops are in arith_mont.h).
#include <cstring>

#include "arith_mont.h"
#include "arith_u.h"
#include "arith_u_internal.h"
#include "arith_words.h"
#include "tv_util.h"

using namespace bsa_words;

uint32_t BSA_UWORD_mul_inv_mod_2e(uint32_t w) {
  // Lift the inverse one bit at a time: x * w = 1 mod 2^(i+1) for each i.
  uint32_t x = 1;
  for (int i = 1; i < 32; ++i) {
    if (((w * x) >> i) & 1u) x |= 1u << i;
  }
  return x;
}

uint32_t BSA_MONT_CTX_init(BSA_MONT_CTX* ctx, uint32_t* scratch, const BSA* m) {
  const int k = Len(m);
  if (k == 0 || (m->words[0] & 1u) == 0 || 2 * k + 1 > BSA_WORDS) return 0xFFFFFFFFu;
  ctx->m = BSA{1, scratch, 0};
  ctx->r_mod = BSA{1, scratch + k, 0};
  ctx->r2_mod = BSA{1, scratch + 2 * k, 0};
  std::memcpy(scratch, m->words, k * sizeof(uint32_t));
  ctx->m.length = k;
  Tmp power;
  SetWord(power.get(), 1);
  BSA_shl(power.get(), 32 * k, power.get());
  BSA_mod(power.get(), &ctx->m, &ctx->r_mod);
  SetWord(power.get(), 1);
  BSA_shl(power.get(), 64 * k, power.get());
  BSA_mod(power.get(), &ctx->m, &ctx->r2_mod);
  ctx->m_prime = 0u - BSA_UWORD_mul_inv_mod_2e(m->words[0]);
  return 0;
}

uint32_t BSA_mont_red_mod(BSA* t, const BSA_MONT_CTX* ctx) {
  const int k = ctx->m.length;
  const uint32_t* m = ctx->m.words;
  uint32_t* w = t->words;
  for (int i = Len(t); i <= 2 * k; ++i) w[i] = 0;
  uint32_t top = 0;
  for (int i = 0; i < k; ++i) {
    uint32_t u = w[i] * ctx->m_prime;
    uint64_t s = static_cast<uint64_t>(w[i + k]) + MulAddWords(w + i, m, k, u) + top;
    w[i + k] = static_cast<uint32_t>(s);
    top = static_cast<uint32_t>(s >> 32);
  }
  w[2 * k] = top;
  std::memmove(w, w + k, (k + 1) * sizeof(uint32_t));
  if (w[k] != 0 || Compare(w, m, k) >= 0) w[k] -= SubWords(w, w, m, k);
  Finish(t, k + 1, 1);
  return 0;
}

uint32_t BSA_mont_mul_mod(const BSA* a, const BSA* b, const BSA_MONT_CTX* ctx, BSA* r) {
  Tmp t;
  if (a == b || (a->words == b->words && a->length == b->length)) {
    BSA_sqr(a, t.get());
  } else {
    BSA_mul(a, b, t.get());
  }
  BSA_mont_red_mod(t.get(), ctx);
  return BSA_copy(t.get(), r);
}

namespace {

void PowDispatch(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r, bool window) {
#if !defined(BSA_WIDE_LIMBS)
  PowEngine<uint32_t, 0>(a, e, ctx, r, window);  // no 128-bit product on this target
#else
  switch (ctx->m.length) {
    case 32:  // 1024-bit moduli: the CRT halves of RSA-2048
      PowEngine<uint64_t, 16>(a, e, ctx, r, window);
      break;
    case 64:  // 2048-bit moduli
      PowEngine<uint64_t, 32>(a, e, ctx, r, window);
      break;
    default:
      if (ctx->m.length % 2 == 0) {
        PowEngine<uint64_t, 0>(a, e, ctx, r, window);
      } else {
        PowEngine<uint32_t, 0>(a, e, ctx, r, window);
      }
  }
#endif
}

}  // namespace

uint32_t BSA_mont_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r) {
  PowDispatch(a, e, ctx, r, false);
  return 0;
}

uint32_t BSA_mont_sw_pow_mod(const BSA* a, const BSA* e, const BSA_MONT_CTX* ctx, BSA* r) {
  PowDispatch(a, e, ctx, r, true);
  return 0;
}

uint32_t BSA_pow_mod(BSA* a, const BSA* e, const BSA* m, BSA* r) {
  const int k = Len(m);
  if (k == 0 || (m->words[0] & 1u) == 0) return 0xFFFFFFFFu;
  if (Len(a) >= k) BSA_mod(a, m, a);
  const int32_t sign = a->sign < 0 ? -1 : 1;
  uint32_t scratch[3 * BSA_WORDS];
  BSA_MONT_CTX ctx;
  uint32_t rc = BSA_MONT_CTX_init(&ctx, scratch, m);
  if (rc != 0) return rc;
  Tmp t;
  if (Len(e) > 1) {
    BSA_mont_sw_pow_mod(a, e, &ctx, t.get());
  } else {
    BSA_mont_pow_mod(a, e, &ctx, t.get());
  }
  BSA_mont_red_mod(t.get(), &ctx);
  BSA_copy(t.get(), r);
  const bool odd = Len(e) != 0 && (e->words[0] & 1u);
  Finish(r, r->length, odd ? sign : 1);
  tv_wipe(scratch, 3 * k * sizeof(uint32_t));
  return 0;
}
