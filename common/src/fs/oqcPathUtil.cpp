/*
 * Gives callers the path helpers by handing each call unchanged to the static method of the same
 * name in oqcPathUtilImpl. Nothing is checked or altered on the way, so results and edge cases are
 * decided there. A change of behaviour belongs in that class, while a change of signature has to
 * be made in both.
 */
#include "oq/cmn/oqcPathUtil.h"

#include "oqcPathUtilImpl.h"

namespace oq {
namespace cmn {

oqString oqcPathUtil::AppendSeparator(const oqString& path) { return oqcPathUtilImpl::AppendSeparator(path); }
oqString oqcPathUtil::RemoveSeparator(const oqString& path) { return oqcPathUtilImpl::RemoveSeparator(path); }
oqString oqcPathUtil::AppendPath(const oqString& dir, const oqString& name) {
  return oqcPathUtilImpl::AppendPath(dir, name);
}
// oqcFileUtilImpl::SetHidden joins a file name directly to this result, so it relies on the
// trailing '/' being kept.
oqString oqcPathUtil::GetDirectoryName(const oqString& path) { return oqcPathUtilImpl::GetDirectoryName(path); }
oqString oqcPathUtil::GetFileName(const oqString& path, bool withExtension) {
  return oqcPathUtilImpl::GetFileName(path, withExtension);
}
oqString oqcPathUtil::GetExtension(const oqString& path) { return oqcPathUtilImpl::GetExtension(path); }
oqString oqcPathUtil::ChangeExtension(const oqString& path, const oqString& extension) {
  return oqcPathUtilImpl::ChangeExtension(path, extension);
}
oqString oqcPathUtil::GetPathRoot(const oqString& path) { return oqcPathUtilImpl::GetPathRoot(path); }
char oqcPathUtil::GetDirectorySeparator() { return oqcPathUtilImpl::GetDirectorySeparator(); }
oqString oqcPathUtil::ExtractRelativePath(const oqString& base, const oqString& full) {
  return oqcPathUtilImpl::ExtractRelativePath(base, full);
}
// The path comes back in out and the return value tells success; oqcFileUtilImpl::SetHidden gives
// up on false before using it.
bool oqcPathUtil::GetAbsolutePathName(const oqString& path, oqString& out) {
  return oqcPathUtilImpl::GetAbsolutePathName(path, out);
}
oqString oqcPathUtil::GetMaskPath(const oqString& token) { return oqcPathUtilImpl::GetMaskPath(token); }
oqString oqcPathUtil::GetMainModulePathName() { return oqcPathUtilImpl::GetMainModulePathName(); }
oqString oqcPathUtil::GetCurrentModulePathName() { return oqcPathUtilImpl::GetCurrentModulePathName(); }
bool oqcPathUtil::IsNetworkPath(const oqString& path, oqString& out) { return oqcPathUtilImpl::IsNetworkPath(path, out); }
oqString oqcPathUtil::GetAlternatePathName(const oqString& path) { return oqcPathUtilImpl::GetAlternatePathName(path); }

}  // namespace cmn
}  // namespace oq
