#include "oqInstallTarget.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "oq/cmn/oqcHash.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqUInt8;
using oq::cmn::oqcHash;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcSafePath;
using oq::cmn::oqcStringUtil;

const char kNewSuffix[] = ".velm.new";

namespace {

const char kLogHomeToken[] = "$loghome$";

// The copy streams through one fixed buffer, so any size copies in constant memory.
constexpr std::size_t kCopyBufferSize = 64 * 1024;
// The part of a file that its trimmed digest leaves out.
constexpr oqUInt64 kTrimmedTail = 128;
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
  OwnerFor(normalised, target.uid, target.gid);
  target.folder = oqcSafePath::OpenFolder(oqcPathUtil::GetDirectoryName(normalised), create, 0755, target.uid, target.gid);
  return target.folder >= 0;
}

namespace {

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

}  // namespace

oqString oqfStageVerified(const oqsInstallTarget& target, const oqString& src, const oqsUpdateFile* verified) {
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

