#include "install/oqInstallTarget.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt64;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcSafePath;
using oq::cmn::oqcStringUtil;

const char kNewSuffix[] = ".velm.new";

namespace {

const char kLogHomeToken[] = "$loghome$";

// An installed file never carries set-id or sticky bits, nor write access for group or others.
constexpr mode_t kMaxInstalledMode = 0755;

// Below the console user's home folder, what the agent makes belongs to that user (the home
// folder's owner); elsewhere to the agent's own user.
void OwnerFor(const oqString& normalisedDest, oqInt32& uid, oqInt32& gid) {
  uid = gid = -1;
  oqString home;
  if (!oqcSafePath::Normalise(oqcPathUtil::GetMaskPath(kLogHomeToken), home) || home == "/") return;
  if (normalisedDest.compare(0, home.size() + 1, home + "/") != 0) return;
  struct stat status {};
  if (::stat(home.c_str(), &status) != 0 || status.st_uid == ::geteuid()) return;
  uid = static_cast<oqInt32>(status.st_uid);
  gid = static_cast<oqInt32>(status.st_gid);
}

}  // namespace

bool oqfOpenInstallTarget(const oqString& dest, bool create, oqsInstallTarget& target) {
  oqString normalised;
  if (!oqcSafePath::Normalise(dest, normalised) || normalised == "/") return false;
  target.name = oqcPathUtil::GetFileName(normalised, true);
  const oqString folder = oqcPathUtil::GetDirectoryName(normalised);
  target.inHome = oqfIsInConsoleHome(normalised, target.user, target.asUser);
  if (target.asUser) {
    // The user's own walk: what the user may not reach, the walk does not reach either.
    target.folder = oqfOpenAsUser(target.user, [&] { return oqcSafePath::OpenFolder(folder, create, 0755, -1, -1); });
    return target.folder >= 0;
  }
  OwnerFor(normalised, target.uid, target.gid);
  target.folder = oqcSafePath::OpenFolder(folder, create, 0755, target.uid, target.gid);
  return target.folder >= 0;
}

bool oqfOnTargetSide(const oqsInstallTarget& target, const std::function<bool()>& work) {
  return target.asUser ? oqfRunAsUser(target.user, work) : work();
}

bool oqfRemoveName(const oqsInstallTarget& target, const oqString& name) {
  return oqfOnTargetSide(target, [&] { return ::unlinkat(target.folder, name.c_str(), 0) == 0 || errno == ENOENT; });
}

namespace {

bool SameDigest(const oqString& computed, const oqString& published) {
  return !computed.empty() && oqcStringUtil::CompareNoCase(computed, published) == 0;
}

}  // namespace

namespace {

// Moves src, still the file that was accepted, to the temporary name by rename. False when it cannot
// (another file system, or src no longer that file), with src left where it was.
bool MoveInto(const oqsInstallTarget& target, const oqString& src, const struct stat& status,
              const oqString& temporary) {
  if (::renameat(AT_FDCWD, src.c_str(), target.folder, temporary.c_str()) != 0) return false;
  // Nothing but this process writes the private work folder; the check only confirms that the name
  // moved is the file that was opened.
  struct stat moved {};
  if (::fstatat(target.folder, temporary.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
      moved.st_dev == status.st_dev && moved.st_ino == status.st_ino) {
    return true;
  }
  ::renameat(target.folder, temporary.c_str(), AT_FDCWD, src.c_str());
  return false;
}

// The staged file's owner, mode and times, and (with flush) its content on disk.
bool Finish(const oqsInstallTarget& target, int fd, mode_t mode, bool flush) {
  if (target.uid != -1 && ::fchown(fd, static_cast<uid_t>(target.uid), static_cast<gid_t>(target.gid)) != 0) {
    return false;
  }
  // A moved or cloned file carries the times of its unpacking; the installed file gets the time of
  // its install, as a copy would.
  return ::fchmod(fd, mode & kMaxInstalledMode) == 0 && ::futimens(fd, nullptr) == 0 && (!flush || ::fsync(fd) == 0);
}

// src's bytes into out: a clone of the accepted file, or a copy checked as it is made against what
// was accepted before.
bool CopyChecked(int in, int out, const struct stat& status, const oqsUpdateFile* verified, bool accepted) {
  // A clone shares the accepted file's blocks; a file system without clones, or another file
  // system, gets a copy, checked as it is made.
  if (accepted && ::ioctl(out, FICLONE, in) == 0) return true;
  const oqUInt64 size = static_cast<oqUInt64>(status.st_size);
  oqString whole, trimmed;
  if (!oqfDigestDescriptor(in, size, out, whole, trimmed)) return false;
  if (verified == nullptr) return true;
  const bool sizeMatches = verified->size > 0 && size == static_cast<oqUInt64>(verified->size);
  return sizeMatches && (SameDigest(whole, verified->hash) || SameDigest(trimmed, verified->hash));
}

oqString RemoveStaged(const oqsInstallTarget& target, const oqString& temporary) {
  oqfRemoveName(target, temporary);
  return oqString();
}

}  // namespace

oqString oqfStageVerified(const oqsInstallTarget& target, const oqString& src, const oqsUpdateFile* verified,
                          const oqsFileIdentity* unchanged, bool* moved, bool flush) {
  if (moved != nullptr) *moved = false;
  const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return oqString();
  struct stat status {};
  if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(in);
    return oqString();
  }
  const oqString temporary = target.name + kNewSuffix;
  // The accepted file, unchanged and with no other name, so nothing else can reach what is installed.
  const bool accepted = unchanged != nullptr && oqsFileIdentity::Of(status) == *unchanged && status.st_nlink == 1;

  if (target.asUser) {
    // The user's child makes the temporary file, and only its descriptor comes back here.
    const int out = oqfOpenAsUser(target.user, [&] {
      ::unlinkat(target.folder, temporary.c_str(), 0);
      return oqcSafePath::CreateFile(target.folder, temporary, 0600);
    });
    const bool staged = out >= 0 && CopyChecked(in, out, status, verified, accepted) && Finish(target, out, status.st_mode, flush);
    ::close(in);
    if (out >= 0 && ::close(out) != 0) return RemoveStaged(target, temporary);
    return staged ? temporary : RemoveStaged(target, temporary);
  }
  ::unlinkat(target.folder, temporary.c_str(), 0);  // a leftover or a planted link: the entry itself goes

  if (accepted && moved != nullptr && MoveInto(target, src, status, temporary)) {
    const bool staged = Finish(target, in, status.st_mode, flush);
    ::close(in);
    if (!staged) {
      oqfReturnStaged(target, temporary, src);
      return oqString();
    }
    if (moved != nullptr) *moved = true;
    return temporary;
  }

  const int out = oqcSafePath::CreateFile(target.folder, temporary, 0600);
  if (out < 0) {
    ::close(in);
    return oqString();
  }
  bool staged = CopyChecked(in, out, status, verified, accepted);
  ::close(in);
  staged = staged && Finish(target, out, status.st_mode, flush);
  if (::close(out) != 0) staged = false;
  if (!staged) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return oqString();
  }
  return temporary;
}

void oqfReturnStaged(const oqsInstallTarget& target, const oqString& temporary, const oqString& src) {
  if (::renameat(target.folder, temporary.c_str(), AT_FDCWD, src.c_str()) != 0) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
  }
}

bool oqfFlushStaged(const oqsInstallTarget& target, const oqString& temporary) {
  const int fd = ::openat(target.folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  const bool flushed = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}
