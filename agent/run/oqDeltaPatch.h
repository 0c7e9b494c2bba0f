// Rebuilding a file from a base the client already holds and a delta made against it: one zstd frame
// compressed with the base as its prefix ("patch-from"). Self-contained, no state outside the call, so
// it may run in any process, also one with no rights but its descriptors.
#pragma once

#include <cstddef>

#include "oq/cmn/oqTypes.h"

// Decodes the delta read from deltaFd against the base at baseFd and writes the result to outFd
// (empty, opened for writing) from its start. The base is mapped read-only and private, never copied
// into the heap; the decoder's own memory (its window and buffers, as the frame header declares them)
// must stay within memoryLimit bytes, else nothing is decoded. The delta must be exactly one frame and
// its result exactly expectedSize bytes: decoding stops as soon as it would pass that size.
// On success true, with sha256 the lowercase hexadecimal SHA-256 of the bytes written, taken as they
// were written. On failure false with error saying why ("damaged", "needs N bytes of memory", "longer
// than N bytes", ...); what reached outFd is then no use to anyone and is the caller's to remove.
bool oqfApplyDelta(int baseFd, int deltaFd, int outFd, oq::cmn::oqUInt64 expectedSize, std::size_t memoryLimit,
                   oq::cmn::oqString& sha256, oq::cmn::oqString& error);
