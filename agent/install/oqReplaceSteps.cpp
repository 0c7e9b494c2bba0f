#include "install/oqReplaceSteps.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqDurableFile.h"

using oq::cmn::oqString;

const char kBackupSuffix[] = ".velm.bak";
const char kSwapSuffix[] = ".velm.swap";

namespace {

bool Present(const oqsInstallTarget& t, const oqString& name) {
  struct stat info {};
  return ::fstatat(t.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Rename(const oqsInstallTarget& t, const oqString& from, const oqString& to) {
  return ::renameat(t.folder, from.c_str(), t.folder, to.c_str()) == 0;
}

void Unlink(const oqsInstallTarget& t, const oqString& name) { ::unlinkat(t.folder, name.c_str(), 0); }

bool SyncFolder(const oqsInstallTarget& t) { return ::fsync(t.folder) == 0; }

// A flushed copy of the regular file at from under the new name to (same mode and owner); false
// leaves nothing under to.
bool CopyWithin(const oqsInstallTarget& t, const oqString& from, const oqString& to) {
  const int in = ::openat(t.folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat info {};
  int out = -1;
  if (::fstat(in, &info) == 0 && S_ISREG(info.st_mode)) {
    out = ::openat(t.folder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  bool copied = out >= 0;
  char buffer[65536];
  while (copied) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = oq::cmn::oqfWriteAll(out, buffer, static_cast<oq::cmn::oqUInt64>(got));
  }
  ::close(in);
  if (out < 0) return false;
  copied = copied && ::fchown(out, info.st_uid, info.st_gid) == 0 && ::fchmod(out, info.st_mode & 07777) == 0 &&
           ::fsync(out) == 0;
  if (::close(out) != 0) copied = false;
  if (!copied) Unlink(t, to);
  return copied;
}

// A second name for the content at from, at to (which must not exist): a hard link, or where none
// can be made a flushed copy written under a temporary name and renamed into place.
bool Duplicate(const oqsInstallTarget& t, const oqString& from, const oqString& to, const oqString& temporary) {
  if (::linkat(t.folder, from.c_str(), t.folder, to.c_str(), 0) == 0) return true;
  if (temporary == to) return CopyWithin(t, from, to);
  Unlink(t, temporary);
  if (!CopyWithin(t, from, temporary)) return false;
  if (Rename(t, temporary, to)) return true;
  Unlink(t, temporary);
  return false;
}

}  // namespace

bool oqfIsSameFile(const oqsInstallTarget& t, const oqString& a, const oqString& b) {
  struct stat first {};
  struct stat second {};
  return ::fstatat(t.folder, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstatat(t.folder, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool oqfIsReplaceable(const oqsInstallTarget& t, const oqString& name) {
  struct stat info {};
  return ::fstatat(t.folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode);
}

static bool RemoveStaleBackupHere(const oqsInstallTarget& t) {
  const oqString backup = t.name + kBackupSuffix;
  struct stat info {};
  if (::fstatat(t.folder, backup.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;
  if (S_ISDIR(info.st_mode)) return false;
  return ::unlinkat(t.folder, backup.c_str(), 0) == 0;
}

static bool MakeBackupHere(const oqsInstallTarget& t, bool flushFolder) {
  const oqString backup = t.name + kBackupSuffix;
  if (!Duplicate(t, t.name, backup, t.name + kSwapSuffix)) return false;
  if (!flushFolder || SyncFolder(t)) return true;
  Unlink(t, backup);
  return false;
}

static bool PlaceFileHere(const oqsInstallTarget& t, const oqString& temporary, bool flushFolder) {
  return Rename(t, temporary, t.name) && (!flushFolder || SyncFolder(t));
}

static bool RestoreBackupHere(const oqsInstallTarget& t) {
  const oqString backup = t.name + kBackupSuffix;
  const oqString swap = t.name + kSwapSuffix;
  const oqString replaced = t.name + kNewSuffix;
  // Already the backup's content (a restore that was interrupted after its rename, or a
  // replacement that never happened): only the flush may be missing.
  if (oqfIsSameFile(t, t.name, backup)) return SyncFolder(t);
  if (!Present(t, backup)) return false;
  Unlink(t, replaced);
  // The content being undone is worth keeping beside the destination, but it is no one's only
  // copy: when the destination keeps it after all, the second name goes.
  if (Present(t, t.name)) ::linkat(t.folder, t.name.c_str(), t.folder, replaced.c_str(), 0);
  Unlink(t, swap);
  if (!Duplicate(t, backup, swap, swap)) {
    Unlink(t, replaced);
    return false;
  }
  if (!Rename(t, swap, t.name)) {
    Unlink(t, swap);
    Unlink(t, replaced);
    return false;
  }
  return SyncFolder(t);
}

static void SetAsideReplacedHere(const oqsInstallTarget& t) {
  const oqString backup = t.name + kBackupSuffix;
  const oqString replaced = t.name + kNewSuffix;
  if (Present(t, replaced)) {
    if (!Rename(t, replaced, backup)) Unlink(t, replaced);
  } else if (oqfIsSameFile(t, t.name, backup)) {
    Unlink(t, backup);
  }
  SyncFolder(t);
}

static bool SetAsideNewHere(const oqsInstallTarget& t) {
  if (!Present(t, t.name)) return true;
  if (!Rename(t, t.name, t.name + kBackupSuffix)) return false;
  return SyncFolder(t);
}

static void RemoveTemporariesHere(const oqsInstallTarget& t) {
  Unlink(t, t.name + kNewSuffix);
  Unlink(t, t.name + kSwapSuffix);
}

// Each step runs on the destination's side: below a home folder, as its user.

bool oqfRemoveStaleBackup(const oqsInstallTarget& t) {
  return oqfOnTargetSide(t, [&] { return RemoveStaleBackupHere(t); });
}

bool oqfMakeBackup(const oqsInstallTarget& t, bool flushFolder) {
  return oqfOnTargetSide(t, [&] { return MakeBackupHere(t, flushFolder); });
}

bool oqfPlaceFile(const oqsInstallTarget& t, const oqString& temporary, bool flushFolder) {
  return oqfOnTargetSide(t, [&] { return PlaceFileHere(t, temporary, flushFolder); });
}

bool oqfRestoreBackup(const oqsInstallTarget& t) {
  return oqfOnTargetSide(t, [&] { return RestoreBackupHere(t); });
}

void oqfSetAsideReplaced(const oqsInstallTarget& t) {
  oqfOnTargetSide(t, [&] {
    SetAsideReplacedHere(t);
    return true;
  });
}

bool oqfSetAsideNew(const oqsInstallTarget& t) {
  return oqfOnTargetSide(t, [&] { return SetAsideNewHere(t); });
}

void oqfRemoveTemporaries(const oqsInstallTarget& t) {
  oqfOnTargetSide(t, [&] {
    RemoveTemporariesHere(t);
    return true;
  });
}
