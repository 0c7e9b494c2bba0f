/*
 * Turns numeric open options into open flags and keeps the resulting descriptor together with its
 * path. A descriptor of -1 marks the closed state, which the operations test before they touch the
 * file. Reading, writing and seeking share the descriptor's offset, while the size is looked up by
 * path.
 */
#include "oqcFileImpl.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcPathUtil.h"

namespace oq {
namespace cmn {
namespace {

const oqUInt32 kAccessMask = 0x3;
const oqUInt32 kCreateBits = 0x100 | 0x200;
const oqUInt32 kTruncateBit = 0x400;

}  // namespace

oqcFileImpl::oqcFileImpl() : m_openFlags(O_RDONLY) {}

oqcFileImpl::~oqcFileImpl() { Close(); }

bool oqcFileImpl::Open(const oqString& path, oqUInt32 option) {
  if (path.empty()) return false;
  // A file still open is closed before the new one is tried, so a later failure leaves the object
  // closed; an empty path leaves the earlier file open.
  Close();
  const oqUInt32 access = option & kAccessMask;
  // Access value 3 names no mode; refusing it beats guessing one.
  if (access == kAccessMask) return false;
  if ((option & 0x1) != 0) {
    oqString folder = oqcPathUtil::GetDirectoryName(path);
    if (!folder.empty() && !oqcDirUtil::IsExists(folder)) return false;
  }
  // For example, 1 | 0x200 | 0x400 becomes O_WRONLY | O_CREAT | O_TRUNC; either create bit is
  // enough for O_CREAT.
  m_openFlags = access == 0 ? O_RDONLY : (access == 1 ? O_WRONLY : O_RDWR);
  if ((option & kCreateBits) != 0) m_openFlags |= O_CREAT;
  if ((option & kTruncateBit) != 0) m_openFlags |= O_TRUNC;
  m_openFlags |= O_CLOEXEC;  // never leak into the children the agent starts
  m_creationMode = 0644;
  int descriptor;
  do {
    descriptor = open(path.c_str(), m_openFlags, static_cast<mode_t>(m_creationMode));
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  m_descriptor = descriptor;
  m_name = path;
  return true;
}

void oqcFileImpl::Close() {
  if (m_descriptor < 0) return;
  close(m_descriptor);
  m_descriptor = -1;
  m_name.clear();
}

// Makes one successful read call at most, which may return fewer bytes than asked. End of file, an
// error and a closed file all give 0.
oqUInt32 oqcFileImpl::Read(void* buffer, oqUInt32 size) {
  if (buffer == nullptr || size == 0 || m_descriptor < 0) return 0;
  ssize_t count;
  do {
    count = read(m_descriptor, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? 0 : static_cast<oqUInt32>(count);
}

// May write only part of the data, so callers must compare the result with size.
oqUInt32 oqcFileImpl::Write(const void* data, oqUInt32 size) {
  if (data == nullptr || size == 0 || m_descriptor < 0) return 0;
  ssize_t count;
  do {
    count = write(m_descriptor, data, size);
  } while (count < 0 && errno == EINTR);
  return count < 0 ? 0 : static_cast<oqUInt32>(count);
}

oqInt64 oqcFileImpl::GetSize() {
  if (m_descriptor < 0 || m_name.empty()) return 0;
  struct stat status {};
  if (stat(m_name.c_str(), &status) != 0) return 0;
  return static_cast<oqInt64>(status.st_size);
}

// Returns the new offset from the start of the file, -1 when lseek fails, or 0 when closed.
oqInt64 oqcFileImpl::Seek(oqInt64 offset, int origin) {
  if (m_descriptor < 0) return 0;
  return static_cast<oqInt64>(lseek(m_descriptor, static_cast<off_t>(offset), origin));
}

oqInt64 oqcFileImpl::GetPosition() {
  if (m_descriptor < 0) return 0;
  return static_cast<oqInt64>(lseek(m_descriptor, 0, SEEK_CUR));
}

// F_SETLK does not wait: a conflicting lock of another process makes it fail at once. Length 0
// covers everything from offset to the end, however far the file grows.
bool oqcFileImpl::SetLock(short type, oqUInt64 offset, oqUInt64 length) {
  if (m_descriptor < 0) return false;
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  return fcntl(m_descriptor, F_SETLK, &range) == 0;
}

bool oqcFileImpl::Lock(oqUInt64 offset, oqUInt64 length) { return SetLock(F_WRLCK, offset, length); }

bool oqcFileImpl::Unlock(oqUInt64 offset, oqUInt64 length) { return SetLock(F_UNLCK, offset, length); }

int oqcFileImpl::Flush() {
  if (m_descriptor < 0) return -1;
  return fsync(m_descriptor) == 0 ? 0 : -1;
}

}  // namespace cmn
}  // namespace oq
