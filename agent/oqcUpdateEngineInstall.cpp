// Replacing installed files, and a service's backups: kept while the service installs, put back
// when it fails, deleted when it completes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqInstallTarget.h"
#include "oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

const char kBackupSuffix[] = ".velm.bak";
const char kSwapSuffix[] = ".velm.swap";

// Whether an entry (not a folder) is at name in the target's folder; links are not followed.
bool EntryExists(const oqsInstallTarget& target, const oqString& name) {
  struct stat status {};
  return ::fstatat(target.folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode);
}

bool RenameInFolder(const oqsInstallTarget& target, const oqString& from, const oqString& to) {
  return ::renameat(target.folder, from.c_str(), target.folder, to.c_str()) == 0;
}

// Renames a staged copy over the destination in one step, so it holds either its old content or
// the whole new one. On failure the staged copy is deleted.
bool PutInPlace(const oqsInstallTarget& target, const oqString& temporary) {
  if (!RenameInFolder(target, temporary, target.name)) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return false;
  }
  ::fsync(target.folder);
  return true;
}

// The replacement itself: the new content is complete beside the destination before the old file
// moves to its backup name, so no failure from here on leaves it missing or partly written.
// `existed` tells whether something was there (and is now at the backup name).
oqUInt32 Replace(const oqString& src, const oqString& dest, bool deleteBackup, const oqsUpdateFile* verified,
                 bool& existed) {
  existed = false;
  oqsInstallTarget target;
  if (!oqfOpenInstallTarget(dest, true, target)) return UPDATE_ERR_INSTALL;
  const oqString backup = target.name + kBackupSuffix;
  const oqString temporary = oqfStageVerified(target, src, verified);
  if (temporary.empty()) return UPDATE_ERR_INSTALL;
  existed = EntryExists(target, target.name);
  if (existed && !RenameInFolder(target, target.name, backup)) {
    ::unlinkat(target.folder, temporary.c_str(), 0);
    return UPDATE_ERR_INSTALL;
  }
  if (!PutInPlace(target, temporary)) {
    if (existed) RenameInFolder(target, backup, target.name);
    existed = false;
    return UPDATE_ERR_INSTALL;
  }
  if (deleteBackup) ::unlinkat(target.folder, backup.c_str(), 0);
  return UPDATE_OK;
}

// Writes the verified content over a destination this service replaced already (its backup holds
// the content from before the service).
bool Overwrite(const oqString& src, const oqString& dest, const oqsUpdateFile& verified) {
  oqsInstallTarget target;
  if (!oqfOpenInstallTarget(dest, true, target)) return false;
  const oqString temporary = oqfStageVerified(target, src, &verified);
  return !temporary.empty() && PutInPlace(target, temporary);
}

bool Contains(const std::vector<oqString>& list, const oqString& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

oqUInt32 ReplaceFile(const oqString& src, const oqString& dest, bool deleteBackup) {
  bool existed = false;
  return Replace(src, dest, deleteBackup, nullptr, existed);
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
    bool existed = false;
    // Only the bytes DownloadFile accepted are installed: they are checked again as they are copied.
    const bool replaced = replacedBefore ? Overwrite(unpacked, dest, file)
                                         : Replace(unpacked, dest, false, &file, existed) == UPDATE_OK;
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
    // The same walk as the installation: a link placed since then leads nowhere.
    oqsInstallTarget target;
    if (!oqfOpenInstallTarget(dest, false, target)) continue;
    const oqString backup = target.name + kBackupSuffix;
    if (Contains(serviceBackups, dest)) {
      // Swap: the previous content comes back, the new one goes to the backup name.
      const oqString swap = target.name + kSwapSuffix;
      if (!RenameInFolder(target, target.name, swap)) continue;
      if (!RenameInFolder(target, backup, target.name)) {
        RenameInFolder(target, swap, target.name);
        continue;
      }
      RenameInFolder(target, swap, backup);
    } else {
      ::unlinkat(target.folder, backup.c_str(), 0);
      RenameInFolder(target, target.name, backup);
    }
  }
  BeginService();
}

void oqcUpdateEngine::CommitService() {
  for (const oqString& dest : serviceFiles) {
    oqsInstallTarget target;
    if (oqfOpenInstallTarget(dest, false, target)) ::unlinkat(target.folder, (target.name + kBackupSuffix).c_str(), 0);
  }
  BeginService();
}
