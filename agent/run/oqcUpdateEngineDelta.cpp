// An entry's way from a delta for the installed version to a verified file in the work folder: the
// bytes that changed instead of the whole archive, with the archive as the way back on any failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "install/oqFileDigest.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqSandboxWorker.h"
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

  // The delta is applied by the sandboxed worker against the base it is handed read-only, into a file
  // of its own that is no larger than the published size; the result then counts only as the agent
  // reads it. It takes the installed file's permissions, masked as an unpacked file's.
  if (file.size <= 0) return fail(UPDATE_ERR_EXTRACT, "no published size");
  oqsWorkerJob job;
  job.kind = oqsWorkerJob::APPLY_DELTA;
  job.maxBytes = static_cast<oqUInt64>(file.size);
  job.memoryLimit = deltaMemoryLimit;
  if (!JobDeadline(job.timeoutMs)) return fail(UPDATE_ERR_EXTRACT, "the run's budget is spent");
  job.inputFd = ::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  job.codecFd = base.fd;
  oqsWorkerOutcome outcome;
  oqString workerFolder;
  const bool applied = job.inputFd >= 0 && oqfRunWorker(job, workerProgram, workFolder, outcome, workerFolder) &&
                       outcome.result == 0 &&
                       std::find(outcome.files.begin(), outcome.files.end(), "rebuilt") != outcome.files.end() &&
                       ::rename((workerFolder + "/rebuilt").c_str(), unpacked.c_str()) == 0;
  if (job.inputFd >= 0) ::close(job.inputFd);
  oqString why = outcome.reported ? "not applicable to the installed file" : outcome.Failure(job);
  if (!applied && outcome.reported) {
    // The worker's own word on why, kept to printable characters.
    Descriptor reason(::open((workerFolder + "/reason").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char text[200];
    const ssize_t length = reason.fd >= 0 ? ::read(reason.fd, text, sizeof text) : -1;
    if (length > 0) {
      why.clear();
      for (ssize_t i = 0; i < length; ++i) why += (text[i] >= 0x20 && text[i] < 0x7f) ? text[i] : '?';
    }
  }
  oqfRemoveWorkerFolder(workerFolder);
  if (!applied) return fail(UPDATE_ERR_EXTRACT, why);
  oqsFileIdentity identity;
  {
    Descriptor result(::open(unpacked.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat resultStatus {};
    if (result.fd < 0 || ::fstat(result.fd, &resultStatus) != 0 || !S_ISREG(resultStatus.st_mode) ||
        ::fchmod(result.fd, baseStatus.st_mode & 0755) != 0) {
      return fail(UPDATE_ERR_EXTRACT, "result cannot be examined");
    }
    identity = oqsFileIdentity::Of(resultStatus);
  }
  const oqString resultHash = oqfGetFileHash(unpacked);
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
