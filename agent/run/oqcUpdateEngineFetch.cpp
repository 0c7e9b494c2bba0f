// Fetching a URL into a local file, unpacking an archive, and where a file entry's archive and
// unpacked file lie.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "install/oqFileDigest.h"
#include "oq/cmn/oqcDirUtil.h"
#include "trust/oqDocumentSignature.h"
#include "oq/cmn/oqcFileStream.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqSandboxWorker.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

constexpr oqUInt32 kHttpOk = 200;

bool StartsWithNoCase(const oqString& text, const char* prefix) {
  const oqString head = text.substr(0, std::char_traits<char>::length(prefix));
  return oqcStringUtil::CompareNoCase(head, prefix) == 0;
}

// Moves a file the agent took over from a worker to path (its folder made when missing); across file
// systems by a copy. False, leaving path as it was where it is a folder, otherwise.
bool MoveInto(const oqString& from, const oqString& path) {
  const oqString parent = oqcPathUtil::GetDirectoryName(path);
  if (!parent.empty() && !oqcDirUtil::IsExists(parent)) oqcDirUtil::Create(parent);
  if (rename(from.c_str(), path.c_str()) == 0) return true;
  // errno is still the one rename left, so nothing may be called between the two. Only a move
  // across file systems falls back to a copy; any other rename error is a failure.
  return errno == EXDEV && oqcFileUtil::Copy(from, path, true);
}

}  // namespace

// Read from the steady clock, so a change of the system time neither shortens nor extends a run.
// The value means something only as a difference from another reading.
oqUInt64 oqcUpdateEngine::SteadyNowMs() {
  return static_cast<oqUInt64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

oqUInt32 oqcUpdateEngine::Fetch(const oqString& url, const oqString& localPath) {
  return Fetch(url, localPath, documentCap);
}

void oqcUpdateEngine::ApplyTransferBounds(oqUInt64 maxBytes) {
  httpClient->SetTimeout(transferTimeoutS * 1000u);
  httpClient->SetConnectTimeout(connectTimeoutMs);
  httpClient->SetLowSpeedLimit(lowSpeedLimit, lowSpeedTime);
  httpClient->SetMaxReceiveSize(maxBytes);
}

// A start that is not before now counts as 0 elapsed; the unsigned subtraction would otherwise
// wrap and look like a spent budget.
oqUInt64 oqcUpdateEngine::RunElapsedMs() const {
  const oqUInt64 now = SteadyNowMs();
  return now > runStartedMs ? now - runStartedMs : 0;
}

// Gives a worker job the shorter of the transfer timeout and what is left of the run's budget.
// With a budget of 600 s, a transfer timeout of 120 s and 550 s elapsed, the job gets 50000 ms.
// Once the budget is used up it returns false, records that in budgetSpent and lastError, and
// leaves timeoutMs unset, so callers must not start the job.
bool oqcUpdateEngine::JobDeadline(oqUInt32& timeoutMs) {
  const oqUInt64 budgetMs = static_cast<oqUInt64>(runBudgetS) * 1000u;
  const oqUInt64 elapsed = RunElapsedMs();
  if (elapsed >= budgetMs) {
    budgetSpent = true;
    lastError = oqcStringUtil::Format("[Run][budget of %u s spent]", runBudgetS);
    return false;
  }
  // The check above keeps elapsed below budgetMs, so the difference cannot wrap.
  timeoutMs = static_cast<oqUInt32>(std::min<oqUInt64>(static_cast<oqUInt64>(transferTimeoutS) * 1000u,
                                                        budgetMs - elapsed));
  return true;
}

// Runs the transfer in a worker and takes over only its "fetched" file. Besides the result it
// leaves two members for the caller: fetchedDigest, the digest of the file now at localPath, and
// fetchRefusedSize, non-zero when the source was larger than maxBytes. Both are reset first,
// because DownloadFile and DownloadDelta read them right after the call and would otherwise act on
// an earlier fetch.
oqUInt32 oqcUpdateEngine::Fetch(const oqString& url, const oqString& localPath, oqUInt64 maxBytes) {
  fetchedDigest.clear();
  fetchRefusedSize = 0;
  oqsWorkerJob job;
  job.kind = oqsWorkerJob::FETCH;
  job.maxBytes = maxBytes;
  if (!JobDeadline(job.timeoutMs)) return UPDATE_ERR_FETCH;
  const bool local = StartsWithNoCase(url, "file");
  oqString filePath;
  if (local) {
    filePath = url.size() > 7 ? url.substr(7) : oqString();
    if (!oqcFileUtil::IsExists(filePath)) {
      lastError = oqcStringUtil::Format("[Url][%s][file not exist]", filePath.c_str());
      return UPDATE_ERR_FETCH;
    }
    // The worker copies what the agent opened: a regular file, never a link or a device that
    // would block; a source past the bound is not copied at all, its size alone decides.
    const int fd = open(filePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const bool regular = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A source of exactly maxBytes still passes; one byte more is refused, and its size is kept
    // for the caller's message.
    if (regular && static_cast<oqUInt64>(st.st_size) > maxBytes) fetchRefusedSize = static_cast<oqUInt64>(st.st_size);
    if (!regular || fetchRefusedSize != 0) {
      if (fd >= 0) close(fd);
      lastError = oqcStringUtil::Format("[Url][%s]:[FilePath][%s][file not copy]", filePath.c_str(),
                                        localPath.c_str());
      return UPDATE_ERR_FETCH;
    }
    job.inputFd = fd;
  } else {
    if (requestMethod != REQUEST_POST && requestMethod != REQUEST_GET && requestMethod != REQUEST_POST_THEN_GET) {
      return UPDATE_ERR_FETCH;
    }
    job.url = url;
    job.connectTimeoutMs = connectTimeoutMs;
    job.lowSpeedLimit = lowSpeedLimit;
    job.lowSpeedTime = lowSpeedTime;
    job.requestMethod = requestMethod;
    job.useTls = useTls;
  }

  // An earlier file goes before the worker runs, so a failed transfer cannot leave it to be taken
  // for the new one. The refusals above return before this and leave localPath alone.
  oqcFileUtil::Delete(localPath);
  oqsWorkerOutcome outcome;
  oqString folder;
  // The return value is not needed: outcome tells a worker that never reported from one that
  // reported success or an error, and each gets its own message below.
  oqfRunWorker(job, workerProgram, workFolder, outcome, folder);
  if (job.inputFd >= 0) close(job.inputFd);
  oqUInt32 result = UPDATE_ERR_FETCH;
  if (!outcome.reported) {
    lastError = oqcStringUtil::Format("[Url][%s]:%s", local ? filePath.c_str() : url.c_str(),
                                      outcome.Failure(job).c_str());
  } else if (outcome.result == 0) {
    // Only the fetched file counts, and only as the regular file the agent now owns.
    if (std::find(outcome.files.begin(), outcome.files.end(), "fetched") != outcome.files.end() &&
        MoveInto(folder + "/fetched", localPath)) {
      // The digest is the agent's own, read from the file it now holds; the worker's word is not taken.
      fetchedDigest = oqfGetFileHash(localPath);
      result = UPDATE_OK;
    } else {
      lastError = oqcStringUtil::Format("[Url][%s]:[FilePath][%s][file not copy]",
                                        local ? filePath.c_str() : url.c_str(), localPath.c_str());
    }
  } else if (local) {
    fetchRefusedSize = outcome.cappedSize;
    lastError = oqcStringUtil::Format("[Url][%s]:[FilePath][%s][file not copy]", filePath.c_str(), localPath.c_str());
  } else {
    // Only a resource the server did deliver (200) can be too large; an error page past the cap is
    // reported as the error it is.
    if (outcome.httpStatus == kHttpOk) fetchRefusedSize = outcome.cappedSize;
    lastError = oqcStringUtil::Format("[Url][%s][CUrl_error][%d][HTTP_Code][%d]:[FilePath][%s]", url.c_str(),
                                      static_cast<int>(outcome.transferCode), static_cast<int>(outcome.httpStatus),
                                      localPath.c_str());
  }
  // Only now, since MoveInto takes the fetched file out of this folder.
  oqfRemoveWorkerFolder(folder);
  return result;
}

oqUInt32 oqcUpdateEngine::Extract(const oqString& archivePath, const oqString& folder) {
  return Extract(archivePath, folder, documentCap);
}

oqUInt32 oqcUpdateEngine::Extract(const oqString& archivePath, const oqString& folder, oqUInt64 maxBytes) {
  // Cleared here because UnpackInWorker can return before it touches the list, while DownloadFile
  // walks the list even after a failure.
  extractCallback->writtenPaths.clear();
  return UnpackInWorker(archivePath, folder, maxBytes, oqString()) ? UPDATE_OK : UPDATE_ERR_EXTRACT;
}

// Unpacks in a worker and moves the results under folder, listing each in writtenPaths. An empty
// documentName takes everything; otherwise only that document and its signature file are moved.
// True means the worker and the moves succeeded, not that a particular file was in the archive, so
// DownloadFile checks the unpacked file itself.
bool oqcUpdateEngine::UnpackInWorker(const oqString& archivePath, const oqString& folder, oqUInt64 maxBytes,
                                     const oqString& documentName) {
  if (!archiveReady || !oqcFileUtil::IsExists(archivePath)) return false;
  oqsWorkerJob job;
  job.kind = documentName.empty() ? oqsWorkerJob::UNPACK : oqsWorkerJob::UNPACK_DOCUMENT;
  job.maxBytes = maxBytes;
  job.maxItems = extractMaxItems;
  job.documentName = documentName;
  if (!JobDeadline(job.timeoutMs)) return false;
  job.inputFd = open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  job.codecFd = open(codecPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  bool ok = job.inputFd >= 0 && job.codecFd >= 0 && fstat(job.inputFd, &st) == 0 && S_ISREG(st.st_mode);
  oqsWorkerOutcome outcome;
  oqString workerFolder;
  // Skipped when an input could not be opened; workerFolder then stays empty, which keeps the
  // message below from blaming a worker that never ran.
  if (ok) ok = oqfRunWorker(job, workerProgram, workFolder, outcome, workerFolder) && outcome.result == 0;
  if (job.inputFd >= 0) close(job.inputFd);
  if (job.codecFd >= 0) close(job.codecFd);
  if (!outcome.reported && !workerFolder.empty()) {
    lastError = oqcStringUtil::Format("[Path][%s]:%s", archivePath.c_str(), outcome.Failure(job).c_str());
  }
  // What it unpacked moves to the folder asked for, as the codec would have written it there.
  const oqString out = "out/";
  const oqString target = oqcPathUtil::AppendSeparator(folder);
  for (const oqString& file : outcome.files) {
    if (!ok) break;
    // Only what lies under "out/" is a result: "out/bin/a" is moved to target + "bin/a", and other
    // files the worker lists are passed over.
    if (file.compare(0, out.size(), out) != 0) continue;
    const oqString relative = file.substr(out.size());
    if (!documentName.empty() && relative != documentName && relative != documentName + kDocumentSignatureSuffix) {
      continue;
    }
    const oqString destination = target + relative;
    if (!MoveInto(workerFolder + "/" + file, destination)) {
      ok = false;
      break;
    }
    // Recorded only after the move, so the clean-up below deletes just what this call put in
    // place.
    extractCallback->writtenPaths.push_back(destination);
  }
  oqfRemoveWorkerFolder(workerFolder);
  if (!ok) {
    // Nothing of a refused or broken archive stays.
    for (const oqString& path : extractCallback->writtenPaths) oqcFileUtil::Delete(path);
    extractCallback->writtenPaths.clear();
  }
  return ok;
}

// The work folder mirrors the destination's folder, with the archive under its source's file name.
// Entries with the same destination folder and source file name therefore share one staged
// archive, which UnpackBound relies on when it adds up their sizes.
oqString oqcUpdateEngine::GetStagedArchivePath(const oqsUpdateFile& file) const {
  return oqcStringUtil::Format("%s%s%s", workFolder.c_str(), oqcPathUtil::GetDirectoryName(file.destination).c_str(),
                               oqcPathUtil::GetFileName(file.source).c_str());
}

// Lies beside the staged archive because DownloadFile extracts into that archive's folder. The
// name is the destination's, so the archive must hold the file under that name.
oqString oqcUpdateEngine::GetUnpackedFilePath(const oqsUpdateFile& file) const {
  return oqcStringUtil::Format("%s%s", oqcPathUtil::GetDirectoryName(GetStagedArchivePath(file)).c_str(),
                               oqcPathUtil::GetFileName(file.destination).c_str());
}

// A source that starts with "http" (so "https" too) or "file" is used as it is; anything else is
// appended to the policy's updateUrl. DownloadDelta passes an entry with nothing but source filled
// in, so no other field may be relied on here.
oqString oqcUpdateEngine::GetDownloadUrl(const oqsUpdateFile& file) const {
  if (StartsWithNoCase(file.source, "http") || StartsWithNoCase(file.source, "file")) return file.source;
  const oqString base = policy ? policy->updateUrl : oqString();
  return oqcPathUtil::AppendSeparator(base) + file.source;
}
