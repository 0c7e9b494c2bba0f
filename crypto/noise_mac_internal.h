// Test seam of the noise source; not part of the module's interface.
#pragma once

#include <stdint.h>

// A replacement for the gathering that GetNoise does: it receives GetNoise's arguments and its result
// is returned by GetNoise.
typedef int (*TvNoiseSource)(uint8_t* pool, uint32_t pool_len);

// Installs a replacement noise source (null restores the real one).
void TvSetNoiseSource(TvNoiseSource source);

// Receives one line of a command's output (with its newline, at most 1023 bytes) for a gathering.
typedef void (*TvNoiseLineSink)(void* context, uint32_t gathering, const char* line, uint32_t len);

// Starts every command (a program path and arguments separated by spaces, run without a shell) once for
// each of the gatherings, all at once, then hands their output to sink line by line: gathering 0's
// commands in the given order, then gathering 1's, and so on. A command that cannot be started gives no
// lines. Returns 0, or -1 when memory runs out (nothing is started).
int GatherCommandOutput(const char* const* commands, uint32_t command_count, uint32_t gatherings,
                        TvNoiseLineSink sink, void* context);
