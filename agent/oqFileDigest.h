// Digests and sizes of files, shared by the manifest check, the update selection and the verification
// of unpacked files.
#pragma once

#include "oq/cmn/oqTypes.h"

// Lowercase hexadecimal SHA-256 of the whole file; "" when it is no regular file, cannot be read, or is
// empty.
oq::cmn::oqString oqfGetFileHash(const oq::cmn::oqString& path);
// Lowercase hexadecimal SHA-256 of the file without its last 128 bytes; "" when it cannot be opened or
// read, or is shorter than 128 bytes.
oq::cmn::oqString oqfGetTrimmedHash(const oq::cmn::oqString& path);
// Both digests above from one read of the file: whole as oqfGetFileHash gives it, trimmed as
// oqfGetTrimmedHash gives it.
void oqfGetFileDigests(const oq::cmn::oqString& path, oq::cmn::oqString& whole, oq::cmn::oqString& trimmed);
// Size of the file in bytes; 0 when it is no regular file or cannot be opened.
oq::cmn::oqUInt64 oqfGetFileSize(const oq::cmn::oqString& path);
