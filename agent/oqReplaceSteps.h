// The steps that replace an installed file and undo the replacement, each leaving the destination
// whole (its complete old content or its complete new content) at every instant, also across a
// crash. The old content is kept under the backup name by a second link (or a copy), and every
// change of the destination is one rename followed by a flush of its folder.
#pragma once

#include "oq/cmn/oqTypes.h"

// Suffixes of the names beside a destination: its backup, the staged new content, and the
// temporary name of content on its way to the destination or to the backup.
extern const char kBackupSuffix[];
extern const char kNewSuffix[];
extern const char kSwapSuffix[];

// Whether something other than a folder is at path (a regular file or a link), as lstat sees it.
bool oqfIsReplaceable(const oq::cmn::oqString& path);

// Removes a stale backup left beside dest by an earlier, finished run. True when none is left; a
// folder in the way is not removed (false).
bool oqfRemoveStaleBackup(const oq::cmn::oqString& dest);

// Keeps dest's current content at dest + ".velm.bak": a hard link, or a flushed copy renamed into
// place where no link can be made; the folder is flushed. False leaves no backup.
bool oqfMakeBackup(const oq::cmn::oqString& dest);

// Renames the flushed temporary file over dest and flushes the folder. False when the rename or the
// flush fails (after a failed flush dest may already hold the new content).
bool oqfPlaceFile(const oq::cmn::oqString& temporary, const oq::cmn::oqString& dest);

// Gives dest back the content of its backup. The content dest had is kept at the backup name when
// possible, otherwise the backup is dropped once dest holds its content. False when dest could
// not be given the backup's content (dest is then whole, old or new).
bool oqfRestoreBackup(const oq::cmn::oqString& dest);

// Second half of a restore: the content dest had before oqfRestoreBackup goes to the backup name
// (or the duplicate backup is dropped). Run only once the restore is recorded as done.
void oqfSetAsideReplaced(const oq::cmn::oqString& dest);

// A destination that did not exist before: its new content goes to the backup name and dest is
// gone. True when dest no longer exists.
bool oqfSetAsideNew(const oq::cmn::oqString& dest);

// Removes the temporary names beside dest (".velm.new", ".velm.swap"); never dest or its backup.
void oqfRemoveTemporaries(const oq::cmn::oqString& dest);
