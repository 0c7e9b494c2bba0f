/*
 * Replaces a file by filling a sibling, flushing it, renaming it over the path and flushing the
 * folder, in that order.
 */
#include "oqDurableFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "oq/cmn/oqcPathUtil.h"

using oq::cmn::oqString;

namespace {

bool WriteAll(int fd, const oqString& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; done marks where the next one resumes.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The rename is durable only once the folder's entry is on disk too.
bool SyncFolder(const oqString& path) {
  oqString folder = oq::cmn::oqcPathUtil::GetDirectoryName(path);
  // A bare file name has no folder part, so the current folder is flushed.
  if (folder.empty()) folder = ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

}  // namespace

bool oqfReplaceFileDurably(const oqString& path, const oqString& bytes) {
  if (path.empty()) return false;
  const oqString temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Flushed before the rename, or a crash could leave path naming incomplete content.
  bool ok = WriteAll(fd, bytes) && fsync(fd) == 0;
  // The close comes first in the condition so that it also runs after a failed write.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return SyncFolder(path);
}
