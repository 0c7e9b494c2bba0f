#include "oq/cmn/oqDurableFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace oq {
namespace cmn {

namespace {

bool SyncOpened(const oqString& path, int flags) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

bool WriteAll(int fd, const void* data, oqUInt64 size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<oqUInt64>(written);
  }
  return true;
}

oqString FolderOf(const oqString& path) {
  const auto slash = path.find_last_of('/');
  if (slash == oqString::npos) return ".";
  return slash == 0 ? oqString("/") : path.substr(0, slash);
}

}  // namespace

bool oqfSyncFile(const oqString& path) { return SyncOpened(path, 0); }

bool oqfSyncFolder(const oqString& path) { return SyncOpened(path, O_DIRECTORY); }

bool oqfWriteFileAtomically(const oqString& path, const void* data, oqUInt64 size, oqUInt32 mode) {
  if (path.empty() || (data == nullptr && size > 0)) return false;
  const oqString temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        static_cast<mode_t>(mode));
  if (fd < 0) return false;
  bool written = WriteAll(fd, data, size) && ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return oqfSyncFolder(FolderOf(path));
}

}  // namespace cmn
}  // namespace oq
