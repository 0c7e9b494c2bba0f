/*
 * Replaces files so that whoever opens the path finds the old content or the new, not a mix. Data
 * goes to a uniquely named temporary beside the target, is synced and renamed over it, and then
 * the folder is synced so that the rename itself lasts. The building blocks can also be used
 * alone: writing a whole buffer, syncing a file or folder, and creating files or folders under
 * random names.
 */
#include "oq/cmn/oqDurableFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

namespace oq {
namespace cmn {

namespace {

// Opens read-only just to get a descriptor for fsync. O_DIRECTORY in flags makes the open fail
// unless path is a folder, and a failed close counts as a failed sync.
bool SyncOpened(const oqString& path, int flags) {
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

// The result can be opened as it is: "a/b.txt" gives "a", "/b.txt" gives "/" and "b.txt" gives
// ".".
oqString FolderOf(const oqString& path) {
  const auto slash = path.find_last_of('/');
  if (slash == oqString::npos) return ".";
  return slash == 0 ? oqString("/") : path.substr(0, slash);
}

oqString NameOf(const oqString& path) {
  const auto slash = path.find_last_of('/');
  return slash == oqString::npos ? path : path.substr(slash + 1);
}

const char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kRandomLength = 12;  // 71 bits: nobody guesses the name before it exists
constexpr int kAttempts = 100;

oqString RandomPart() {
  std::random_device source;
  // Both ends are included and sizeof counts the terminating zero, so the last index is 63 - 2 =
  // 61, the final '9'.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kNameLetters) - 2);
  oqString part(kRandomLength, 'x');
  for (char& c : part) c = kNameLetters[pick(source)];
  return part;
}

bool IsRandomPart(const oqString& text) {
  if (text.size() != kRandomLength) return false;
  for (char c : text) {
    if (oqString(kNameLetters).find(c) == oqString::npos) return false;
  }
  return true;
}

// True when nothing is at path or a regular file is (lstat: a link is not followed).
bool MayReplace(const oqString& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISREG(info.st_mode);
}

// Removes the temporary files of path that earlier, interrupted writes left: path + "." + a random
// part + ".tmp". A link among them is removed, never followed.
void RemoveStaleTemporaries(const oqString& path) {
  const oqString folder = FolderOf(path);
  const oqString prefix = NameOf(path) + ".";
  const oqString suffix = ".tmp";
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const oqString name = entry->d_name;
    // The length test comes first so that the offsets used after it stay inside name. For "a.txt"
    // it asks for 6 + 12 + 4 = 22 characters.
    if (name.size() != prefix.size() + kRandomLength + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !IsRandomPart(name.substr(prefix.size(), kRandomLength))) {
      continue;
    }
    struct stat info {};
    const oqString stale = folder + "/" + name;
    if (::lstat(stale.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      ::unlink(stale.c_str());
    }
  }
  ::closedir(listing);
}

}  // namespace

bool oqfWriteAll(int fd, const void* data, oqUInt64 size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // write may take only part of the data, so next and size move on by what was accepted; an
    // interrupted call is simply repeated.
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<oqUInt64>(written);
  }
  return true;
}

bool oqfSyncFile(const oqString& path) { return SyncOpened(path, 0); }

bool oqfSyncFolder(const oqString& path) { return SyncOpened(path, O_DIRECTORY); }

bool oqfWriteFileAtomically(const oqString& path, const void* data, oqUInt64 size, oqUInt32 mode) {
  if (path.empty() || (data == nullptr && size > 0)) return false;
  if (!MayReplace(path)) return false;
  oqString temporary;
  // The prefix starts with path itself, which puts the temporary in the target's folder: rename
  // cannot cross file systems.
  const int fd = oqfCreateUniqueFile(path + ".", ".tmp", mode, temporary);
  if (fd < 0) return false;
  // A private file (no group or other bits) gets exactly its mode, whatever the umask.
  bool written = ((mode & 077) != 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0) && oqfWriteAll(fd, data, size) &&
                 ::fsync(fd) == 0;
  if (::close(fd) != 0) written = false;
  // Checked again just before the rename: what appeared at path meanwhile is not replaced either.
  if (!written || !MayReplace(path) || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The new content is already in place here, so false now means only that the rename may not
  // survive a crash.
  const bool synced = oqfSyncFolder(FolderOf(path));
  RemoveStaleTemporaries(path);
  return synced;
}

// Returns an open descriptor that the caller must close, or -1; path is set only on success.
int oqfCreateUniqueFile(const oqString& prefix, const oqString& suffix, oqUInt32 mode, oqString& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const oqString candidate = prefix + RandomPart() + suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    // O_EXCL refuses a name that exists, and only that case is worth another random name.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool oqfCreateUniqueFolder(const oqString& prefix, const oqString& suffix, oqString& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const oqString candidate = prefix + RandomPart() + suffix;
    // mkdir fails on an existing name, so success means this call made the folder; the umask
    // narrows 0777.
    if (::mkdir(candidate.c_str(), 0777) == 0) {
      path = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace cmn
}  // namespace oq
