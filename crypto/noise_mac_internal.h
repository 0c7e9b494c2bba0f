// Test seam of the noise source; not part of the module's interface.
#pragma once

#include <stdint.h>

// A replacement for the gathering that GetNoise does: it receives GetNoise's arguments and its result
// is returned by GetNoise.
typedef int (*TvNoiseSource)(uint8_t* pool, uint32_t pool_len);

// Installs a replacement noise source (null restores the real one).
void TvSetNoiseSource(TvNoiseSource source);
