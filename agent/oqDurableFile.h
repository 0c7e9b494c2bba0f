// Replacing a small file so that a crash or power loss leaves either the old or the new content,
// never a mixture or an empty file.
#pragma once

#include "oq/cmn/oqTypes.h"

// Writes bytes to path + ".new" (mode 0600, a symbolic link there is not followed), flushes it to
// disk, renames it over path and flushes the folder. False when any step fails: before the rename,
// path still holds its previous content and the temporary file is removed; when only the final flush
// of the folder fails, the new content is in place but may not survive a power loss.
bool oqfReplaceFileDurably(const oq::cmn::oqString& path, const oq::cmn::oqString& bytes);
