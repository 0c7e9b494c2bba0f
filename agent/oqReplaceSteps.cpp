#include "oqReplaceSteps.h"

#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"

using oq::cmn::oqString;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqfSyncFile;
using oq::cmn::oqfSyncFolder;

const char kBackupSuffix[] = ".velm.bak";
const char kNewSuffix[] = ".velm.new";
const char kSwapSuffix[] = ".velm.swap";

namespace {

bool Present(const oqString& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool SameFile(const oqString& a, const oqString& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool SyncFolderOf(const oqString& path) { return oqfSyncFolder(oqcPathUtil::GetDirectoryName(path)); }

// A second name for the content at from, at to (which must not exist): a hard link, or where none
// can be made a flushed copy written under a temporary name and renamed into place.
bool Duplicate(const oqString& from, const oqString& to, const oqString& temporary) {
  if (::link(from.c_str(), to.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  if (!oqcFileUtil::Copy(from, temporary, true) || !oqfSyncFile(temporary) ||
      ::rename(temporary.c_str(), to.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool oqfIsReplaceable(const oqString& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool oqfRemoveStaleBackup(const oqString& dest) {
  const oqString backup = dest + kBackupSuffix;
  struct stat info {};
  if (::lstat(backup.c_str(), &info) != 0) return true;
  if (S_ISDIR(info.st_mode)) return false;
  return ::unlink(backup.c_str()) == 0;
}

bool oqfMakeBackup(const oqString& dest) {
  const oqString backup = dest + kBackupSuffix;
  if (!Duplicate(dest, backup, dest + kSwapSuffix)) return false;
  if (SyncFolderOf(dest)) return true;
  ::unlink(backup.c_str());
  return false;
}

bool oqfPlaceFile(const oqString& temporary, const oqString& dest) {
  if (::rename(temporary.c_str(), dest.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return SyncFolderOf(dest);
}

bool oqfRestoreBackup(const oqString& dest) {
  const oqString backup = dest + kBackupSuffix;
  const oqString swap = dest + kSwapSuffix;
  const oqString replaced = dest + kNewSuffix;
  // Already the backup's content (a restore that was interrupted after its rename, or a
  // replacement that never happened): only the flush may be missing.
  if (SameFile(dest, backup)) return SyncFolderOf(dest);
  if (!Present(backup)) return false;
  ::unlink(replaced.c_str());
  // The content being undone is worth keeping beside dest, but it is no one's only copy: when dest
  // keeps it after all, the second name goes.
  if (Present(dest)) ::link(dest.c_str(), replaced.c_str());
  ::unlink(swap.c_str());
  if (!Duplicate(backup, swap, swap)) {
    ::unlink(replaced.c_str());
    return false;
  }
  if (::rename(swap.c_str(), dest.c_str()) != 0) {
    ::unlink(swap.c_str());
    ::unlink(replaced.c_str());
    return false;
  }
  return SyncFolderOf(dest);
}

void oqfSetAsideReplaced(const oqString& dest) {
  const oqString backup = dest + kBackupSuffix;
  const oqString replaced = dest + kNewSuffix;
  if (Present(replaced)) {
    if (::rename(replaced.c_str(), backup.c_str()) != 0) ::unlink(replaced.c_str());
  } else if (SameFile(dest, backup)) {
    ::unlink(backup.c_str());
  }
  SyncFolderOf(dest);
}

bool oqfSetAsideNew(const oqString& dest) {
  if (!Present(dest)) return true;
  if (::rename(dest.c_str(), (dest + kBackupSuffix).c_str()) != 0) return false;
  return SyncFolderOf(dest);
}

void oqfRemoveTemporaries(const oqString& dest) {
  ::unlink((dest + kNewSuffix).c_str());
  ::unlink((dest + kSwapSuffix).c_str());
}
