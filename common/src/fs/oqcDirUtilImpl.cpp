#include "oqcDirUtilImpl.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcIsPathEmptyCallback.h"
#include "oq/cmn/oqcPathScan.h"
#include "oq/cmn/oqcPathScanCallback.h"
#include "oqcPathUtilImpl.h"

namespace oq {
namespace cmn {
namespace {

const mode_t kFolderMode = 0755;

// Deletes the contents of an open folder, entry by entry, without following links.
// Stops at the first entry that cannot be deleted.
bool DeleteEntries(DIR* stream, const oqString& folder) {
  while (dirent* entry = readdir(stream)) {
    const oqString name = entry->d_name;
    if (name == "." || name == "..") continue;
    const oqString full = folder + name;
    struct stat status {};
    if (lstat(full.c_str(), &status) != 0) return false;
    bool deleted;
    if (S_ISLNK(status.st_mode)) {
      deleted = unlink(full.c_str()) == 0;
    } else if (S_ISDIR(status.st_mode)) {
      deleted = oqcDirUtilImpl::Delete(full);
    } else {
      // Regular files go; other kinds (devices, sockets, pipes) are left where they are,
      // which then keeps the folder itself from being removed.
      deleted = oqcFileUtil::Delete(full);
    }
    if (!deleted) return false;
  }
  return true;
}

}  // namespace

bool oqcDirUtilImpl::IsExists(const oqString& path) {
  struct stat status {};
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool oqcDirUtilImpl::IsDirectory(const oqString& path) { return IsExists(path); }

bool oqcDirUtilImpl::Create(const oqString& path) {
  if (path.empty()) return false;
  const oqString normalised = oqcPathUtilImpl::RemoveSeparator(path);
  if (normalised.empty()) return false;
  if (IsExists(normalised)) return true;
  if (!Create(oqcPathUtilImpl::GetDirectoryName(normalised))) return false;
  if (mkdir(normalised.c_str(), kFolderMode) == 0) return true;
  // Another process may have made it between the test and mkdir: that is success too.
  return errno == EEXIST && IsExists(normalised);
}

bool oqcDirUtilImpl::Delete(const oqString& path) {
  if (path.empty()) return true;
  struct stat status {};
  // A link to a folder is removed as a link: what it points to is never touched.
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    if (!IsExists(path)) return true;
    return unlink(path.c_str()) == 0;
  }
  if (!IsExists(path)) return true;
  DIR* stream = opendir(path.c_str());
  if (stream == nullptr) return false;
  const oqString folder = path.back() == '/' ? path : path + '/';
  const bool emptied = DeleteEntries(stream, folder);
  closedir(stream);
  if (!emptied) return false;
  return remove(path.c_str()) == 0;
}

void oqcDirUtilImpl::GetFileList(oqcStringList& list, const oqString& path, const oqString& filter,
                                 bool includeDirectories, bool recursive) {
  oqcPathScanCallback collector(includeDirectories, false, list);
  oqcPathScan scan;
  scan.Scan(path, filter, collector, recursive);
}

bool oqcDirUtilImpl::IsEmpty(const oqString& path, bool recursive) {
  oqcIsPathEmptyCallback detector;
  oqcPathScan scan;
  scan.Scan(path, "*", detector, recursive);
  return detector.IsEmpty();
}

}  // namespace cmn
}  // namespace oq
