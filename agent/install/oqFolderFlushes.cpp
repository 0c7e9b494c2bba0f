/*
 * Add gathers duplicated descriptors of distinct folders, Flush syncs and then closes them, and
 * the destructor closes whatever was never flushed.
 */
#include "install/oqFolderFlushes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

oqcFolderFlushes::~oqcFolderFlushes() { Clear(); }

bool oqcFolderFlushes::Add(int folder, const oq::cmn::oqString& what) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return ::fsync(folder) == 0;
  for (const Held& held : m_held) {
    if (held.device == info.st_dev && held.inode == info.st_ino) return true;
  }
  const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return ::fsync(folder) == 0;
  m_held.push_back({info.st_dev, info.st_ino, fd, what});
  return true;
}

bool oqcFolderFlushes::Flush(int attempts) {
  m_failed.clear();
  bool all = true;
  for (const Held& held : m_held) {
    bool flushed = false;
    // With attempts at 0 the loop body never runs, so a held folder counts as failed.
    for (int attempt = 0; attempt < attempts && !flushed; ++attempt) flushed = ::fsync(held.fd) == 0;
    if (!flushed && all) {
      all = false;
      m_failed = held.what;
    }
  }
  // A failed folder goes too, so calling Flush again returns true without retrying it.
  Clear();
  return all;
}

void oqcFolderFlushes::Clear() {
  for (const Held& held : m_held) ::close(held.fd);
  m_held.clear();
}
