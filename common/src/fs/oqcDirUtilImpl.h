// Implementation of oqcDirUtil.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;

class oqcDirUtilImpl {
 public:
  // Creates missing parents first; an existing folder counts as success.
  static bool Create(const oqString& path);
  static bool IsExists(const oqString& path);
  static bool IsDirectory(const oqString& path);
  // Deletes contents recursively. A path that names no folder yields true; after a failure,
  // entries deleted earlier stay gone.
  static bool Delete(const oqString& path);
  static void GetFileList(oqcStringList& list, const oqString& path, const oqString& filter, bool includeDirectories,
                          bool recursive);
  static bool IsEmpty(const oqString& path, bool recursive);

 private:
  oqcDirUtilImpl() = default;
};

}  // namespace cmn
}  // namespace oq
