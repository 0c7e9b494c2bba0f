/*
 * Walks absolute paths one component at a time through folder descriptors, and creates files and
 * removes trees relative to such a descriptor. OpenFolder yields the descriptor that CreateFile
 * and Remove take, and its caller has to close it. Working from an open folder means that renaming
 * or replacing a parent afterwards does not redirect the later calls. Normalise stands apart: it
 * edits the text of a path and looks at nothing on disk. The other public functions report
 * failures through errno, which is why cleanup on the error paths preserves it.
 */
#include "oq/cmn/oqcSafePath.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <vector>

namespace oq {
namespace cmn {
namespace {

// As many links as the kernel follows in one path resolution.
constexpr int kMaxLinks = 40;
// O_NOFOLLOW makes the open fail on a link instead of passing through it. With O_DIRECTORY also
// set, that failure can be ENOTDIR as well as ELOOP.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::deque<oqString> Segments(const oqString& path) {
  std::deque<oqString> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == oqString::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// Closes fd keeping errno, so callers report the failure that mattered.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

// Only root or this process's user can have put anything into the folder.
bool OnlyOwnerCanChange(int folder) {
  struct stat status {};
  if (fstat(folder, &status) != 0) return false;
  const bool trustedOwner = status.st_uid == 0 || status.st_uid == geteuid();
  // The sticky bit makes no difference: a folder with mode 1777 is refused.
  return trustedOwner && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool ReadLink(int folder, const oqString& name, oqString& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    // readlinkat cuts a long target without an error and adds no terminator. A count equal to the
    // buffer size may therefore be a cut one: 256 bytes in a buffer of 256 are read again with
    // 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Opens (creating when asked) one folder below `folder`; -1 with errno, ELOOP for a link.
int OpenChild(int folder, const oqString& name, bool create, mode_t mode, oqInt32 uid, oqInt32 gid) {
  int child = openat(folder, name.c_str(), kFolderFlags);
  // ".." is not a name that can be created, so its failure is returned as it is.
  if (child >= 0 || errno != ENOENT || !create || name == "..") return child;
  // EEXIST means that another process made the name in between; the open below then decides
  // whether it is a folder.
  if (mkdirat(folder, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
  child = openat(folder, name.c_str(), kFolderFlags);
  // A uid of -1 asks for no change of owner.
  if (child < 0 || uid == -1) return child;
  // Only a folder this process made changes hands; one another process made meanwhile keeps its owner.
  struct stat status {};
  if (fstat(child, &status) != 0 ||
      (status.st_uid == geteuid() && fchown(child, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)) {
    CloseKeepingErrno(child);
    return -1;
  }
  return child;
}

}  // namespace

// Works on text alone: "/a/./b/../c" becomes "/a/c", and a ".." at the root is dropped, so "/../x"
// becomes "/x". Relative and empty paths are refused with out left empty.
bool oqcSafePath::Normalise(const oqString& path, oqString& out) {
  out.clear();
  if (path.empty() || path[0] != '/') return false;
  std::vector<oqString> kept;
  for (const oqString& segment : Segments(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }
  for (const oqString& segment : kept) out += "/" + segment;
  if (out.empty()) out = "/";
  return true;
}

// Holds one folder descriptor and moves it down a component at a time, with the components still
// to visit in pending. mode, uid and gid matter only for folders created on the way. Folders made
// before a failure stay in place.
int oqcSafePath::OpenFolder(const oqString& path, bool create, oqUInt32 mode, oqInt32 uid, oqInt32 gid) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  std::deque<oqString> pending = Segments(path);
  int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  int links = 0;
  while (!pending.empty()) {
    // A copy, because pop_front destroys the element.
    const oqString name = pending.front();
    pending.pop_front();
    if (name == ".") continue;
    const int child = OpenChild(folder, name, create, static_cast<mode_t>(mode), uid, gid);
    if (child >= 0) {
      close(folder);
      folder = child;
      continue;
    }
    // Other errors are final. These two can mean a link, or ENOTDIR a plain file, which the
    // fstatat below tells apart.
    if (errno != ELOOP && errno != ENOTDIR) {
      CloseKeepingErrno(folder);
      return -1;
    }
    struct stat status {};
    oqString target;
    const bool isLink = fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    if (!isLink) {
      CloseKeepingErrno(folder);
      errno = ENOTDIR;
      return -1;
    }
    // The folder is checked before the link in it is read. Forty links are followed and the
    // forty-first ends the walk, which also stops links that point at each other.
    if (!OnlyOwnerCanChange(folder) || ++links > kMaxLinks || !ReadLink(folder, name, target) || target.empty()) {
      close(folder);
      errno = ELOOP;
      return -1;
    }
    // A link only root could have made is followed like the kernel would: its target takes its place.
    std::deque<oqString> replacement = Segments(target);
    // With "x" still pending, a link to "../b" leaves "..", "b", "x". The target's components go
    // through the same checks, and are created if asked, like those of the original path.
    pending.insert(pending.begin(), replacement.begin(), replacement.end());
    // A relative target goes on from the folder that holds the link; an absolute one starts again
    // at the root.
    if (target[0] == '/') {
      close(folder);
      folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) return -1;
    }
  }
  return folder;
}

int oqcSafePath::CreateFile(int folder, const oqString& name, oqUInt32 mode) {
  if (folder < 0 || name.empty() || name.find('/') != oqString::npos) {
    errno = EINVAL;
    return -1;
  }
  // O_EXCL makes an existing name fail with EEXIST, even a link that points nowhere, so the
  // descriptor returned is that of a new file. The caller closes it.
  return openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// Deletes a file, a link or a whole folder tree. A name that is not there counts as removed, and a
// link is deleted itself, not what it points to. The first failure stops the work; what was
// deleted before it stays deleted.
bool oqcSafePath::Remove(int folder, const oqString& name) {
  if (folder < 0 || name.empty() || name == "." || name == ".." || name.find('/') != oqString::npos) {
    errno = EINVAL;
    return false;
  }
  struct stat status {};
  if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(status.st_mode)) return unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;

  const int child = openat(folder, name.c_str(), kFolderFlags);
  if (child < 0) return false;
  // On success the stream owns child and closedir closes it; only after a failure must child be
  // closed here.
  DIR* stream = fdopendir(child);
  if (stream == nullptr) {
    CloseKeepingErrno(child);
    return false;
  }
  // The names are gathered before anything is deleted, because readdir need not give a consistent
  // listing while entries disappear.
  std::vector<oqString> names;
  while (dirent* entry = readdir(stream)) {
    const oqString entryName = entry->d_name;
    if (entryName != "." && entryName != "..") names.push_back(entryName);
  }
  bool emptied = true;
  for (const oqString& entryName : names) {
    // The descriptor belongs to the stream, so the stream stays open until the entries are gone.
    // Each level of nesting holds one descriptor.
    if (!Remove(dirfd(stream), entryName)) {
      emptied = false;
      break;
    }
  }
  const int saved = errno;
  closedir(stream);
  errno = saved;
  if (!emptied) return false;
  return unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace cmn
}  // namespace oq
