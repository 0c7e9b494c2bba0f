#include "install/oqFileDigest.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcHash.h"

using oq::cmn::oqcHash;
using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqUInt8;

namespace {

// The part of a file that its trimmed digest leaves out.
constexpr oqInt64 kTrimmedTail = 128;
// Reading, hashing and copying go through one fixed buffer, so any size takes constant memory;
// 256 KiB keeps the number of system calls low.
constexpr std::size_t kStreamBufferSize = 256 * 1024;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Digests read ahead by oqfPrefetchFileHashes, with the identity each file had while it was read.
struct PrefetchedDigest {
  oqsFileIdentity identity;
  oqString whole;
  oqString trimmed;
};
using PrefetchKey = std::pair<dev_t, ino_t>;

// At most this many files are read at once.
constexpr unsigned kMaxPrefetchThreads = 4;

struct Prefetch {
  std::vector<std::future<std::vector<PrefetchedDigest>>> inFlight;
  std::map<PrefetchKey, PrefetchedDigest> done;

  // A part that failed (no memory) has no digests: its files are read again when asked for.
  void Wait() {
    for (auto& part : inFlight) {
      try {
        for (PrefetchedDigest& digest : part.get()) {
          const PrefetchKey key(digest.identity.device, digest.identity.inode);
          done[key] = std::move(digest);
        }
      } catch (const std::exception&) {
      }
    }
    inFlight.clear();
  }
};

// The digest library is made ready on this thread before the prefetch state exists, so that its clean-up
// at exit, registered first, runs last: after the state's destructor has joined the threads still hashing.
bool ReadyDigests() {
  oqcHash hash;
  return hash.SHA2Init();
}

Prefetch& ThePrefetch() {
  static const bool ready = ReadyDigests();
  (void)ready;
  static Prefetch prefetch;
  return prefetch;
}

// Digests every stride-th path from first on (with a published size, only a file of a size that can
// match it).
std::vector<PrefetchedDigest> DigestEvery(const std::vector<oqString>& paths, const std::vector<oqInt64>& sizes,
                                          std::size_t first, std::size_t stride) {
  std::vector<PrefetchedDigest> digests;
  for (std::size_t i = first; i < paths.size(); i += stride) {
    // A regular file only, opened without waiting (a FIFO swapped in opens at once and is refused)
    // and without following a link.
    const int fd = oqfOpenForReading(paths[i]);
    if (fd < 0) continue;
    struct stat before {}, after {};
    PrefetchedDigest digest;
    const bool wanted = ::fstat(fd, &before) == 0 && before.st_size > 0 &&
                        (i >= sizes.size() || sizes[i] <= 0 ||
                         oqfSizeMayMatch(static_cast<oqUInt64>(before.st_size), sizes[i]));
    if (wanted && oqfDigestDescriptor(fd, static_cast<oqUInt64>(before.st_size), -1, digest.whole, digest.trimmed) &&
        ::fstat(fd, &after) == 0 && oqsFileIdentity::Of(before) == oqsFileIdentity::Of(after)) {
      digest.identity = oqsFileIdentity::Of(after);
      digests.push_back(std::move(digest));
    }
    ::close(fd);
  }
  return digests;
}

// Takes the prefetched digests of the open file when it is still the one that was read.
bool TakePrefetched(const struct stat& now, oqString& whole, oqString& trimmed) {
  Prefetch& prefetch = ThePrefetch();
  prefetch.Wait();
  if (prefetch.done.empty()) return false;
  // Matched by identity, not by name: the same file may be reached by another spelling of its path.
  const auto found = prefetch.done.find(PrefetchKey(now.st_dev, now.st_ino));
  if (found == prefetch.done.end()) return false;
  const bool unchanged = found->second.identity == oqsFileIdentity::Of(now);
  if (unchanged) {
    whole = found->second.whole;
    trimmed = found->second.trimmed;
  }
  // Each digest serves once: the file is not kept open, so its inode could later hold another file.
  prefetch.done.erase(found);
  return unchanged;
}

}  // namespace

void oqfPrefetchFileHashes(const std::vector<oqString>& paths, const std::vector<oqInt64>& sizes) {
  Prefetch& prefetch = ThePrefetch();
  prefetch.Wait();
  prefetch.done.clear();
  if (paths.empty()) return;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>({cores, kMaxPrefetchThreads, paths.size()});
  const auto shared = std::make_shared<const std::vector<oqString>>(paths);
  const auto published = std::make_shared<const std::vector<oqInt64>>(sizes);
  for (std::size_t t = 0; t < threads; ++t) {
    // Without another thread (a process or user limit) the files are simply read when asked for.
    try {
      prefetch.inFlight.push_back(std::async(std::launch::async, [shared, published, t, threads] {
        return DigestEvery(*shared, *published, t, threads);
      }));
    } catch (const std::system_error&) {
      break;
    }
  }
}

int oqfOpenForReading(const oqString& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool oqfSizeMayMatch(oqUInt64 actual, oqInt64 published) {
  if (published <= 0) return false;
  const oqUInt64 size = static_cast<oqUInt64>(published);
  return actual == size || actual == size + static_cast<oqUInt64>(kTrimmedTail);
}

bool oqfDigestOpened(int fd, oqString& whole, oqString& trimmed) {
  whole.clear();
  trimmed.clear();
  struct stat before {}, after {};
  if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size <= 0) return false;
  if (TakePrefetched(before, whole, trimmed)) return true;
  // The size seen now is the budget: a file that grows while it is read is refused, not followed.
  const bool read = oqfDigestDescriptor(fd, static_cast<oqUInt64>(before.st_size), -1, whole, trimmed) &&
                    ::fstat(fd, &after) == 0 && oqsFileIdentity::Of(before) == oqsFileIdentity::Of(after);
  if (!read) {
    whole.clear();
    trimmed.clear();
  }
  return read;
}

oqString oqfGetFileHash(const oqString& path) {
  oqString whole, trimmed;
  oqfGetFileDigests(path, whole, trimmed);
  return whole;
}

oqString oqfGetTrimmedHash(const oqString& path) {
  oqString whole, trimmed;
  oqfGetFileDigests(path, whole, trimmed);
  return trimmed;
}

void oqfGetFileDigests(const oqString& path, oqString& whole, oqString& trimmed) {
  whole.clear();
  trimmed.clear();
  const int fd = oqfOpenForReading(path);
  if (fd < 0) return;
  oqfDigestOpened(fd, whole, trimmed);
  ::close(fd);
}

oqUInt64 oqfGetFileSize(const oqString& path) {
  const int fd = oqfOpenForReading(path);
  if (fd < 0) return 0;
  struct stat status {};
  const bool known = ::fstat(fd, &status) == 0;
  ::close(fd);
  return known && status.st_size > 0 ? static_cast<oqUInt64>(status.st_size) : 0;
}

oqsFileIdentity oqsFileIdentity::Of(const struct stat& status) {
  oqsFileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  identity.changed = status.st_ctim;
  return identity;
}

bool oqsFileIdentity::operator==(const oqsFileIdentity& other) const {
  return SameFileAs(other) && size == other.size && SameTime(modified, other.modified) &&
         SameTime(changed, other.changed);
}

bool oqfDigestDescriptor(int in, oqUInt64 size, int out, oqString& whole, oqString& trimmed) {
  whole.clear();
  trimmed.clear();
  std::vector<oqUInt8> buffer(kStreamBufferSize);
  const bool hasTrimmed = size >= static_cast<oqUInt64>(kTrimmedTail);
  const oqUInt64 trimmedEnd = hasTrimmed ? size - static_cast<oqUInt64>(kTrimmedTail) : 0;
  oqcHash hash;
  hash.SHA2Init();
  oqString cut;
  if (hasTrimmed && trimmedEnd == 0) cut = hash.GetSHA2SoFar();
  oqUInt64 done = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const std::size_t count = static_cast<std::size_t>(n);
    // No more than size bytes are ever read: a file that grew is refused, however large it became.
    if (done + count > size) return false;
    if (done < trimmedEnd && done + count >= trimmedEnd) {
      // The state is copied where the trimmed digest's bytes end, so one pass gives both.
      const std::size_t head = static_cast<std::size_t>(trimmedEnd - done);
      hash.SHA2Update(buffer.data(), static_cast<oqUInt32>(head));
      cut = hash.GetSHA2SoFar();
      hash.SHA2Update(buffer.data() + head, static_cast<oqUInt32>(count - head));
    } else {
      hash.SHA2Update(buffer.data(), static_cast<oqUInt32>(count));
    }
    if (out >= 0 && !oq::cmn::oqfWriteAll(out, buffer.data(), count)) return false;
    done += count;
  }
  if (done != size) return false;
  hash.SHA2Finish();
  whole = hash.GetSHA2();
  trimmed = cut;
  return !whole.empty();
}

bool oqfDigestFile(const oqString& path, oqString& whole, oqString& trimmed, oqsFileIdentity& identity) {
  whole.clear();
  trimmed.clear();
  const int fd = oqfOpenForReading(path);
  if (fd < 0) return false;
  struct stat before {}, after {};
  bool read = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode) && before.st_size > 0 &&
              oqfDigestDescriptor(fd, static_cast<oqUInt64>(before.st_size), -1, whole, trimmed) &&
              ::fstat(fd, &after) == 0 && oqsFileIdentity::Of(before) == oqsFileIdentity::Of(after);
  ::close(fd);
  if (!read) {
    whole.clear();
    trimmed.clear();
    return false;
  }
  identity = oqsFileIdentity::Of(after);
  return true;
}
