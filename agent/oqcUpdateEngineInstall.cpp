// Replacing installed files, and a service's backups: kept while the service installs, put back
// when it fails, deleted when it completes. Every destination the service touches is recorded in
// the install journal before it changes, so a killed run is finished or undone at the next start.
#include <algorithm>

#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqReplaceSteps.h"
#include "oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqcDirUtil;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

// Copies src beside dest under a temporary name and flushes it; "" when that fails (nothing is
// left behind).
oqString StageBeside(const oqString& src, const oqString& dest) {
  const oqString temporary = dest + kNewSuffix;
  if (!oqcFileUtil::Copy(src, temporary, true) || !oq::cmn::oqfSyncFile(temporary)) {
    oqcFileUtil::Delete(temporary);
    return oqString();
  }
  return temporary;
}

// The new content goes over dest in one rename; dest's old content is already at its backup when
// it must be kept.
bool PutNewContent(const oqString& src, const oqString& dest) {
  const oqString temporary = StageBeside(src, dest);
  return !temporary.empty() && oqfPlaceFile(temporary, dest);
}

bool Contains(const std::vector<oqString>& list, const oqString& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

oqUInt32 ReplaceFile(const oqString& src, const oqString& dest, bool deleteBackup) {
  oqcDirUtil::Create(oqcPathUtil::GetDirectoryName(dest));
  const oqString backup = dest + kBackupSuffix;
  const bool existed = oqfIsReplaceable(dest);
  if (existed && (!oqfRemoveStaleBackup(dest) || !oqfMakeBackup(dest))) return UPDATE_ERR_INSTALL;
  if (!PutNewContent(src, dest)) {
    // dest may hold the new content when only the flush failed: the backup's content goes back,
    // and the backup goes only once dest holds it again.
    if (!existed) {
      oqcFileUtil::Delete(dest);
    } else if (oqfRestoreBackup(dest)) {
      oqfSetAsideReplaced(dest);
      oqcFileUtil::Delete(backup);
    }
    oqfRemoveTemporaries(dest);
    return UPDATE_ERR_INSTALL;
  }
  if (existed && deleteBackup) {
    oqcFileUtil::Delete(backup);
    oq::cmn::oqfSyncFolder(oqcPathUtil::GetDirectoryName(dest));
  }
  return UPDATE_OK;
}

oqcInstallJournal::Entry* oqcUpdateEngine::JournalDestination(const oqString& dest) {
  oqcInstallJournal::Entry* entry = journal.Find(dest);
  if (entry != nullptr) return entry;
  // Decided once per service: a retry after a failed attempt must not take the service's own
  // backup for a stale one, nor a destination it created for one that was there before.
  // A backup from an earlier, finished run holds nobody's only copy: it makes way for this
  // service's own.
  const bool existed = oqfIsReplaceable(dest);
  if (!oqfRemoveStaleBackup(dest)) return nullptr;
  journal.entries.push_back({dest, existed, false});
  if (!journal.Save()) {
    journal.entries.pop_back();
    return nullptr;
  }
  return &journal.entries.back();
}

bool oqcUpdateEngine::TryInstall(const oqString& unpacked, const oqString& dest) {
  oqcDirUtil::Create(oqcPathUtil::GetDirectoryName(dest));
  const oqcInstallJournal::Entry* entry = JournalDestination(dest);
  if (entry == nullptr) return false;
  // The backup made by an earlier attempt or entry of this service holds the content from before
  // the service and is kept as it is.
  if (entry->existed && !oqfIsReplaceable(dest + kBackupSuffix) && !oqfMakeBackup(dest)) return false;
  return PutNewContent(unpacked, dest);
}

oqUInt32 oqcUpdateEngine::InstallFile(const oqsUpdateFile& file) {
  const oqString staged = GetStagedArchivePath(file);
  const oqString unpacked = GetUnpackedFilePath(file);
  if (!policy || policy->retryCount == 0) {
    oqcFileUtil::Delete(staged);
    return UPDATE_OK;
  }
  const oqString& dest = file.destination;
  for (oqUInt32 attempt = 0; attempt < policy->retryCount; ++attempt) {
    if (TryInstall(unpacked, dest)) {
      if (!Contains(serviceFiles, dest)) {
        serviceFiles.push_back(dest);
        const oqcInstallJournal::Entry* entry = journal.Find(dest);
        if (entry != nullptr && entry->existed) serviceBackups.push_back(dest);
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
  journal.entries.clear();
  journal.phase = oqcInstallJournal::PHASE_INSTALL;
}

void oqcUpdateEngine::RollBackService() {
  if (!journal.entries.empty()) {
    const std::vector<oqString> failed = oqfUndoJournal(journal);
    // A destination that could not be undone keeps the journal, and the next start-up tries again.
    for (const oqString& path : failed) {
      lastError += oqcStringUtil::Format(", [RollBack][DestPath][%s]", path.c_str());
    }
    if (failed.empty()) journal.Remove();
  }
  BeginService();
}

void oqcUpdateEngine::CommitService() {
  if (!journal.entries.empty()) oqfCommitJournal(journal);
  BeginService();
}
