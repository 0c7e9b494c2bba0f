/*
 * Serialises runs with a non-blocking flock on a descriptor that stays open in g_lockFd, since
 * closing it is what gives the lock up.
 */
#include "run/oqRunLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char kRunLockFileName[] = "tvginst.lock";

namespace {

// The descriptor that carries the lock; closed on exec, so programs the run starts do not hold it.
int g_lockFd = -1;

}  // namespace

oqeRunLock oqfAcquireRunLock(const oq::cmn::oqString& folder) {
  // A second open of the file would conflict with this process's own flock and look busy, so
  // g_lockFd answers repeated calls.
  if (g_lockFd >= 0) return RUN_LOCK_HELD;
  const oq::cmn::oqString path = folder + kRunLockFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return RUN_LOCK_FAILED;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return RUN_LOCK_FAILED;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Read before close, which may overwrite errno.
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? RUN_LOCK_BUSY : RUN_LOCK_FAILED;
  }
  g_lockFd = fd;
  return RUN_LOCK_HELD;
}

void oqfReleaseRunLock() {
  if (g_lockFd < 0) return;
  ::close(g_lockFd);
  g_lockFd = -1;
}
