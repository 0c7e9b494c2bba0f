// Free functions for small system services.
#pragma once

#include <ctime>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// True when both sizes and all bytes are equal; two empty buffers are the same.
bool oqfIsSameBinary(const void* data1, oqUInt64 size1, const void* data2, oqUInt64 size2);

// A new random UUID as 36 upper-case characters, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
oqString oqfGenerateUuid();

// The variable's value; "" for an empty name, an unset variable or an empty value.
oqString oqfGetEnv(const oqString& name);

// The first non-empty of TMPDIR, TMP and TEMP as it stands; "/tmp" when all are empty.
oqString oqfGetTempDir();

// Runs command through /bin/sh and collects its standard output. True whenever the command could be
// started, whatever its exit status.
bool oqfExecuteCommand(const oqString& command, oqString& output);

// Suspends the calling thread; the microseconds are computed in 32-bit arithmetic (they wrap).
void oqfSleep(oqUInt32 milliseconds);

// Broken-down local time / UTC of *time copied into *out; false (out untouched) when it fails.
// Safe to call from several threads at once.
bool oqfLocalTime(struct tm* out, const time_t* time);
bool oqfGmTime(struct tm* out, const time_t* time);

}  // namespace cmn
}  // namespace oq
