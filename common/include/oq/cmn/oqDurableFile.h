// Durable file operations: flushing files and folders to the disk, and replacing a file's content
// so that a crash or a failed write never leaves it partly written.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// fsync of the file at path; false when it cannot be opened or the flush fails.
bool oqfSyncFile(const oqString& path);

// fsync of the folder at path (its entries: creations, renames, removals); false when it cannot be
// opened or the flush fails.
bool oqfSyncFolder(const oqString& path);

// Writes all size bytes of data to fd, going on after short writes and interruptions; false on the
// first failed or empty write.
bool oqfWriteAll(int fd, const void* data, oqUInt64 size);

// Replaces the file at path with exactly size bytes of data: they are written to a new temporary file
// beside it (see oqfCreateUniqueFile, suffix ".tmp"), flushed, renamed over path in one step and the
// folder is flushed; temporary files of path that an interrupted write left behind are then removed.
// True when every step succeeded; on failure path holds its previous content (or is still missing)
// and the temporary file is gone. Only a regular file is ever replaced: a symbolic link, a folder,
// a FIFO or a device at path is refused (false) and left as it is. The new file's mode is mode less
// the umask; a mode without group or other bits (0600) is given exactly, whatever the umask.
bool oqfWriteFileAtomically(const oqString& path, const void* data, oqUInt64 size, oqUInt32 mode = 0666);

// Creates a new file named prefix + 12 random letters and digits + suffix with O_CREAT|O_EXCL|
// O_NOFOLLOW (nothing that already exists under that name, a symbolic link included, is opened),
// mode less the umask. Returns its descriptor, open for writing, and sets path; -1 (errno set) when
// no such file can be made.
int oqfCreateUniqueFile(const oqString& prefix, const oqString& suffix, oqUInt32 mode, oqString& path);
// The same for a new empty folder (mode 0777 less the umask); false (errno set) when none can be made.
bool oqfCreateUniqueFolder(const oqString& prefix, const oqString& suffix, oqString& path);

}  // namespace cmn
}  // namespace oq
