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

// Replaces the file at path with exactly size bytes of data: they are written to path + ".tmp",
// flushed, renamed over path in one step and the folder is flushed. True when every step succeeded;
// on failure path holds its previous content (or is still missing) and the temporary file is gone.
// A symbolic link at the temporary name is never followed. The new file's mode is mode less the umask.
bool oqfWriteFileAtomically(const oqString& path, const void* data, oqUInt64 size, oqUInt32 mode = 0666);

}  // namespace cmn
}  // namespace oq
