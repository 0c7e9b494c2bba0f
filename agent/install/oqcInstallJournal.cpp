#include "install/oqcInstallJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "install/oqFolderFlushes.h"
#include "install/oqInstallTarget.h"
#include "install/oqReplaceSteps.h"
#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"

using oq::cmn::oqString;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

const char kJournalFileName[] = "tvginst.jnl";

namespace {

const char kHeader[] = "tvginst journal 2";
// An older journal: its entries record no placed files.
const char kHeaderUntracked[] = "tvginst journal 1";
const char kTrailer[] = "end\n";
const char* const kPhaseNames[] = {"install", "commit", "rollback"};
// Each undo step is tried this often before the destination is reported as not undone.
const int kUndoAttempts = 3;

// Whether what is at the destination is a file the entry records as placed by the service.
bool PlacedByService(const oqsInstallTarget& target, const oqcInstallJournal::Entry& entry) {
  struct stat info {};
  if (::fstatat(target.folder, target.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!entry.tracked) return !S_ISDIR(info.st_mode);
  // The service only ever puts regular files in place.
  if (!S_ISREG(info.st_mode)) return false;
  const oqcInstallJournal::Placed current = oqcInstallJournal::Placed::Of(info);
  for (const oqcInstallJournal::Placed& placed : entry.placed) {
    if (placed == current) return true;
  }
  return false;
}

bool UndoEntry(const oqsInstallTarget& target, const oqcInstallJournal::Entry& entry) {
  for (int attempt = 0; attempt < kUndoAttempts; ++attempt) {
    if (entry.existed) {
      // Without a backup the destination was never touched. A destination that already is its
      // backup (a restore cut short) only needs its flush; one that holds nothing the service put
      // there is someone else's and stays.
      const oqString backup = target.name + kBackupSuffix;
      if (!oqfIsReplaceable(target, backup)) return true;
      if (!oqfIsSameFile(target, target.name, backup) && !PlacedByService(target, entry)) return true;
      if (oqfRestoreBackup(target)) return true;
    } else if (!PlacedByService(target, entry) || oqfSetAsideNew(target)) {
      return true;
    }
  }
  return false;
}

// "-", or the placed files as "device:inode:modified" joined by ','.
oqString PlacedText(const std::vector<oqcInstallJournal::Placed>& placed) {
  if (placed.empty()) return "-";
  oqString text;
  for (const oqcInstallJournal::Placed& file : placed) {
    if (!text.empty()) text += ",";
    text += std::to_string(file.device) + ":" + std::to_string(file.inode) + ":" + std::to_string(file.modified);
  }
  return text;
}

bool ParseNumber(const oqString& text, oq::cmn::oqUInt64& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != oqString::npos || text.size() > 20) return false;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

bool ParsePlaced(const oqString& text, std::vector<oqcInstallJournal::Placed>& placed) {
  placed.clear();
  if (text == "-") return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const oqString item = text.substr(start, comma - start);
    const std::size_t first = item.find(':');
    const std::size_t second = first == oqString::npos ? first : item.find(':', first + 1);
    oqcInstallJournal::Placed file;
    if (second == oqString::npos || !ParseNumber(item.substr(0, first), file.device) ||
        !ParseNumber(item.substr(first + 1, second - first - 1), file.inode) ||
        !ParseNumber(item.substr(second + 1), file.modified)) {
      return false;
    }
    placed.push_back(file);
    start = comma + 1;
  }
  return true;
}

// One entry line: two flags, then (tracked) the placed files, then the destination.
bool ParseEntry(const oqString& line, bool tracked, oqcInstallJournal::Entry& entry) {
  if (line.size() < 4 || line[2] != ' ' || (line[0] != '0' && line[0] != '1') || (line[1] != '0' && line[1] != '1')) {
    return false;
  }
  entry = oqcInstallJournal::Entry();
  entry.existed = line[0] == '1';
  entry.restored = line[1] == '1';
  entry.tracked = tracked;
  std::size_t pathStart = 3;
  if (tracked) {
    const std::size_t space = line.find(' ', 3);
    if (space == oqString::npos || !ParsePlaced(line.substr(3, space - 3), entry.placed)) return false;
    pathStart = space + 1;
  }
  if (pathStart >= line.size() || line[pathStart] != '/') return false;
  entry.path = line.substr(pathStart);
  return true;
}

// The whole file; false when it cannot be read.
bool ReadText(const oqString& path, oqString& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  text = content.str();
  return true;
}

}  // namespace

oqcInstallJournal::Placed oqcInstallJournal::Placed::Of(const struct stat& status) {
  Placed placed;
  placed.device = static_cast<oq::cmn::oqUInt64>(status.st_dev);
  placed.inode = static_cast<oq::cmn::oqUInt64>(status.st_ino);
  placed.modified = static_cast<oq::cmn::oqUInt64>(status.st_mtim.tv_sec) * 1000000000u +
                    static_cast<oq::cmn::oqUInt64>(status.st_mtim.tv_nsec);
  return placed;
}

oqcInstallJournal::Entry* oqcInstallJournal::Find(const oqString& dest) {
  for (Entry& entry : entries) {
    if (entry.path == dest) return &entry;
  }
  return nullptr;
}

bool oqcInstallJournal::Save() const {
  if (m_path.empty()) return true;
  oqString text = oqString(kHeader) + "\nphase " + kPhaseNames[phase] + "\n";
  for (const Entry& entry : entries) {
    // One line per entry: a path with a line break cannot be recorded.
    if (entry.path.find('\n') != oqString::npos) return false;
    text += oqString(entry.existed ? "1" : "0") + (entry.restored ? "1" : "0") + " " + PlacedText(entry.placed) +
            " " + entry.path + "\n";
  }
  text += kTrailer;
  return oq::cmn::oqfWriteFileAtomically(m_path, text.data(), text.size(), 0600);
}

bool oqcInstallJournal::Load() {
  entries.clear();
  phase = PHASE_INSTALL;
  oqString text;
  if (m_path.empty() || !ReadText(m_path, text)) return false;
  std::istringstream in(text);
  oqString line;
  if (!std::getline(in, line) || (line != kHeader && line != kHeaderUntracked)) return false;
  const bool tracked = line == kHeader;
  if (!std::getline(in, line)) return false;
  bool known = false;
  for (int p = PHASE_INSTALL; p <= PHASE_ROLLBACK; ++p) {
    if (line == oqString("phase ") + kPhaseNames[p]) {
      phase = static_cast<Phase>(p);
      known = true;
    }
  }
  if (!known) return false;
  // The trailer proves the journal whole.
  bool ended = false;
  while (std::getline(in, line)) {
    if (ended) break;
    if (line + "\n" == kTrailer) {
      ended = true;
      continue;
    }
    Entry entry;
    if (!ParseEntry(line, tracked, entry)) {
      entries.clear();
      return false;
    }
    entries.push_back(entry);
  }
  if (!ended || !in.eof()) entries.clear();
  return ended && in.eof();
}

bool oqcInstallJournal::Remove() {
  entries.clear();
  phase = PHASE_INSTALL;
  if (m_path.empty()) return true;
  if (::unlink(m_path.c_str()) != 0 && oq::cmn::oqcFileUtil::IsExists(m_path)) return false;
  oq::cmn::oqfSyncFolder(oqcPathUtil::GetDirectoryName(m_path));
  return true;
}

std::vector<oqString> oqfUndoJournal(oqcInstallJournal& journal, std::vector<oqString>* skipped) {
  std::vector<oqString> failed;
  journal.phase = oqcInstallJournal::PHASE_ROLLBACK;
  journal.Save();
  for (oqcInstallJournal::Entry& entry : journal.entries) {
    // The same walk as the installation. A folder that is gone, or that is now reached through a
    // planted link, holds nothing this run may touch: there is nothing to undo there.
    oqsInstallTarget target;
    if (!oqfOpenInstallTarget(entry.path, false, target)) {
      entry.restored = true;
      continue;
    }
    if (!entry.restored) {
      // A staged copy is not the content being undone: only what the restore links aside is.
      oqfRemoveTemporaries(target);
      if (!UndoEntry(target, entry)) {
        if (!target.inHome) {
          failed.push_back(entry.path);
          continue;
        }
        // Below the console user's home only that user's own entry is lost, and the user could
        // keep it from ever being undone: it is given up, never left to block the product's files.
        if (skipped != nullptr) skipped->push_back(entry.path);
        entry.restored = true;
        journal.Save();
        oqfRemoveTemporaries(target);
        continue;
      }
      entry.restored = true;
      // Until the restore is on record, a second restore after a crash must still find the old
      // content at the backup name: only then may the undone content take that name.
      if (!journal.Save()) continue;
    }
    if (entry.existed) oqfSetAsideReplaced(target);
    oqfRemoveTemporaries(target);
  }
  return failed;
}

bool oqfRecordCommit(oqcInstallJournal& journal) {
  journal.phase = oqcInstallJournal::PHASE_COMMIT;
  return journal.Save();
}

bool oqfCommitJournal(oqcInstallJournal& journal) {
  journal.phase = oqcInstallJournal::PHASE_COMMIT;
  bool done = journal.Save();
  // Each folder is flushed once, after all of its backups are gone and before the journal goes.
  oqcFolderFlushes folders;
  for (const oqcInstallJournal::Entry& entry : journal.entries) {
    oqsInstallTarget target;
    if (!oqfOpenInstallTarget(entry.path, false, target)) continue;
    oqfRemoveTemporaries(target);
    if (!entry.existed) continue;
    const oqString backup = target.name + kBackupSuffix;
    // A backup the home's user keeps from going is that user's: it holds up nothing else.
    if (!oqfRemoveName(target, backup) && oqfIsReplaceable(target, backup) && !target.inHome) done = false;
    folders.Add(target.folder, entry.path);
  }
  folders.Flush();
  return done && journal.Remove();
}

bool oqfRecoverInstall(const oqString& agentFolder, oqString& message) {
  message.clear();
  oqcInstallJournal journal(agentFolder + kJournalFileName);
  if (!oq::cmn::oqcFileUtil::IsExists(journal.Path())) return true;
  oqString text;
  if (!ReadText(journal.Path(), text)) {
    message = "[Recover][journal]";
    return false;
  }
  if (!journal.Load()) {
    // Nothing recorded, or a record that cannot be read: every destination is whole either way.
    journal.Remove();
    return true;
  }
  if (journal.phase == oqcInstallJournal::PHASE_COMMIT) {
    if (oqfCommitJournal(journal)) return true;
    message = "[Recover][commit]";
    return false;
  }
  std::vector<oqString> skipped;
  const std::vector<oqString> failed = oqfUndoJournal(journal, &skipped);
  if (failed.empty()) {
    if (!skipped.empty()) message = "[Recover][skipped]";
    for (const oqString& path : skipped) message += oqcStringUtil::Format(", [DestPath][%s]", path.c_str());
    return journal.Remove();
  }
  message = "[Recover][rollback]";
  for (const oqString& path : failed) message += oqcStringUtil::Format(", [DestPath][%s]", path.c_str());
  return false;
}

bool oqfUndoDestination(oqcInstallJournal& journal, const oqString& dest) {
  oqcInstallJournal::Entry* entry = journal.Find(dest);
  if (entry == nullptr) return true;
  oqcInstallJournal single;
  single.entries.push_back(*entry);
  const bool undone = oqfUndoJournal(single).empty() && single.entries.front().restored;
  journal.entries.erase(journal.entries.begin() + (entry - journal.entries.data()));
  journal.Save();
  return undone;
}
