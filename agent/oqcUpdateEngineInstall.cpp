// Replacing installed files, and a service's backups: kept while the service installs, put back
// when it fails, deleted when it completes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcHash.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqcUpdateEngine.h"

using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt64;
using oq::cmn::oqUInt8;
using oq::cmn::oqcHash;
using oq::cmn::oqcSafePath;
using oq::cmn::oqUInt32;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

const char kBackupSuffix[] = ".velm.bak";
const char kNewSuffix[] = ".velm.new";
const char kSwapSuffix[] = ".velm.swap";
const char kLogHomeToken[] = "$loghome$";

// Copies stream through one fixed buffer, so any size copies in constant memory.
constexpr std::size_t kCopyBufferSize = 64 * 1024;
// The part of a file that its trimmed digest leaves out.
constexpr oqUInt64 kTrimmedTail = 128;
// An installed file never carries set-id or sticky bits, nor write access for group or others.
constexpr mode_t kMaxInstalledMode = 0755;

// A destination's folder, opened by a walk that follows no link another user placed (created when
// missing), and its file name there. Files and folders made for it go to `uid`/`gid` (-1: this
// process's user).
struct InstallTarget {
  int folder = -1;
  oqString name;
  oqInt32 uid = -1;
  oqInt32 gid = -1;

  InstallTarget() = default;
  InstallTarget(const InstallTarget&) = delete;
  InstallTarget& operator=(const InstallTarget&) = delete;
  ~InstallTarget() {
    if (folder >= 0) ::close(folder);
  }
};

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

bool OpenTarget(const oqString& dest, InstallTarget& target) {
  oqString normalised;
  if (!oqcSafePath::Normalise(dest, normalised) || normalised == "/") return false;
  target.name = oqcPathUtil::GetFileName(normalised, true);
  OwnerFor(normalised, target.uid, target.gid);
  target.folder = oqcSafePath::OpenFolder(oqcPathUtil::GetDirectoryName(normalised), true, 0755, target.uid, target.gid);
  return target.folder >= 0;
}

// Whether an entry (not a folder) is at name in the target's folder; links are not followed.
bool EntryExists(const InstallTarget& target, const oqString& name) {
  struct stat status {};
  return ::fstatat(target.folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode);
}

bool RenameInFolder(const InstallTarget& target, const oqString& from, const oqString& to) {
  return ::renameat(target.folder, from.c_str(), target.folder, to.c_str()) == 0;
}

bool WriteAll(int fd, const oqUInt8* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies everything from `in` to `out`, feeding the same bytes to the whole-file digest and, up to
// `size` - 128, to the trimmed one. False on a read or write failure, or when the file did not
// hold exactly `size` bytes.
bool CopyHashing(int in, int out, oqUInt64 size, oqcHash& whole, oqcHash& trimmed) {
  std::vector<oqUInt8> buffer(kCopyBufferSize);
  const oqUInt64 trimmedEnd = size >= kTrimmedTail ? size - kTrimmedTail : 0;
  oqUInt64 copied = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const std::size_t count = static_cast<std::size_t>(n);
    whole.SHA2Update(buffer.data(), static_cast<oqUInt32>(count));
    if (copied < trimmedEnd) {
      const oqUInt64 part = std::min<oqUInt64>(count, trimmedEnd - copied);
      trimmed.SHA2Update(buffer.data(), static_cast<oqUInt32>(part));
    }
    if (!WriteAll(out, buffer.data(), count)) return false;
    copied += count;
  }
  return copied == size;
}

bool SameDigest(const oqString& computed, const oqString& published) {
  return !computed.empty() && oqcStringUtil::CompareNoCase(computed, published) == 0;
}

// Copies src into a new file under the destination's temporary name, in the folder the target
// holds open: created exclusively, never through a link (whatever was under that name goes first,
// itself, not its target), with src's mode masked to 0755 and the target's owner, flushed to disk.
// With `verified`, the bytes are hashed as they are copied and must be the ones accepted before
// (the entry's size, and its digest of the whole file or without its last 128 bytes): a file
// swapped or changed since then is refused. The temporary name, or "" with nothing left behind.
oqString StageVerified(const InstallTarget& target, const oqString& src, const oqsUpdateFile* verified) {
  const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return oqString();
  struct stat status {};
  if (::fstat(in, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(in);
    return oqString();
  }
  const oqString temporary = target.name + kNewSuffix;
  ::unlinkat(target.folder, temporary.c_str(), 0);  // a leftover or a planted link: the entry itself goes
  const int out = oqcSafePath::CreateFile(target.folder, temporary, 0600);
  if (out < 0) {
    ::close(in);
    return oqString();
  }
  const oqUInt64 size = static_cast<oqUInt64>(status.st_size);
  oqcHash whole;
  oqcHash trimmed;
  whole.SHA2Init();
  trimmed.SHA2Init();
  bool staged = CopyHashing(in, out, size, whole, trimmed);
  ::close(in);
  if (staged && verified != nullptr) {
    whole.SHA2Finish();
    trimmed.SHA2Finish();
    const bool sizeMatches = verified->size > 0 && size == static_cast<oqUInt64>(verified->size);
    const bool digestMatches = SameDigest(whole.GetSHA2(), verified->hash) ||
                               (size >= kTrimmedTail && SameDigest(trimmed.GetSHA2(), verified->hash));
    staged = sizeMatches && digestMatches;
  }
  if (staged && target.uid != -1) {
    staged = ::fchown(out, static_cast<uid_t>(target.uid), static_cast<gid_t>(target.gid)) == 0;
  }
  staged = staged && ::fchmod(out, status.st_mode & kMaxInstalledMode) == 0 && ::fsync(out) == 0;
  if (::close(out) != 0) staged = false;
  if (!staged) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return oqString();
  }
  return temporary;
}

// Renames a staged copy over the destination in one step, so it holds either its old content or
// the whole new one. On failure the staged copy is deleted.
bool PutInPlace(const InstallTarget& target, const oqString& temporary) {
  if (!RenameInFolder(target, temporary, target.name)) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return false;
  }
  ::fsync(target.folder);
  return true;
}

// The replacement itself: the new content is complete beside the destination before the old file
// moves to its backup name, so no failure from here on leaves it missing or partly written.
oqUInt32 Replace(const oqString& src, const oqString& dest, bool deleteBackup, const oqsUpdateFile* verified) {
  InstallTarget target;
  if (!OpenTarget(dest, target)) return UPDATE_ERR_INSTALL;
  const oqString backup = target.name + kBackupSuffix;
  const oqString temporary = StageVerified(target, src, verified);
  if (temporary.empty()) return UPDATE_ERR_INSTALL;
  const bool existed = EntryExists(target, target.name);
  if (existed && !RenameInFolder(target, target.name, backup)) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return UPDATE_ERR_INSTALL;
  }
  if (!PutInPlace(target, temporary)) {
    if (existed) RenameInFolder(target, backup, target.name);
    return UPDATE_ERR_INSTALL;
  }
  if (deleteBackup) ::unlinkat(target.folder, backup.c_str(), 0);
  return UPDATE_OK;
}

// Writes the verified content over a destination this service replaced already (its backup holds
// the content from before the service).
bool Overwrite(const oqString& src, const oqString& dest, const oqsUpdateFile& verified) {
  InstallTarget target;
  if (!OpenTarget(dest, target)) return false;
  const oqString temporary = StageVerified(target, src, &verified);
  return !temporary.empty() && PutInPlace(target, temporary);
}

bool Contains(const std::vector<oqString>& list, const oqString& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

oqUInt32 ReplaceFile(const oqString& src, const oqString& dest, bool deleteBackup) {
  return Replace(src, dest, deleteBackup, nullptr);
}

oqUInt32 oqcUpdateEngine::InstallFile(const oqsUpdateFile& file) {
  const oqString staged = GetStagedArchivePath(file);
  const oqString unpacked = GetUnpackedFilePath(file);
  if (!policy || policy->retryCount == 0) {
    oqcFileUtil::Delete(staged);
    return UPDATE_OK;
  }
  const oqString& dest = file.destination;
  if (IsUnresolvedDestination(dest)) {
    lastError = oqcStringUtil::Format("[Path][%s][no console user]", dest.c_str());
    return UPDATE_ERR_INSTALL;
  }
  // A destination this service already replaced keeps the backup of its content from before the
  // service: it is written over without another backup.
  const bool replacedBefore = Contains(serviceFiles, dest);
  for (oqUInt32 attempt = 0; attempt < policy->retryCount; ++attempt) {
    const bool existed = oqcFileUtil::IsExists(dest);
    // Only the bytes DownloadFile accepted are installed: they are checked again as they are copied.
    const bool replaced = replacedBefore ? Overwrite(unpacked, dest, file)
                                         : Replace(unpacked, dest, false, &file) == UPDATE_OK;
    if (replaced) {
      if (!replacedBefore) {
        serviceFiles.push_back(dest);
        if (existed) serviceBackups.push_back(dest);
      }
      oqcFileUtil::Delete(staged);
      return UPDATE_OK;
    }
    lastError = oqcStringUtil::Format("[SrcPath][%s]:[DestPath][%s]", unpacked.c_str(), dest.c_str());
  }
  return UPDATE_ERR_INSTALL;
}

void oqcUpdateEngine::BeginService() {
  serviceFiles.clear();
  serviceBackups.clear();
}

void oqcUpdateEngine::RollBackService() {
  for (const oqString& dest : serviceFiles) {
    const oqString backup = dest + kBackupSuffix;
    if (Contains(serviceBackups, dest)) {
      // Swap: the previous content comes back, the new one goes to the backup name.
      const oqString swap = dest + kSwapSuffix;
      if (!oqcFileUtil::Move(dest, swap, true)) continue;
      if (!oqcFileUtil::Move(backup, dest, true)) {
        oqcFileUtil::Move(swap, dest, true);
        continue;
      }
      oqcFileUtil::Move(swap, backup, true);
    } else {
      oqcFileUtil::Delete(backup);
      oqcFileUtil::Move(dest, backup, true);
    }
  }
  BeginService();
}

void oqcUpdateEngine::CommitService() {
  for (const oqString& dest : serviceFiles) oqcFileUtil::Delete(dest + kBackupSuffix);
  BeginService();
}
