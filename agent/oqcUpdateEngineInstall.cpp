// Replacing installed files, and a service's backups: kept while the service installs, put back
// when it fails, deleted when it completes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

const char kBackupSuffix[] = ".velm.bak";
const char kNewSuffix[] = ".velm.new";
const char kSwapSuffix[] = ".velm.swap";

// Flushes a file or folder to the disk; failures only weaken durability, never correctness.
void SyncPath(const oqString& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies src beside dest under a temporary name; "" when that fails (nothing is left behind).
oqString StageBeside(const oqString& src, const oqString& dest) {
  const oqString temporary = dest + kNewSuffix;
  if (!oqcFileUtil::Copy(src, temporary, true)) {
    oqcFileUtil::Delete(temporary);
    return oqString();
  }
  SyncPath(temporary, false);
  return temporary;
}

// Renames a staged copy over dest in one step, so dest holds either its old content or the whole
// new one. On failure the staged copy is deleted.
bool PutInPlace(const oqString& temporary, const oqString& dest) {
  if (::rename(temporary.c_str(), dest.c_str()) != 0) {
    oqcFileUtil::Delete(temporary);
    return false;
  }
  SyncPath(oqcPathUtil::GetDirectoryName(dest), true);
  return true;
}

bool Contains(const std::vector<oqString>& list, const oqString& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

oqUInt32 ReplaceFile(const oqString& src, const oqString& dest, bool deleteBackup) {
  oqcDirUtil::Create(oqcPathUtil::GetDirectoryName(dest));
  const oqString backup = dest + kBackupSuffix;
  // The new content is complete beside dest before the old file moves, so no failure from here
  // on leaves dest missing or partly written.
  const oqString temporary = StageBeside(src, dest);
  if (temporary.empty()) return UPDATE_ERR_INSTALL;
  const bool existed = oqcFileUtil::IsExists(dest);
  if (existed && !oqcFileUtil::Move(dest, backup, true)) {
    oqcFileUtil::Delete(temporary);
    return UPDATE_ERR_INSTALL;
  }
  if (!PutInPlace(temporary, dest)) {
    if (existed) oqcFileUtil::Move(backup, dest, true);
    return UPDATE_ERR_INSTALL;
  }
  if (deleteBackup) oqcFileUtil::Delete(backup);
  return UPDATE_OK;
}

oqUInt32 oqcUpdateEngine::InstallFile(const oqsUpdateFile& file) {
  const oqString staged = GetStagedArchivePath(file);
  const oqString unpacked = GetUnpackedFilePath(file);
  if (!policy || policy->retryCount == 0) {
    oqcFileUtil::Delete(staged);
    return UPDATE_OK;
  }
  const oqString& dest = file.destination;
  // A destination this service already replaced keeps the backup of its content from before the
  // service: it is written over without another backup.
  const bool replacedBefore = Contains(serviceFiles, dest);
  for (oqUInt32 attempt = 0; attempt < policy->retryCount; ++attempt) {
    const bool existed = oqcFileUtil::IsExists(dest);
    bool replaced;
    if (replacedBefore) {
      const oqString temporary = StageBeside(unpacked, dest);
      replaced = !temporary.empty() && PutInPlace(temporary, dest);
    } else {
      replaced = ReplaceFile(unpacked, dest, false) == UPDATE_OK;
    }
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
