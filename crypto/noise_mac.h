// The noise source that seeds the random bit generator: process data, the clock, resource usage,
// /dev/urandom and the output of five system commands, mixed into a pool through SHA-512.
#pragma once

#include <stdint.h>

#define NOISE_POOL_BYTES 64u

// Mixes all samples into the first 64 bytes of pool (which is not cleared first). Returns 0.
int GetNoise(uint8_t* pool, uint32_t pool_len);

// pool_count gatherings at once: each pool gets the samples GetNoise would give it, in the same order,
// while the commands of all gatherings run side by side. Returns 0, or -1 when memory runs out (the
// pools then hold only the process samples).
int GetNoiseMany(uint8_t* const* pools, uint32_t pool_count, uint32_t pool_len);

// Combines the SHA-512 digest of the sample into the first 64 bytes of the pool by exclusive-or.
// Returns 0, or -1 for a pool shorter than 64 bytes (left alone) or a null pool.
int AddToNoisePool(const uint8_t* sample, uint32_t sample_len, uint8_t* pool, uint32_t pool_len);

// A gathering whose commands start now and whose samples are taken later, so that the commands run while
// the caller does other work. Null when there is nothing to start ahead (a replaced noise source, or no
// memory): FinishNoise then gathers as GetNoise does.
struct TvNoiseGathering;
TvNoiseGathering* StartNoise();
// Fills pool as GetNoise does, reading the commands started by StartNoise, and releases the gathering.
// Returns 0, or a replaced source's result.
int FinishNoise(TvNoiseGathering* gathering, uint8_t* pool, uint32_t pool_len);
// Reaps the started commands without using their output and releases the gathering (null: nothing).
void DiscardNoise(TvNoiseGathering* gathering);

