// A service's files in one batch: staged, flushed, on record and backed up together before the first
// of them replaces its destination. A file then needs one flush of its own (its content); the
// journal is saved twice per service and each folder is flushed once per step, instead of every file
// paying for two journal saves and two folder flushes.
//
// Crash safety is that of the file-by-file install, step for step: the destinations are on record
// before anything beside them changes; every staged file is on disk, and on record as the service's,
// before its rename; every backup is on disk before its destination changes; every rename is on disk
// before the commit is recorded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/oqInstallTarget.h"
#include "install/oqReplaceSteps.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqcStringUtil;

namespace {

bool RunsOwnScripts(const oqsUpdateService& service) {
  for (const oqsUpdateFile& file : service.files) {
    if (file.selected && (!file.onEnter.empty() || !file.onLeave.empty())) return true;
  }
  return false;
}

// Whether the staged file under the prepared temporary name is still the one recorded.
bool StillStaged(const oqsInstallTarget& target, const oqcUpdateEngine::PreparedFile& prepared) {
  struct stat now {};
  return ::fstatat(target.folder, prepared.temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(now.st_mode) && oqcInstallJournal::Placed::Of(now) == prepared.placed;
}

// Gives a preparation up: the backup it made goes (the entry's own install makes and flushes its
// own), a moved file goes back to its unpacked name, a copy is removed. Only the recorded file is
// touched.
void Unstage(const oqsInstallTarget& target, oqcUpdateEngine::PreparedFile& prepared) {
  prepared.done = true;
  if (prepared.backupMade) {
    const oqString backup = target.name + kBackupSuffix;
    // Still the destination's second name, never something else at the backup name.
    if (oqfIsSameFile(target, target.name, backup) && ::unlinkat(target.folder, backup.c_str(), 0) != 0) {
      ::fsync(target.folder);
    }
    prepared.backupMade = false;
  }
  if (!StillStaged(target, prepared)) return;
  if (prepared.moved) {
    oqfReturnStaged(target, prepared.temporary, prepared.unpacked);
  } else {
    ::unlinkat(target.folder, prepared.temporary.c_str(), 0);
  }
}

}  // namespace

void oqcUpdateEngine::PrepareService(const oqsUpdateService& service) {
  DropPrepared();
  if (!policy || policy->retryCount == 0 || RunsOwnScripts(service)) return;

  // The destinations, on record before anything beside them changes. A destination named twice is
  // prepared for its first entry only.
  const std::size_t recorded = journal.entries.size();
  std::vector<const oqsUpdateFile*> entries;
  for (const oqsUpdateFile& file : service.files) {
    if (!file.selected || IsUnresolvedDestination(file.destination) || journal.Find(file.destination) != nullptr) {
      continue;
    }
    oqsInstallTarget target;
    // Below the console user's home every step runs as that user, one file at a time.
    if (!oqfOpenInstallTarget(file.destination, true, target) || target.inHome) continue;
    const bool existed = oqfIsReplaceable(target, target.name);
    if (!oqfRemoveStaleBackup(target)) continue;
    journal.entries.push_back({file.destination, existed, false});
    entries.push_back(&file);
  }
  if (entries.empty()) return;
  if (!journal.Save()) {
    journal.entries.resize(recorded);
    return;
  }

  // Every file staged beside its destination; its content is flushed below, all of them together. A
  // file a later entry installs too stays where it is (cloned or copied, never moved).
  for (const oqsUpdateFile* file : entries) {
    PreparedFile prepared;
    prepared.destination = file->destination;
    prepared.unpacked = GetUnpackedFilePath(*file);
    bool neededLater = false;
    for (auto later = service.files.rbegin(); later != service.files.rend() && &*later != file; ++later) {
      neededLater = neededLater || (later->selected && GetUnpackedFilePath(*later) == prepared.unpacked);
    }
    oqsInstallTarget target;
    if (!oqfOpenInstallTarget(prepared.destination, true, target)) continue;
    const oqsFileIdentity* accepted = AcceptedIdentity(prepared.unpacked, *file);
    const oqsFileIdentity acceptedFile = accepted != nullptr ? *accepted : oqsFileIdentity();
    prepared.temporary =
        oqfStageVerified(target, prepared.unpacked, file, accepted, neededLater ? nullptr : &prepared.moved, false);
    if (prepared.temporary.empty()) continue;
    if (prepared.moved) ForgetAccepted(acceptedFile);
    struct stat staged {};
    if (::fstatat(target.folder, prepared.temporary.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0) {
      if (prepared.moved) oqfReturnStaged(target, prepared.temporary, prepared.unpacked);
      continue;
    }
    prepared.placed = oqcInstallJournal::Placed::Of(staged);
    preparedFiles.push_back(prepared);
  }

  // The backups (second links of the destinations that exist), then every staged file's content on
  // disk, then the staged files on record as the service's.
  oqcFolderFlushes backupFolders;
  for (PreparedFile& prepared : preparedFiles) {
    if (prepared.done) continue;
    oqsInstallTarget target;
    if (!oqfOpenInstallTarget(prepared.destination, true, target)) {
      prepared.done = true;
      continue;
    }
    const oqcInstallJournal::Entry* entry = journal.Find(prepared.destination);
    bool backedUp = entry == nullptr || !entry->existed || oqfIsReplaceable(target, target.name + kBackupSuffix);
    if (!backedUp) backedUp = prepared.backupMade = oqfMakeBackup(target, false);
    if (!backedUp || !backupFolders.Add(target.folder, prepared.destination) ||
        !oqfFlushStaged(target, prepared.temporary)) {
      Unstage(target, prepared);
    }
  }
  bool any = false;
  for (const PreparedFile& prepared : preparedFiles) {
    if (prepared.done) continue;
    journal.Find(prepared.destination)->placed.push_back(prepared.placed);
    any = true;
  }
  if (!any || !journal.Save()) {
    for (const PreparedFile& prepared : preparedFiles) {
      if (prepared.done) continue;
      std::vector<oqcInstallJournal::Placed>& placed = journal.Find(prepared.destination)->placed;
      if (!placed.empty() && placed.back() == prepared.placed) placed.pop_back();
    }
    DropPrepared();
    return;
  }
  // Every backup on disk before any destination changes.
  if (!backupFolders.Flush()) DropPrepared();
}

oqcUpdateEngine::PreparedFile* oqcUpdateEngine::FindPrepared(const oqsUpdateFile& file) {
  const oqString unpacked = GetUnpackedFilePath(file);
  for (PreparedFile& prepared : preparedFiles) {
    if (!prepared.done && prepared.destination == file.destination && prepared.unpacked == unpacked) return &prepared;
  }
  return nullptr;
}

bool oqcUpdateEngine::PlacePrepared(PreparedFile& prepared) {
  oqsInstallTarget target;
  if (!oqfOpenInstallTarget(prepared.destination, true, target)) {
    prepared.done = true;
    return false;
  }
  const oqcInstallJournal::Entry* entry = journal.Find(prepared.destination);
  const bool backedUp =
      entry != nullptr && (!entry->existed || oqfIsReplaceable(target, target.name + kBackupSuffix));
  if (!backedUp || !StillStaged(target, prepared) || !oqfPlaceFile(target, prepared.temporary, false)) {
    Unstage(target, prepared);
    return false;
  }
  prepared.done = true;
  // A folder that cannot be held for the batch's flush is flushed at once; when that fails the
  // entry's further attempts install it on their own, and the service is rolled back if they cannot.
  return placedFolders.Add(target.folder, prepared.destination);
}

bool oqcUpdateEngine::FlushPlaced() {
  if (placedFolders.Flush(2)) return true;
  oqString source;
  for (const PreparedFile& prepared : preparedFiles) {
    if (prepared.destination == placedFolders.Failed()) source = prepared.unpacked;
  }
  lastError = oqcStringUtil::Format("[SrcPath][%s]:[DestPath][%s]", source.c_str(), placedFolders.Failed().c_str());
  return false;
}

void oqcUpdateEngine::DropPrepared() {
  for (PreparedFile& prepared : preparedFiles) {
    if (prepared.done) continue;
    oqsInstallTarget target;
    if (oqfOpenInstallTarget(prepared.destination, false, target)) {
      Unstage(target, prepared);
    }
  }
  preparedFiles.clear();
}
