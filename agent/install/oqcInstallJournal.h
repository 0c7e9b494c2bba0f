// The install journal: which destinations the service being installed has changed, and which files
// it put there, kept in a small file in the agent's folder ("tvginst.jnl") so that a run killed
// half-way is finished or undone at the next start-up. Each save replaces the whole file in one rename.
#pragma once

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "oq/cmn/oqTypes.h"

extern const char kJournalFileName[];

class oqcInstallJournal {
 public:
  enum Phase { PHASE_INSTALL, PHASE_COMMIT, PHASE_ROLLBACK };
  // A file the service may have put at a destination: its device, inode and modification time (in
  // nanoseconds; with it a reused inode number does not pass for the file).
  struct Placed {
    oq::cmn::oqUInt64 device = 0;
    oq::cmn::oqUInt64 inode = 0;
    oq::cmn::oqUInt64 modified = 0;
    static Placed Of(const struct stat& status);
    bool operator==(const Placed& other) const {
      return device == other.device && inode == other.inode && modified == other.modified;
    }
  };
  struct Entry {
    Entry() = default;
    Entry(const oq::cmn::oqString& dest, bool existedBefore, bool restoredAlready,
          std::vector<Placed> placedFiles = {})
        : path(dest), existed(existedBefore), restored(restoredAlready), placed(std::move(placedFiles)) {}

    oq::cmn::oqString path;  // the destination
    bool existed = false;    // it held content before the service: that content is at its backup
    bool restored = false;   // the roll-back has given it back its previous state
    // Every file the service was about to rename over the destination, recorded before the rename:
    // only such a file at the destination is the service's to undo.
    std::vector<Placed> placed;
    // False for an entry of an older journal that recorded no placed files: there, anything but a
    // folder at the destination is taken for the service's.
    bool tracked = true;
  };

  Phase phase = PHASE_INSTALL;
  std::vector<Entry> entries;

  // A journal kept at path; with an empty path nothing is written and saves succeed.
  explicit oqcInstallJournal(const oq::cmn::oqString& path = oq::cmn::oqString()) : m_path(path) {}
  void SetPath(const oq::cmn::oqString& path) { m_path = path; }
  const oq::cmn::oqString& Path() const { return m_path; }

  // The entry of dest; null when there is none.
  Entry* Find(const oq::cmn::oqString& dest);
  // Writes the journal crash-safely. False when it could not be written (the previous one stays).
  bool Save() const;
  // Reads the journal. False when there is no file or it cannot be read or parsed.
  bool Load();
  // Deletes the file (and forgets the entries). True when no file is left.
  bool Remove();

 private:
  oq::cmn::oqString m_path;
};

// Undoes every entry not yet restored, retrying each step, and records each one restored. Only a
// file the entry records as placed is undone: whatever else is at a destination (a folder, a file
// someone else put there) is left as it is, and the backup stays beside it. The destinations that
// could not be undone are returned (none: every destination the service changed is as before it).
// A destination below the console user's home that cannot be undone is not returned but given up
// (recorded as restored) and named in *skipped: that user can keep it from ever being undone.
std::vector<oq::cmn::oqString> oqfUndoJournal(oqcInstallJournal& journal,
                                              std::vector<oq::cmn::oqString>* skipped = nullptr);

// Undoes the one entry of dest alone (a single-entry journal, never written) and drops it from the
// journal, which is saved. True when it was undone (or had no entry).
bool oqfUndoDestination(oqcInstallJournal& journal, const oq::cmn::oqString& dest);

// After every destination of the service holds its new content: records the commit, removes the
// backups and the journal. False when something was left (the journal stays for the next start-up).
bool oqfCommitJournal(oqcInstallJournal& journal);

// Records crash-safely that the destinations of the journal's entries are committed (what the service
// has installed so far stays), without touching them: the next start-up finishes the commit. False
// when it could not be recorded.
bool oqfRecordCommit(oqcInstallJournal& journal);

// Start-up: finishes the commit or the roll-back of a service that a killed run left in the journal
// in agentFolder (ending in '/'). True when nothing is left to do; otherwise message names what
// could not be undone and the journal stays. A journal that cannot be read is dropped. Destinations
// below the console user's home that could not be undone never hold it up: they are given up and,
// with true, message names them ("[Recover][skipped], [DestPath][...]") for the error log.
bool oqfRecoverInstall(const oq::cmn::oqString& agentFolder, oq::cmn::oqString& message);
