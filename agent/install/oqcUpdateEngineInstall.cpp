// Replacing installed files, and a service's backups: kept while the service installs, put back
// when it fails, deleted when it completes. Every destination the service touches is recorded in
// the install journal before it changes, so a killed run is finished or undone at the next start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "install/oqInstallTarget.h"
#include "install/oqReplaceSteps.h"
#include "install/oqUserSide.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcStringUtil;

namespace {

bool Contains(const std::vector<oqString>& list, const oqString& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool InConsoleHome(const oqString& dest) {
  oqString normalised;
  oqsUserCredentials user;
  bool switchTo = false;
  return oq::cmn::oqcSafePath::Normalise(dest, normalised) && oqfIsInConsoleHome(normalised, user, switchTo);
}

}  // namespace

oqUInt32 ReplaceFile(const oqString& src, const oqString& dest, bool deleteBackup) {
  oqsInstallTarget target;
  if (!oqfOpenInstallTarget(dest, true, target)) return UPDATE_ERR_INSTALL;
  const oqString backup = target.name + kBackupSuffix;
  const bool existed = oqfIsReplaceable(target, target.name);
  const oqString temporary = oqfStageVerified(target, src, nullptr);
  if (temporary.empty()) return UPDATE_ERR_INSTALL;
  if (existed && (!oqfRemoveStaleBackup(target) || !oqfMakeBackup(target))) {
    oqfRemoveName(target, temporary);
    return UPDATE_ERR_INSTALL;
  }
  if (!oqfPlaceFile(target, temporary)) {
    // The destination may hold the new content when only the flush failed: the backup's content
    // goes back, and the backup goes only once the destination holds it again.
    if (!existed) {
      oqfRemoveName(target, target.name);
    } else if (oqfRestoreBackup(target)) {
      oqfSetAsideReplaced(target);
      oqfRemoveName(target, backup);
    }
    oqfRemoveTemporaries(target);
    return UPDATE_ERR_INSTALL;
  }
  if (existed && deleteBackup) {
    oqfRemoveName(target, backup);
    ::fsync(target.folder);
  }
  return UPDATE_OK;
}

oqcInstallJournal::Entry* oqcUpdateEngine::JournalDestination(const oqsInstallTarget& target,
                                                              const oqString& dest) {
  oqcInstallJournal::Entry* entry = journal.Find(dest);
  if (entry != nullptr) return entry;
  // Decided once per service: a retry after a failed attempt must not take the service's own
  // backup for a stale one, nor a destination it created for one that was there before. A backup
  // from an earlier, finished run holds nobody's only copy: it makes way for this service's own.
  const bool existed = oqfIsReplaceable(target, target.name);
  if (!oqfRemoveStaleBackup(target)) return nullptr;
  journal.entries.push_back({dest, existed, false});
  if (!journal.Save()) {
    journal.entries.pop_back();
    return nullptr;
  }
  return &journal.entries.back();
}

bool oqcUpdateEngine::RecordPlaced(oqcInstallJournal::Entry& entry, const struct stat& file) {
  const oqcInstallJournal::Placed placed = oqcInstallJournal::Placed::Of(file);
  if (std::find(entry.placed.begin(), entry.placed.end(), placed) != entry.placed.end()) return true;
  entry.placed.push_back(placed);
  if (journal.Save()) return true;
  entry.placed.pop_back();
  return false;
}

bool oqcUpdateEngine::TryInstall(const oqString& unpacked, const oqsUpdateFile& file) {
  oqsInstallTarget target;
  if (!oqfOpenInstallTarget(file.destination, true, target)) return false;
  oqcInstallJournal::Entry* entry = JournalDestination(target, file.destination);
  if (entry == nullptr) return false;
  // Only the bytes DownloadFile accepted are installed: the accepted file itself when nothing has
  // written it since, else a copy checked as it is made; complete beside the destination before
  // anything else changes.
  const oqsFileIdentity* accepted = AcceptedIdentity(unpacked, file);
  const oqsFileIdentity acceptedFile = accepted != nullptr ? *accepted : oqsFileIdentity();
  // A file a later entry of the service installs too stays where it is for that entry.
  const bool stillNeeded = Contains(pendingUnpacked, unpacked);
  bool moved = false;
  const oqString temporary = oqfStageVerified(target, unpacked, &file, accepted, stillNeeded ? nullptr : &moved);
  if (temporary.empty()) return false;
  // A moved file is on its way to becoming the destination: it is no unpacked file any more, and if
  // it comes back after a failure it is checked again as a copy is made.
  if (moved) ForgetAccepted(acceptedFile);
  // The backup made by an earlier attempt or entry of this service holds the content from before
  // the service and is kept as it is.
  if (entry->existed && !oqfIsReplaceable(target, target.name + kBackupSuffix) && !oqfMakeBackup(target)) {
    if (moved) {
      oqfReturnStaged(target, temporary, unpacked);
    } else {
      oqfRemoveName(target, temporary);
    }
    return false;
  }
  // The staged file is on record as the service's before it becomes the destination: a roll-back
  // undoes that file only, never what someone else put at the destination.
  struct stat staged {};
  const bool known = ::fstatat(target.folder, temporary.c_str(), &staged, AT_SYMLINK_NOFOLLOW) == 0;
  if (!known || !RecordPlaced(*entry, staged)) {
    if (moved) {
      oqfReturnStaged(target, temporary, unpacked);
    } else {
      oqfRemoveName(target, temporary);
    }
    return false;
  }
  if (oqfPlaceFile(target, temporary)) return true;
  if (!moved) {
    oqfRemoveName(target, temporary);
    return false;
  }
  // Only the folder's flush failed when the destination already is the moved file: that file has no
  // other name to come back from, so the flush is tried once more instead.
  struct stat now {};
  if (::fstatat(target.folder, target.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      now.st_dev == staged.st_dev && now.st_ino == staged.st_ino) {
    return ::fsync(target.folder) == 0;
  }
  // The rename did not happen: the next attempt needs the unpacked file where it was.
  oqfReturnStaged(target, temporary, unpacked);
  return false;
}

const oqsFileIdentity* oqcUpdateEngine::AcceptedIdentity(const oqString& unpacked, const oqsUpdateFile& file) const {
  struct stat status {};
  if (::lstat(unpacked.c_str(), &status) != 0) return nullptr;
  const oqsFileIdentity current = oqsFileIdentity::Of(status);
  for (const VerifiedFile& verified : verifiedFiles) {
    if (verified.size == file.size && verified.hash == file.hash && verified.identity == current) {
      return &verified.identity;
    }
  }
  return nullptr;
}

void oqcUpdateEngine::ForgetAccepted(const oqString& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) ForgetAccepted(oqsFileIdentity::Of(status));
}

void oqcUpdateEngine::ForgetAccepted(const oqsFileIdentity& file) {
  verifiedFiles.erase(std::remove_if(verifiedFiles.begin(), verifiedFiles.end(),
                                     [&](const VerifiedFile& verified) { return verified.identity.SameFileAs(file); }),
                      verifiedFiles.end());
}

oqUInt32 oqcUpdateEngine::InstallFile(const oqsUpdateFile& file) {
  const oqString staged = GetStagedArchivePath(file);
  const oqString unpacked = GetUnpackedFilePath(file);
  // This entry's own need of the unpacked file ends with this install, whatever its outcome.
  const auto own = std::find(pendingUnpacked.begin(), pendingUnpacked.end(), unpacked);
  if (own != pendingUnpacked.end()) pendingUnpacked.erase(own);
  if (!policy || policy->retryCount == 0) {
    oqcFileUtil::Delete(staged);
    return UPDATE_OK;
  }
  const oqString& dest = file.destination;
  if (IsUnresolvedDestination(dest)) {
    lastError = oqcStringUtil::Format("[Path][%s][no console user]", dest.c_str());
    return UPDATE_ERR_INSTALL;
  }
  for (oqUInt32 attempt = 0; attempt < policy->retryCount; ++attempt) {
    // A prepared file is this entry's first attempt.
    PreparedFile* prepared = FindPrepared(file);
    if (prepared != nullptr ? PlacePrepared(*prepared) : TryInstall(unpacked, file)) {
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
  if (InConsoleHome(dest)) {
    // What the console user does in the home folder fails that user's own entry only: it is undone
    // alone, logged and given up, and the service goes on with the product's files.
    const bool undone = oqfUndoDestination(journal, dest);
    skippedInHome.push_back(lastError + (undone ? ", [Home][skipped]" : ", [Home][skipped][not undone]"));
    lastError.clear();
    oqcFileUtil::Delete(staged);
    return UPDATE_OK;
  }
  return UPDATE_ERR_INSTALL;
}

void oqcUpdateEngine::BeginService() {
  DropPrepared();
  placedFolders.Clear();
  serviceFiles.clear();
  verifiedFiles.clear();
  pendingUnpacked.clear();
  serviceBackups.clear();
  journal.entries.clear();
  journal.phase = oqcInstallJournal::PHASE_INSTALL;
}

void oqcUpdateEngine::RollBackService() {
  // Files staged and not yet in place go back where they came from before the undo removes what is
  // left beside the destinations.
  DropPrepared();
  if (!journal.entries.empty()) {
    std::vector<oqString> skipped;
    const std::vector<oqString> failed = oqfUndoJournal(journal, &skipped);
    // A destination that could not be undone keeps the journal, and the next start-up tries again;
    // one below the console user's home is given up.
    for (const oqString& path : failed) {
      lastError += oqcStringUtil::Format(", [RollBack][DestPath][%s]", path.c_str());
    }
    for (const oqString& path : skipped) {
      lastError += oqcStringUtil::Format(", [RollBack][skipped][DestPath][%s]", path.c_str());
    }
    if (failed.empty()) journal.Remove();
  }
  BeginService();
}

void oqcUpdateEngine::CommitService() {
  if (!journal.entries.empty()) oqfCommitJournal(journal);
  BeginService();
}
