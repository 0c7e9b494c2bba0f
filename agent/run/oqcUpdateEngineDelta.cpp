// An entry's way from a delta for the installed version to a verified file in the work folder: the
// bytes that changed instead of the whole archive, with the archive as the way back on any failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "install/oqFileDigest.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqDeltaPatch.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

namespace {

bool SameDigest(const oqString& computed, const oqString& published) {
  return !computed.empty() && oqcStringUtil::CompareNoCase(computed, published) == 0;
}

// A descriptor closed when it goes out of scope.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int opened) : fd(opened) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

}  // namespace

void oqcUpdateEngine::Note(const oqString& line) { std::fprintf(stderr, "tvginst: %s\n", line.c_str()); }

oqString oqcUpdateEngine::GetStagedDeltaPath(const oqsUpdateFile& file, const oqsFileDelta& delta) const {
  return oqcStringUtil::Format("%s%s%s", workFolder.c_str(), oqcPathUtil::GetDirectoryName(file.destination).c_str(),
                               oqcPathUtil::GetFileName(delta.source).c_str());
}

oqUInt32 oqcUpdateEngine::DownloadDelta(const oqsUpdateFile& file) {
  // The installed file is the base. It is read through this one descriptor, for its digest and for
  // the mapping the delta is applied against; a file someone else could change (or truncate under the
  // mapping) while it is read is no base.
  Descriptor base(::open(file.destination.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat baseStatus {};
  if (base.fd < 0 || ::fstat(base.fd, &baseStatus) != 0 || !S_ISREG(baseStatus.st_mode)) return UPDATE_ERR_FETCH;
  const oqString label = oqcStringUtil::Format("%s: delta", file.destination.c_str());
  if (baseStatus.st_uid != ::geteuid() || (baseStatus.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    Note(label + " not used (the installed file may be changed by others); fetching the archive");
    return UPDATE_ERR_FETCH;
  }
  oqString baseHash, trimmed;
  if (!oqfDigestDescriptor(base.fd, static_cast<oqUInt64>(baseStatus.st_size), -1, baseHash, trimmed)) {
    return UPDATE_ERR_FETCH;
  }
  const oqsFileDelta* chosen = nullptr;
  for (const oqsFileDelta& delta : file.deltas) {
    if (SameDigest(baseHash, delta.baseHash)) {
      chosen = &delta;
      break;
    }
  }
  if (chosen == nullptr) return UPDATE_ERR_FETCH;  // no delta for this version: the archive serves
  const oqsFileDelta& delta = *chosen;

  const oqString staged = GetStagedDeltaPath(file, delta);
  const oqString unpacked = GetUnpackedFilePath(file);
  oqsUpdateFile asArchive;
  asArchive.source = delta.source;
  const oqString url = GetDownloadUrl(asArchive);
  const auto fail = [&](oqUInt32 result, const oqString& why) {
    oqcFileUtil::Delete(staged);
    oqcFileUtil::Delete(unpacked);
    Note(label + " " + delta.source + " not used (" + why + "); fetching the archive");
    return result;
  };

  if (!CreateWorkFolder()) return fail(UPDATE_ERR_FETCH, "work folder not usable");
  oqcDirUtil::Create(oqcPathUtil::GetDirectoryName(staged));
  ForgetAccepted(staged);
  ForgetAccepted(unpacked);
  oqcFileUtil::Delete(staged);
  oqcFileUtil::Delete(unpacked);
  const oqString savedError = lastError;
  const oqUInt32 fetched = Fetch(url, staged, static_cast<oqUInt64>(delta.size));
  const oqString fetchError = lastError;
  lastError = savedError;  // a delta's failure is none of the run's
  if (fetched != UPDATE_OK) {
    return fail(UPDATE_ERR_FETCH, fetchRefusedSize != 0
                                      ? oqcStringUtil::Format("larger than %" PRId64 " bytes", delta.size)
                                      : "not fetched: " + fetchError);
  }
  const oqString deltaHash = fetchedDigest.empty() ? oqfGetFileHash(staged) : fetchedDigest;
  const oqUInt64 deltaSize = oqfGetFileSize(staged);
  if (deltaSize != static_cast<oqUInt64>(delta.size)) {
    return fail(UPDATE_ERR_FETCH, oqcStringUtil::Format("%" PRIu64 " bytes, %" PRId64 " published", deltaSize, delta.size));
  }
  if (!SameDigest(deltaHash, delta.hash)) return fail(UPDATE_ERR_HASH, "digest differs from the published one");

  // The rebuilt file starts with the installed file's permissions, as masked as an unpacked file's.
  oqString resultHash, why;
  oqsFileIdentity identity;
  {
    Descriptor in(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor out(::open(unpacked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          baseStatus.st_mode & 0755));
    if (in.fd < 0 || out.fd < 0) return fail(UPDATE_ERR_EXTRACT, "cannot open the delta or its result");
    if (file.size <= 0 ||
        !oqfApplyDelta(base.fd, in.fd, out.fd, static_cast<oqUInt64>(file.size), deltaMemoryLimit, resultHash, why)) {
      return fail(UPDATE_ERR_EXTRACT, why.empty() ? "no published size" : why);
    }
    struct stat outStatus {};
    if (::fstat(out.fd, &outStatus) != 0) return fail(UPDATE_ERR_EXTRACT, "result cannot be examined");
    identity = oqsFileIdentity::Of(outStatus);
  }
  if (!SameDigest(resultHash, file.hash)) return fail(UPDATE_ERR_HASH, "result's digest " + resultHash + " differs");
  if (file.updateType == UPDATE_BY_VERSION && CheckFileIntegrity(unpacked) != UPDATE_OK) {
    return fail(UPDATE_ERR_INTEGRITY, "result not vouched for by the manifest");
  }
  oqcFileUtil::Delete(staged);
  verifiedFiles.push_back({identity, file.size, file.hash});
  Note(oqcStringUtil::Format("%s: rebuilt from delta %s: fetched %" PRId64 " bytes instead of %" PRId64 " (%.1f %%)",
                             file.destination.c_str(), delta.source.c_str(), delta.size, file.zipSize,
                             file.zipSize > 0 ? 100.0 * static_cast<double>(delta.size) / static_cast<double>(file.zipSize) : 0.0));
  return UPDATE_OK;
}
