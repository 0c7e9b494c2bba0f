// The engine's run: policy archive, policy, selection, and service by service installation.
#include <sys/stat.h>
#include <unistd.h>

#include "install/oqFileDigest.h"
#include "install/oqUserSide.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqSystem.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"

using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;

namespace {

// Pause after every failed attempt to fetch the policy archive, the last one included.
const oqUInt32 kFetchPauseMs = 500;

bool SameHash(const oqString& digest, const oqString& expected) {
  return !digest.empty() && oqcStringUtil::CompareNoCase(digest, expected) == 0;
}

// An installed file compared by version is read up to this size; a larger one has no known version.
constexpr oq::cmn::oqUInt64 kVersionedReadBudget = 256ull << 20;

bool InConsoleHome(const oqString& dest) {
  oqString normalised;
  oqsUserCredentials user;
  bool switchTo = false;
  return oq::cmn::oqcSafePath::Normalise(dest, normalised) && oqfIsInConsoleHome(normalised, user, switchTo);
}

// The installed file at dest opened for reading (oqfOpenForReading): below the console user's home
// by a child with that user's rights, so that only what the user may read is read. -1 when it cannot.
int OpenInstalled(const oqString& dest) {
  oqString normalised;
  if (!oq::cmn::oqcSafePath::Normalise(dest, normalised)) return -1;
  oqsUserCredentials user;
  bool switchTo = false;
  oqfIsInConsoleHome(normalised, user, switchTo);
  if (switchTo) return oqfOpenAsUser(user, [&] { return oqfOpenForReading(normalised); });
  return oqfOpenForReading(normalised);
}

// The digests of the installed file at dest when its size is one `fits` accepts; false (nothing read)
// otherwise.
template <class Fits>
bool ReadInstalled(const oqString& dest, Fits fits, oqString& whole, oqString& trimmed) {
  const int fd = OpenInstalled(dest);
  if (fd < 0) return false;
  struct stat status {};
  const bool read = ::fstat(fd, &status) == 0 && fits(static_cast<oq::cmn::oqUInt64>(status.st_size)) &&
                    oqfDigestOpened(fd, whole, trimmed);
  ::close(fd);
  return read;
}

}  // namespace

oqUInt32 oqcUpdateEngine::Run(const oqString& policyUrl) {
  BeginService();
  lastError.clear();
  skippedInHome.clear();
  // Nothing is fetched or unpacked anywhere but into a work folder only this process can reach.
  if (!CreateWorkFolder()) {
    lastError = oqcStringUtil::Format("[Path][%s][work folder not usable]", workFolder.c_str());
    return UPDATE_ERR_FETCH;
  }
  // A state file that cannot be read fails the run before anything is fetched: resetting it would
  // let an older document back in.
  if (!LoadState() || !LoadRoot()) return UPDATE_ERR_STATE;
  // Newer roots lying beside a local policy archive (for the agent's own policy: in its folder's "root/")
  // and at the update URL of the last policy accepted are followed before the policy is judged; those
  // at this policy's update URL once it is authenticated.
  const bool localPolicy = oqcStringUtil::CompareNoCase(oqcStringUtil::Left(policyUrl, 7), "file://") == 0;
  const oqString besidePolicy = localPolicy ? policyUrl.substr(0, policyUrl.rfind('/') + 1) : oqString();
  oqUInt32 walked = besidePolicy.empty() ? UPDATE_OK : WalkRoots(besidePolicy);
  if (walked == UPDATE_OK && !rootUrl.empty() && rootUrl != besidePolicy) walked = WalkRoots(rootUrl);
  if (walked != UPDATE_OK) return walked;

  const oqString archivePath =
      oqcStringUtil::Format("%s/%s", workFolder.c_str(), oqcPathUtil::GetFileName(policyUrl).c_str());
  oqcFileUtil::Delete(archivePath);

  // "tvginst.oqc.7z" holds the sealed document "tvginst.oqc".
  const oqString policyPath = oqcStringUtil::Replace(archivePath, oqcPathUtil::GetExtension(archivePath), "");
  const oqString label = oqcStringUtil::Format("[Policy][%s]", oqcPathUtil::GetFileName(policyPath).c_str());
  if (fetchRetries == 0) return UPDATE_ERR_FETCH;
  oqeDocumentRead fetched = DOCUMENT_UNREADABLE;
  oqString reason;
  for (oqUInt32 attempt = 0; attempt < fetchRetries && fetched == DOCUMENT_UNREADABLE; ++attempt) {
    fetched = FetchSignedArchive(policyUrl, archivePath, kRolePolicy, PolicyPlace(policyUrl), reason);
    if (fetched == DOCUMENT_UNREADABLE) oq::cmn::oqfSleep(kFetchPauseMs);
  }
  if (fetched == DOCUMENT_REFUSED && reason == "signature invalid" && !rootUrl.empty()) {
    // A policy the newest root no longer trusts (its keys were rotated out) is replaced, for this run,
    // by the one republished at the update URL, judged by the same keys: clients recover from a leak
    // without a visit.
    const oqString republished = rootUrl + oqcPathUtil::GetFileName(policyUrl);
    oqString again;
    if (republished != policyUrl &&
        FetchSignedArchive(republished, archivePath, kRolePolicy, PolicyPlace(policyUrl), again) == DOCUMENT_READ) {
      fetched = DOCUMENT_READ;
    }
  }
  if (fetched == DOCUMENT_REFUSED) {
    lastError = oqcStringUtil::Format("[Path]:[%s], %s[%s]", policyPath.c_str(), label.c_str(), reason.c_str());
    return UPDATE_ERR_POLICY;
  }
  if (fetched != DOCUMENT_READ) return UPDATE_ERR_FETCH;

  oqcFileUtil::Delete(policyPath);
  oqcFileUtil::Delete(policyPath + kDocumentSignatureSuffix);
  if (Extract(archivePath, workFolder + "/") != 0) {
    lastError = oqcStringUtil::Format("[Path][%s]:[ExtractPath][%s]", archivePath.c_str(), workFolder.c_str());
    return UPDATE_ERR_EXTRACT;
  }
  const oqUInt32 followed = FollowRootsOfPolicy(archivePath, policyPath, policyUrl);
  if (followed != UPDATE_OK) return followed;
  if (LoadPolicy(policyPath) != 0) {
    if (stateNotWritten) {
      lastError = std::string("[State][") + kUpdateStateFileName + "][not written]";
      return UPDATE_ERR_STATE;
    }
    lastError = oqcStringUtil::Format("[Path]:[%s], %s", policyPath.c_str(), policyError.c_str());
    return UPDATE_ERR_POLICY;
  }

  // Reading and hashing the installed files is most of a run that finds nothing to do: the files the
  // selection compares by digest are read several at a time before it looks at them one by one.
  // Files below the console user's home are read one by one, each with that user's rights.
  std::vector<oqString> comparedByDigest;
  std::vector<oq::cmn::oqInt64> publishedSizes;
  for (const oqsUpdateService& service : policy->services) {
    for (const oqsUpdateFile& file : service.files) {
      if (file.updateType == UPDATE_BY_HASH && !IsUnresolvedDestination(file.destination) &&
          !InConsoleHome(file.destination)) {
        comparedByDigest.push_back(file.destination);
        publishedSizes.push_back(file.size);
      }
    }
  }
  oqfPrefetchFileHashes(comparedByDigest, publishedSizes);

  bool anySelected = false;
  for (oqsUpdateService& service : policy->services) {
    if (SelectFiles(service)) service.selected = true;
    anySelected = anySelected || service.selected;
  }
  RunScripts(policy->onEnter);

  if (!anySelected) {
    oqcDirUtil::Delete(workFolder);
    RunScripts(policy->onLeave);
    return UPDATE_OK;
  }

  for (oqsUpdateService& service : policy->services) {
    if (!service.selected) continue;
    RunScripts(service.onEnter);
    const oqUInt32 result = InstallService(service);
    if (result != UPDATE_OK) {
      // The failed service's destinations get their previous content back and the rest of the
      // run is abandoned; what the service staged stays in the work folder.
      RollBackService();
      return result;
    }
    changedFiles.insert(changedFiles.end(), serviceFiles.begin(), serviceFiles.end());
    CommitService();
    oqcDirUtil::Delete(workFolder);
    RunScripts(service.onLeave);
  }
  RunScripts(policy->onLeave);
  return UPDATE_OK;
}

bool oqcUpdateEngine::SelectFiles(oqsUpdateService& service) {
  bool any = false;
  for (oqsUpdateFile& file : service.files) {
    if (NeedsUpdate(file)) file.selected = true;
    any = any || file.selected;
  }
  return any;
}

bool oqcUpdateEngine::NeedsUpdate(const oqsUpdateFile& file) {
  // A destination whose "$loghome$" could not be resolved is looked at nowhere: it is selected so
  // that its failure shows (DownloadFile refuses it).
  if (IsUnresolvedDestination(file.destination)) {
    return file.updateType == UPDATE_BY_VERSION || file.updateType == UPDATE_BY_HASH ||
           file.updateType == UPDATE_ALWAYS;
  }
  switch (file.updateType) {
    case UPDATE_ALWAYS:
      return true;
    case UPDATE_BY_HASH: {
      // A missing destination has no digest and is always out of date. A file that differs
      // from the published one only in its last 128 bytes counts as current. A size that cannot
      // match the published one differs without a byte being read.
      oqString whole, trimmed;
      const auto fits = [&file](oq::cmn::oqUInt64 size) { return oqfSizeMayMatch(size, file.size); };
      if (!ReadInstalled(file.destination, fits, whole, trimmed)) return true;
      return !SameHash(whole, file.hash) && !SameHash(trimmed, file.hash);
    }
    case UPDATE_BY_VERSION:
      return CompareInstalledVersion(file.destination, file.version) != VERSION_CURRENT;
    default:
      return false;
  }
}

oqUInt32 oqcUpdateEngine::CompareInstalledVersion(const oqString& path, const oqString& version) {
  oqString installed;
  if (InConsoleHome(path)) {
    // The console user can put any file beside one in the home folder: its version comes from the
    // product's own manifest only, vouched for by the file's digest read with the user's rights.
    oqString whole, trimmed, normalised;
    const auto fits = [](oq::cmn::oqUInt64 size) { return size <= kVersionedReadBudget; };
    if (!ReadInstalled(path, fits, whole, trimmed) || !oq::cmn::oqcSafePath::Normalise(path, normalised)) {
      return VERSION_UNKNOWN;
    }
    oqcFileSealer sealer(module);
    const oqString manifest = oqcPathUtil::GetDirectoryName(agentPath) + kManifestFileName;
    if (!oqcInstallManifest::GetListedVersion(manifest, normalised, whole, &sealer, installed)) return VERSION_UNKNOWN;
  } else {
    oqcFileSealer sealer(module);
    if (!oqcInstallManifest::GetFileVersion(path, &sealer, installed)) return VERSION_UNKNOWN;
  }
  switch (oqcFileUtil::VersionCompare(installed, version)) {
    case oq::cmn::VERSION_EQUAL:
    case oq::cmn::VERSION_FIRST_GREATER:
      return VERSION_CURRENT;
    case oq::cmn::VERSION_SECOND_GREATER:
      return VERSION_OLDER;
    case oq::cmn::VERSION_FIRST_EMPTY:
    case oq::cmn::VERSION_BAD_FORMAT:
      return VERSION_UNKNOWN;
    default:
      return 0;
  }
}

oqUInt32 oqcUpdateEngine::InstallService(oqsUpdateService& service) {
  BeginService();
  // Every archive of the service is fetched, verified and unpacked before anything is installed.
  for (const oqsUpdateFile& file : service.files) {
    if (!file.selected) continue;
    const oqUInt32 result = DownloadFile(file);
    if (result != UPDATE_OK) return result;
  }
  for (const oqsUpdateFile& file : service.files) {
    if (file.selected) pendingUnpacked.push_back(GetUnpackedFilePath(file));
  }
  PrepareService(service);
  for (const oqsUpdateFile& file : service.files) {
    if (!file.selected) continue;
    RunScripts(file.onEnter);
    const oqUInt32 result = InstallFile(file);
    if (result != UPDATE_OK) return result;
    RunScripts(file.onLeave);
  }
  // Every rename on disk before the service is committed.
  return FlushPlaced() ? UPDATE_OK : UPDATE_ERR_INSTALL;
}
