#include "oqArchiveFileIo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace oq {
namespace cmn {
namespace codec {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::int64_t kUnixEpochSeconds = 11644473600ll;  // 1601-01-01 to 1970-01-01
constexpr mode_t kMaxExtractedMode = 0755;

HRESULT LastError() { return HResultFromErrno(errno != 0 ? errno : EIO); }

FILETIME TimespecToFileTime(const struct timespec& ts) {
  const std::int64_t seconds = static_cast<std::int64_t>(ts.tv_sec) + kUnixEpochSeconds;
  if (seconds < 0) return FILETIME{0, 0};
  return TicksToFileTime(static_cast<std::uint64_t>(seconds) * kTicksPerSecond +
                         static_cast<std::uint64_t>(ts.tv_nsec) / 100);
}

HRESULT SeekFd(int fd, std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
  if (origin > 2) return kE_INVALIDARG;
  const int whence = origin == 0 ? SEEK_SET : (origin == 1 ? SEEK_CUR : SEEK_END);
  const off_t position = lseek(fd, static_cast<off_t>(offset), whence);
  if (position < 0) return errno == EINVAL ? HResultFromErrno(0x83) : LastError();  // negative seek
  if (newPosition != nullptr) *newPosition = static_cast<std::uint64_t>(position);
  return kS_OK;
}

}  // namespace

std::uint64_t FileTimeToTicks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME TicksToFileTime(std::uint64_t ticks) {
  return FILETIME{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
}

// InFileStream

InFileStream::~InFileStream() {
  if (m_fd >= 0) close(m_fd);
}

bool InFileStream::Open(const oqString& path) {
  if (path.empty() || m_fd >= 0) return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}

HRESULT InFileStream::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kE_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
    *out = static_cast<IInStream*>(this);
  } else if (iid == IID_IStreamGetSize) {
    *out = static_cast<IStreamGetSize*>(this);
  } else {
    return kE_NOINTERFACE;
  }
  AddRef();
  return kS_OK;
}

std::uint32_t InFileStream::Release() {
  const std::uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT InFileStream::Read(void* data, std::uint32_t size, std::uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kE_FAIL;
  if (size == 0) return kS_OK;
  ssize_t n;
  do {
    n = read(m_fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  if (processed != nullptr) *processed = static_cast<std::uint32_t>(n);
  return kS_OK;
}

HRESULT InFileStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kE_FAIL;
  return SeekFd(m_fd, offset, origin, newPosition);
}

HRESULT InFileStream::GetSize(std::uint64_t* size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0 || size == nullptr) return kE_FAIL;
  struct stat st;
  if (fstat(m_fd, &st) != 0) return LastError();
  *size = static_cast<std::uint64_t>(st.st_size);
  return kS_OK;
}

// OutFileStream

OutFileStream::~OutFileStream() {
  if (m_fd >= 0) close(m_fd);
}

bool OutFileStream::Create(const oqString& path, bool exclusive) {
  if (path.empty() || m_fd >= 0) return false;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  m_fd = fd;
  return true;
}

bool OutFileStream::SetModificationTime(const FILETIME& time) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return false;
  const std::uint64_t ticks = FileTimeToTicks(time);
  const std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(ticks % kTicksPerSecond) * 100;
  return futimens(m_fd, times) == 0;
}

HRESULT OutFileStream::Close() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kS_OK;
  const int fd = m_fd;
  m_fd = -1;
  return close(fd) == 0 ? kS_OK : LastError();
}

HRESULT OutFileStream::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kE_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_ISequentialOutStream || iid == IID_IOutStream) {
    *out = static_cast<IOutStream*>(this);
  } else {
    return kE_NOINTERFACE;
  }
  AddRef();
  return kS_OK;
}

std::uint32_t OutFileStream::Release() {
  const std::uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT OutFileStream::Write(const void* data, std::uint32_t size, std::uint32_t* processed) {
  if (processed != nullptr) *processed = 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kE_FAIL;
  if (size == 0) return kS_OK;
  ssize_t n;
  do {
    n = write(m_fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n < 0 ? LastError() : kE_FAIL;
  if (processed != nullptr) *processed = static_cast<std::uint32_t>(n);
  return kS_OK;
}

HRESULT OutFileStream::Seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* newPosition) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kE_FAIL;
  return SeekFd(m_fd, offset, origin, newPosition);
}

HRESULT OutFileStream::SetSize(std::uint64_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_fd < 0) return kE_FAIL;
  return ftruncate(m_fd, static_cast<off_t>(size)) == 0 ? kS_OK : LastError();
}

// File information and attributes

bool GetFileInformation(const oqString& path, FileInformation& info) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttribDirectory : kAttribArchive;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttribReadOnly;
  attributes |= kAttribUnixExtension | (static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16);
  info.attributes = attributes;
  info.creationTime = TimespecToFileTime(st.st_ctim);
  info.accessTime = TimespecToFileTime(st.st_atim);
  info.writeTime = TimespecToFileTime(st.st_mtim);
  info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
  oqString trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  info.name = slash == oqString::npos ? trimmed : trimmed.substr(slash + 1);
  return true;
}

bool SetFileAttributes(const oqString& path, std::uint32_t attributes) {
  struct stat st;
  if (path.empty() || lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & kAttribUnixExtension) != 0) {
    // Only the permissions of plain files and folders are taken over: links and special files
    // are written as plain files and keep the mode they were created with.
    const mode_t stored = static_cast<mode_t>(attributes >> 16);
    if (!S_ISREG(stored) && !S_ISDIR(stored)) return true;
    mode = stored;
  } else if ((attributes & kAttribReadOnly) != 0) {
    mode &= ~static_cast<mode_t>(0222);
  } else {
    return true;
  }
  // An archive never makes set-id or sticky items, nor anything another user could write to.
  mode &= kMaxExtractedMode;
  if (S_ISDIR(st.st_mode)) mode |= S_IRWXU;
  return chmod(path.c_str(), mode) == 0;
}

}  // namespace codec
}  // namespace cmn
}  // namespace oq
