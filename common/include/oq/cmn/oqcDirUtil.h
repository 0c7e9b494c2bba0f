// Operations on directories.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;

// Static operations only.
class oqcDirUtil {
 public:
  // Creates the directory and every missing ancestor (mode 0755 less the umask). True when
  // it exists afterwards as a directory. A folder directly below "/" is never created.
  static bool Create(const oqString& path);
  // True for an existing directory (links followed).
  static bool IsExists(const oqString& path);
  static bool IsDirectory(const oqString& path);
  // Deletes the directory and everything in it. Links are removed as links, never followed.
  // True for "" and for a path that is no directory. Stops at the first failure (false);
  // what was deleted until then stays deleted.
  static bool Delete(const oqString& path);
  // Appends to list the files under path whose names match filter (and, when asked, every
  // directory met), breadth first; only path itself unless recursive.
  static void GetFileList(oqcStringList& list, const oqString& path, const oqString& filter,
                          bool includeDirectories, bool recursive);
  // True when a scan of path reports no file and no directory.
  static bool IsEmpty(const oqString& path, bool recursive);

 private:
  oqcDirUtil() = default;
};

}  // namespace cmn
}  // namespace oq
