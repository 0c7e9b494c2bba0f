// Folders whose entries changed (a link, a rename, an unlink) and are not flushed yet. Holding them
// lets a batch of changes in one folder share one flush instead of one flush per change.
#pragma once

#include <sys/types.h>

#include <vector>

#include "oq/cmn/oqTypes.h"

class oqcFolderFlushes {
 public:
  oqcFolderFlushes() = default;
  oqcFolderFlushes(const oqcFolderFlushes&) = delete;
  oqcFolderFlushes& operator=(const oqcFolderFlushes&) = delete;
  ~oqcFolderFlushes();  // lets every folder go, unflushed

  // Notes the open folder for the next Flush (once per folder, by device and inode; the descriptor is
  // duplicated, the caller keeps its own); `what` names it in a failure. When it cannot be held (no
  // descriptor left) it is flushed at once instead. False only when that flush failed.
  bool Add(int folder, const oq::cmn::oqString& what);
  // Flushes every folder noted, each tried up to `attempts` times, and lets them go. False when a flush
  // failed; Failed() then names the first that did (every folder is still flushed and let go).
  bool Flush(int attempts = 1);
  // Lets every folder go unflushed.
  void Clear();
  bool Empty() const { return m_held.empty(); }
  const oq::cmn::oqString& Failed() const { return m_failed; }

 private:
  struct Held {
    dev_t device;
    ino_t inode;
    int fd;
    oq::cmn::oqString what;
  };
  std::vector<Held> m_held;
  oq::cmn::oqString m_failed;
};
