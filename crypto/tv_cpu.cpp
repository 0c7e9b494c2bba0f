// Processor capabilities for the crypto units' fast paths, and the operator's mask over them.
#include "tv_cpu.h"

#include <stdlib.h>
#include <string.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define TV_CPU_X86 1
#endif

namespace {

#ifdef TV_CPU_X86
uint32_t Detect() {
  unsigned a = 0, b = 0, c1 = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &a, &b, &c1, &d)) return 0;
  unsigned b7 = 0, c7 = 0;
  __cpuid_count(7, 0, a, b7, c7, d);
  // The registers the operating system saves on a context switch (XCR0): SSE and AVX state (bits 1,
  // 2), and the AVX-512 state (bits 5 to 7) on top.
  uint32_t xcr0 = 0;
  if (c1 & bit_OSXSAVE) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    xcr0 = lo;
  }
  const bool sse = (c1 & bit_SSSE3) && (c1 & bit_SSE4_1);
  const bool avx = (c1 & bit_AVX) && (xcr0 & 0x6u) == 0x6u;
  uint32_t caps = 0;
  if (sse && (c1 & bit_AES)) caps |= TV_CPU_AESNI;
  if ((caps & TV_CPU_AESNI) && avx && (b7 & bit_AVX2) && (c7 & (1u << 9))) caps |= TV_CPU_VAES;  // ECX.VAES
  if (avx && (b7 & bit_AVX2)) caps |= TV_CPU_AVX2;
  if (sse && (c7 & (1u << 8))) caps |= TV_CPU_GFNI;                                           // ECX.GFNI
  if (sse && (b7 & (1u << 29))) caps |= TV_CPU_SHANI;                                         // EBX.SHA
  if ((b7 & (1u << 8)) && (b7 & (1u << 19))) caps |= TV_CPU_MULX;                             // BMI2, ADX
  if ((xcr0 & 0xE6u) == 0xE6u && (b7 & (1u << 16))) caps |= TV_CPU_AVX512;                    // AVX512F
  return caps;
}
#else
uint32_t Detect() { return 0; }
#endif

uint32_t CapNamed(const char* name, size_t len) {
  static const struct {
    const char* name;
    uint32_t cap;
  } kNames[] = {{"aesni", TV_CPU_AESNI}, {"vaes", TV_CPU_VAES},   {"gfni", TV_CPU_GFNI},
                {"shani", TV_CPU_SHANI}, {"mulx", TV_CPU_MULX},   {"avx512", TV_CPU_AVX512},
                {"avx2", TV_CPU_AVX2}};
  for (const auto& n : kNames) {
    if (strlen(n.name) == len && memcmp(n.name, name, len) == 0) return n.cap;
  }
  return 0;
}

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

}  // namespace

uint32_t tv_cpu_detected() {
  static const uint32_t detected = Detect();
  return detected;
}

uint32_t tv_cpu_allowed_by(const char* value) {
  if (value == nullptr) return TV_CPU_ALL;
  // Removals alone start from everything; any name without '-' (such as "none") starts from nothing.
  bool any_plain = false;
  for (const char* p = value; *p != '\0'; ++p) {
    if (!IsSeparator(*p) && (p == value || IsSeparator(p[-1])) && *p != '-') any_plain = true;
  }
  uint32_t allowed = any_plain ? 0 : TV_CPU_ALL;
  for (const char* p = value; *p != '\0';) {
    if (IsSeparator(*p)) {
      ++p;
      continue;
    }
    const bool remove = *p == '-';
    const char* name = remove ? p + 1 : p;
    const char* end = name;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const uint32_t cap = CapNamed(name, size_t(end - name));
    allowed = remove ? allowed & ~cap : allowed | cap;
    p = end;
  }
  if (!(allowed & TV_CPU_AESNI)) allowed &= ~TV_CPU_VAES;
  return allowed;
}

uint32_t tv_cpu_caps() {
  static const uint32_t caps = tv_cpu_detected() & tv_cpu_allowed_by(getenv("TVCF_CPU_CAP"));
  return caps;
}
