// The steps that replace an installed file and undo the replacement, each leaving the destination
// whole (its complete old content or its complete new content) at every instant, also across a
// crash. The old content is kept under the backup name by a second link (or a copy), and every
// change of the destination is one rename followed by a flush of its folder. Every step works in
// the destination's folder as oqfOpenInstallTarget opened it, so it follows no planted link.
#pragma once

#include "install/oqInstallTarget.h"
#include "oq/cmn/oqTypes.h"

// Suffixes of the names beside a destination: its backup, and the temporary name of content on its
// way to the destination or to the backup (the staged new content is kNewSuffix).
extern const char kBackupSuffix[];
extern const char kSwapSuffix[];

// Whether something other than a folder is at name in the target's folder (links not followed).
bool oqfIsReplaceable(const oqsInstallTarget& target, const oq::cmn::oqString& name);

// Whether the names a and b in the target's folder are one file (links not followed).
bool oqfIsSameFile(const oqsInstallTarget& target, const oq::cmn::oqString& a, const oq::cmn::oqString& b);

// Removes a stale backup left beside the destination by an earlier, finished run. True when none is
// left; a folder in the way is not removed (false).
bool oqfRemoveStaleBackup(const oqsInstallTarget& target);

// Keeps the destination's current content at its backup name: a hard link, or where none can be
// made a flushed copy (same mode and owner) renamed into place; the folder is flushed unless
// flushFolder is false (the caller then flushes it before the destination changes). False leaves no
// backup.
bool oqfMakeBackup(const oqsInstallTarget& target, bool flushFolder = true);

// Renames the flushed temporary file over the destination and flushes the folder unless flushFolder
// is false (the caller then flushes it before the change is recorded as committed). False when the
// rename fails (the temporary file is left for the caller to remove or return) or the flush fails
// (the destination may then hold the new content).
bool oqfPlaceFile(const oqsInstallTarget& target, const oq::cmn::oqString& temporary, bool flushFolder = true);

// Gives the destination back the content of its backup by a second link (or copy) renamed over it.
// The content it had is linked aside as ".velm.new" for oqfSetAsideReplaced. False when the
// destination could not be given the backup's content (it is then whole, old or new).
bool oqfRestoreBackup(const oqsInstallTarget& target);

// Second half of a restore: the content the destination had before oqfRestoreBackup goes to the
// backup name (or the duplicate backup is dropped). Run only once the restore is recorded as done.
void oqfSetAsideReplaced(const oqsInstallTarget& target);

// A destination that did not exist before: its new content goes to the backup name and the
// destination is gone. True when the destination no longer exists.
bool oqfSetAsideNew(const oqsInstallTarget& target);

// Removes the temporary names beside the destination (".velm.new", ".velm.swap"); never the
// destination or its backup.
void oqfRemoveTemporaries(const oqsInstallTarget& target);
