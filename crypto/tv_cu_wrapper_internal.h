// Test seams of the module wrapper, present only in the test build of tv_cu_wrapper.cpp (compiled with
// TVCF_TESTING into a test-only library); the shipped module has none of them.
#pragma once

#include <stdint.h>

#ifndef TVCF_TESTING
#error "tv_cu_wrapper_internal.h is for the test build of the module wrapper only"
#endif

// The known-answer tables, writable so that a test can corrupt one byte and watch the self-test fail.
namespace tvcf_kat {
extern uint8_t kKatSha256Digest[2][32];
extern uint8_t kKatSha512Digest[2][64];
extern uint8_t kKatHmacSha256[2][32];
extern uint8_t kKatHmacSha512[2][64];
extern uint8_t kKatAriaKey[32];
extern uint8_t kKatAriaIv[16];
extern uint8_t kKatAriaPlain[6][16];
extern uint8_t kKatAriaCipher[6][16];
extern uint8_t kKatDrbgEntropy[2][16];
extern uint8_t kKatDrbgNonce[2][8];
extern uint8_t kKatDrbgPersonalisation[2][16];
extern uint8_t kKatDrbgReseedEntropy[2][16];
extern uint8_t kKatDrbgOutput[2][16];
extern uint8_t kKatRsaN[256];
extern uint8_t kKatRsaP[128];
extern uint8_t kKatRsaQ[128];
extern uint8_t kKatRsaDp[128];
extern uint8_t kKatRsaDq[128];
extern uint8_t kKatRsaQinv[128];
extern uint8_t kKatRsaMessage[2][16];
extern uint8_t kKatRsaPssSignature[2][256];
extern uint8_t kKatRsaOaepCiphertext[2][256];
}  // namespace tvcf_kat

// Makes verify_Integrty check the given file instead of the module's own (null restores the default).
void TvSetIntegrityFile(const char* path);
// The build's handle mask and signature text, so a test can forge or inspect handles.
uint64_t TvHandleMaskForTests();
const char* TvSignatureTextForTests();
