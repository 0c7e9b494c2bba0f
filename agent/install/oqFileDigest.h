// Digests and sizes of files, shared by the manifest check, the update selection and the verification
// of unpacked files.
#pragma once

#include <sys/stat.h>

#include <vector>

#include "oq/cmn/oqTypes.h"

// Every read below opens the file with oqfOpenForReading: a link, a FIFO, a device or a folder at the
// path gives no digest (and nothing ever waits on it), and no more than the size the file had when it
// was opened is read.

// Lowercase hexadecimal SHA-256 of the whole file; "" when it is no regular file, cannot be read, or is
// empty. Taken from oqfPrefetchFileHashes when that read this very file and it has not changed since.
oq::cmn::oqString oqfGetFileHash(const oq::cmn::oqString& path);
// Starts reading and digesting the files on threads of their own (several files at once), so that
// the work overlaps other work or uses more than one core; the next digest of one of them waits for
// those threads instead of reading the file again (once per file, and only while the file is the very
// one that was read). With sizes (published sizes, by index; 0 for none) a file whose size cannot
// match its published one (oqfSizeMayMatch) is not read. A later call replaces the files of an
// earlier one.
void oqfPrefetchFileHashes(const std::vector<oq::cmn::oqString>& paths,
                           const std::vector<oq::cmn::oqInt64>& sizes = {});
// Lowercase hexadecimal SHA-256 of the file without its last 128 bytes; "" when it cannot be opened or
// read, or is shorter than 128 bytes.
oq::cmn::oqString oqfGetTrimmedHash(const oq::cmn::oqString& path);
// Both digests above from one read of the file: whole as oqfGetFileHash gives it, trimmed as
// oqfGetTrimmedHash gives it (or both from oqfPrefetchFileHashes, as oqfGetFileHash takes them).
void oqfGetFileDigests(const oq::cmn::oqString& path, oq::cmn::oqString& whole, oq::cmn::oqString& trimmed);
// Size of the file in bytes; 0 when it is no regular file or cannot be opened.
oq::cmn::oqUInt64 oqfGetFileSize(const oq::cmn::oqString& path);

// Opens path O_RDONLY|O_NONBLOCK|O_NOFOLLOW|O_CLOEXEC and keeps it only when it is a regular file
// (fstat after the open); -1 otherwise. Never blocks on a FIFO swapped in at the path.
int oqfOpenForReading(const oq::cmn::oqString& path);
// Whether an installed file of `actual` bytes can be the published file of `published` bytes, or that
// file with a different last-128-byte tail beside it: its size, or its size plus 128. False for a
// published size that is not positive.
bool oqfSizeMayMatch(oq::cmn::oqUInt64 actual, oq::cmn::oqInt64 published);
// Both digests of the regular file open at fd (as oqfGetFileDigests gives them), reading no more than
// the size it has now; the prefetched digests when this very file was read ahead. False (digests
// empty) when it is no regular file, is empty, cannot be read, or changed while it was read.
bool oqfDigestOpened(int fd, oq::cmn::oqString& whole, oq::cmn::oqString& trimmed);

// What tells one file apart from any other, and from itself before a change: while device, inode,
// size, modification time and change time all stay the same, nothing has written to the file,
// truncated it, changed its mode or owner, or given it another name or link.
struct oqsFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  struct timespec modified {};
  struct timespec changed {};

  static oqsFileIdentity Of(const struct stat& status);
  bool SameFileAs(const oqsFileIdentity& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const oqsFileIdentity& other) const;
  bool operator!=(const oqsFileIdentity& other) const { return !(*this == other); }
};

// Reads everything from the descriptor `in` (expected to hold `size` bytes) once, feeding it to the
// digests: whole receives the SHA-256 of all of it, trimmed the SHA-256 without the last 128 bytes
// ("" when size is below 128), both lowercase hexadecimal. With `out` >= 0 each chunk is also written
// there. False (and no digests) on a read or write failure, or when `in` did not hold exactly size
// bytes (no more than size + 1 bytes are read).
bool oqfDigestDescriptor(int in, oq::cmn::oqUInt64 size, int out, oq::cmn::oqString& whole,
                         oq::cmn::oqString& trimmed);

// Both digests of the regular file at path, as oqfGetFileDigests gives them, read through one
// descriptor opened without following a link, and the identity the file had while it was read.
// False (digests empty) when it is no regular file, cannot be read, or changed while it was read.
bool oqfDigestFile(const oq::cmn::oqString& path, oq::cmn::oqString& whole, oq::cmn::oqString& trimmed,
                   oqsFileIdentity& identity);
