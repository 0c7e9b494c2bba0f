/*
 * Passes folder operations unchanged to the static methods of oqcDirUtilImpl, so no object or
 * state is involved.
 */
#include "oq/cmn/oqcDirUtil.h"

#include "oqcDirUtilImpl.h"

namespace oq {
namespace cmn {

bool oqcDirUtil::Create(const oqString& path) { return oqcDirUtilImpl::Create(path); }
bool oqcDirUtil::IsExists(const oqString& path) { return oqcDirUtilImpl::IsExists(path); }
bool oqcDirUtil::IsDirectory(const oqString& path) { return oqcDirUtilImpl::IsDirectory(path); }
bool oqcDirUtil::Delete(const oqString& path) { return oqcDirUtilImpl::Delete(path); }
// Matches are added to whatever list already holds, and the void result gives the caller no sign
// of a scan that failed.
void oqcDirUtil::GetFileList(oqcStringList& list, const oqString& path, const oqString& filter,
                             bool includeDirectories, bool recursive) {
  oqcDirUtilImpl::GetFileList(list, path, filter, includeDirectories, recursive);
}
bool oqcDirUtil::IsEmpty(const oqString& path, bool recursive) { return oqcDirUtilImpl::IsEmpty(path, recursive); }

}  // namespace cmn
}  // namespace oq
