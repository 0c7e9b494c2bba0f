// The optional instruction sets the crypto module uses: what the processor and the operating system
// offer, less what the operator removes with the environment variable TVCF_CPU_CAP (see
// docs/performance.md). The variable can only remove: a capability the processor lacks stays off
// whatever it says. Both are read once, at the first call, and hold for the life of the process.
#pragma once

#include <stdint.h>

constexpr uint32_t TV_CPU_AESNI = 1u << 0;   // AES-NI with SSSE3 and SSE4.1
constexpr uint32_t TV_CPU_VAES = 1u << 1;    // VAES and AVX2 on 256-bit registers the system saves
constexpr uint32_t TV_CPU_GFNI = 1u << 2;    // GFNI with SSSE3 and SSE4.1
constexpr uint32_t TV_CPU_SHANI = 1u << 3;   // the SHA extensions with SSSE3 and SSE4.1
constexpr uint32_t TV_CPU_MULX = 1u << 4;    // BMI2 and ADX
constexpr uint32_t TV_CPU_AVX512 = 1u << 5;  // AVX-512F on registers the system saves
constexpr uint32_t TV_CPU_AVX2 = 1u << 6;    // AVX2 on 256-bit registers the system saves
constexpr uint32_t TV_CPU_ALL = (1u << 7) - 1;

// What the processor and the system offer (CPUID and XGETBV; 0 on other processors).
uint32_t tv_cpu_detected();

// The capabilities a value of TVCF_CPU_CAP leaves: all of them for null or an empty value. The value is
// a list of the names aesni, vaes, gfni, shani, mulx, avx512, avx2, separated by commas or spaces. Names
// allow just those capabilities ("aesni": AES-NI on 128-bit registers only; "none": nothing); a name
// after '-' removes one ("-gfni" alone: everything but GFNI). Unknown names count for nothing. VAES
// without AES-NI is removed too.
uint32_t tv_cpu_allowed_by(const char* value);

// tv_cpu_detected() & tv_cpu_allowed_by(getenv("TVCF_CPU_CAP")), fixed at the first call.
uint32_t tv_cpu_caps();

// True when every capability in caps may be used.
inline bool tv_cpu_has(uint32_t caps) { return (tv_cpu_caps() & caps) == caps; }
