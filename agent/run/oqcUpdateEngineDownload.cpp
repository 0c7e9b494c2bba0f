// A file entry's way from its published archive to a verified unpacked file in the work folder.
#include <algorithm>
#include <cinttypes>

#include "install/oqFileDigest.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

bool SameDigest(const oqString& computed, const oqString& published) {
  return !computed.empty() && oqcStringUtil::CompareNoCase(computed, published) == 0;
}

bool SizeMatches(oqUInt64 size, oq::cmn::oqInt64 expected) {
  return size != 0 && expected >= 0 && size == static_cast<oqUInt64>(expected);
}

// A published size bounds what may arrive or be unpacked for it; one that cannot match anything
// (0 or negative) leaves the fallback, and the size check fails the attempt.
oqUInt64 Bound(oq::cmn::oqInt64 published, oqUInt64 fallback) {
  return published > 0 ? static_cast<oqUInt64>(published) : fallback;
}

}  // namespace

oqUInt32 oqcUpdateEngine::DownloadFile(const oqsUpdateFile& file) {
  if (!policy || policy->retryCount == 0) return UPDATE_OK;
  if (IsUnresolvedDestination(file.destination)) {
    lastError = oqcStringUtil::Format("[Path][%s][no console user]", file.destination.c_str());
    return UPDATE_ERR_INSTALL;
  }
  // A delta for the installed version spares fetching the whole archive; without one, or when it fails
  // in any way, the archive serves as always.
  if (!file.deltas.empty() && DownloadDelta(file) == UPDATE_OK) return UPDATE_OK;
  const oqString staged = GetStagedArchivePath(file);
  const oqString unpacked = GetUnpackedFilePath(file);
  const oqString url = GetDownloadUrl(file);
  const oqString stagedFolder = oqcPathUtil::GetDirectoryName(staged);

  oqUInt32 r = UPDATE_OK;
  for (oqUInt32 attempt = 0; attempt < policy->retryCount; ++attempt) {
    // An earlier service's end removed the work folder: it comes back private before anything
    // is put into it, and nothing is fetched without it.
    if (!CreateWorkFolder()) {
      lastError = oqcStringUtil::Format("[Path][%s][work folder not usable]", workFolder.c_str());
      r = UPDATE_ERR_FETCH;
      continue;
    }
    oqcDirUtil::Create(stagedFolder);
    // The digest taken while the archive was written; a reused or copied archive is read instead.
    oqString streamedHash;
    if (!(policy->follow && oqcFileUtil::IsExists(staged))) {
      ForgetAccepted(staged);
      r = Fetch(url, staged, Bound(file.zipSize, documentCap));
      if (r != UPDATE_OK) {
        // An archive larger than published fails as the size check would, with its size; the bound
        // only spared copying or receiving all of it.
        if (fetchRefusedSize != 0) {
          lastError = oqcStringUtil::Format("[Path][%s]:[ZipFileSize][%" PRIu64 "]", staged.c_str(), fetchRefusedSize);
        }
        oqcFileUtil::Delete(staged);
        continue;
      }
      streamedHash = fetchedDigest;
    }

    const oqUInt64 zipSize = oqfGetFileSize(staged);
    if (!SizeMatches(zipSize, file.zipSize)) {
      lastError = oqcStringUtil::Format("[Path][%s]:[ZipFileSize][%" PRIu64 "]", staged.c_str(), zipSize);
      oqcFileUtil::Delete(staged);
      r = UPDATE_ERR_FETCH;
      continue;
    }
    const oqString zipHash = streamedHash.empty() ? oqfGetFileHash(staged) : streamedHash;
    if (!SameDigest(zipHash, file.zipHash)) {
      lastError = oqcStringUtil::Format("[Path][%s]:[ZipHash][%s]", staged.c_str(), zipHash.c_str());
      oqcFileUtil::Delete(staged);
      r = UPDATE_ERR_HASH;
      continue;
    }
    const oqUInt32 extracted = Extract(staged, stagedFolder, UnpackBound(file));
    for (const oqString& written : extractCallback->writtenPaths) ForgetAccepted(written);
    if (extracted != UPDATE_OK) {
      lastError = oqcStringUtil::Format("[Path][%s]:[ExctractPath][%s]", staged.c_str(), stagedFolder.c_str());
      oqcFileUtil::Delete(staged);
      oqcFileUtil::Delete(unpacked);
      r = UPDATE_ERR_EXTRACT;
      continue;
    }
    const oqUInt64 size = oqfGetFileSize(unpacked);
    if (!SizeMatches(size, file.size)) {
      lastError = oqcStringUtil::Format("[Path][%s]:[FileSize][%" PRIu64 "]", unpacked.c_str(), size);
      oqcFileUtil::Delete(staged);
      oqcFileUtil::Delete(unpacked);
      r = UPDATE_ERR_FETCH;
      continue;
    }
    oqString wholeHash, trimmedHash;
    oqsFileIdentity identity;
    oqfDigestFile(unpacked, wholeHash, trimmedHash, identity);
    if (!SameDigest(wholeHash, file.hash)) {
      // A file whose trailing 128-byte block differs from the published one still matches.
      if (!SameDigest(trimmedHash, file.hash)) {
        lastError = oqcStringUtil::Format("[Path][%s]:[Hash][%s][%s]", unpacked.c_str(), wholeHash.c_str(),
                                          trimmedHash.c_str());
        oqcFileUtil::Delete(staged);
        oqcFileUtil::Delete(unpacked);
        r = UPDATE_ERR_HASH;
        continue;
      }
    }
    if (file.updateType == UPDATE_BY_VERSION && CheckFileIntegrity(unpacked) != UPDATE_OK) {
      lastError = oqcStringUtil::Format("[Path][%s]:not integrity", unpacked.c_str());
      oqcFileUtil::Delete(staged);
      oqcFileUtil::Delete(unpacked);
      r = UPDATE_ERR_INTEGRITY;
      continue;
    }
    // Accepted as it is now: until something writes it, the install may move this very file.
    verifiedFiles.push_back({identity, file.size, file.hash});
    return UPDATE_OK;
  }

  oqcFileUtil::Delete(unpacked);
  if (!policy->follow) oqcFileUtil::Delete(staged);
  return r;
}

oqUInt64 oqcUpdateEngine::UnpackBound(const oqsUpdateFile& file) const {
  // An archive that carries the files of several entries may hold what they all publish.
  const oqString staged = GetStagedArchivePath(file);
  oqUInt64 shared = 0;
  if (policy) {
    for (const oqsUpdateService& service : policy->services) {
      for (const oqsUpdateFile& other : service.files) {
        if (other.size > 0 && GetStagedArchivePath(other) == staged) shared += static_cast<oqUInt64>(other.size);
      }
    }
  }
  return std::max(shared, Bound(file.size, documentCap));
}

bool oqcUpdateEngine::IsUnresolvedDestination(const oqString& destination) {
  return !destination.empty() && destination[0] == '$';
}

oqUInt32 oqcUpdateEngine::CheckFileIntegrity(const oqString& path) {
  oqcFileSealer sealer(module);
  return oqcInstallManifest::CheckIntegrity(path, &sealer, "") ? UPDATE_OK : UPDATE_ERR_INTEGRITY;
}
