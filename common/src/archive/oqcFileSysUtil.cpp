/*
 * Turns paths into file records with absolute path, attributes, times and size. GetFilePathInfo
 * fills one record, and the two list functions build on it. A path that cannot be queried is left
 * out, so a missing file gives an empty list and not an error.
 */
#include "oq/cmn/oqcFileSysUtil.h"

#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqArchiveFileIo.h"

namespace oq {
namespace cmn {

bool oqcFileSysUtil::GetFilePathInfo(const oqWString& path, oqsFilePathInfo& info) {
  const oqString utf8 = oqcStringUtil::WcsToMbs(path);
  codec::FileInformation found;
  if (!codec::GetFileInformation(utf8, found)) return false;
  oqString absolute;
  oqcPathUtil::GetAbsolutePathName(utf8, absolute);
  if (absolute.empty()) return false;
  // Both failure checks come before the first write, so info is unchanged when false is returned.
  info.attributes = found.attributes;
  info.creationTime = codec::FileTimeToTicks(found.creationTime);
  info.accessTime = codec::FileTimeToTicks(found.accessTime);
  info.writeTime = codec::FileTimeToTicks(found.writeTime);
  info.size = found.size;
  info.name = found.name;
  info.isDirectory = (found.attributes & codec::kAttribDirectory) != 0;
  info.path = absolute;
  return true;
}

oqFilePathInfoList oqcFileSysUtil::GetFile(const oqWString& path) {
  oqFilePathInfoList list;
  oqsFilePathInfo info;
  if (GetFilePathInfo(path, info)) list.push_back(info);
  return list;
}

oqFilePathInfoList oqcFileSysUtil::GetFilesInDirectory(const oqWString& folder, const oqWString& filter,
                                                       bool recursive) {
  const oqString filterUtf8 = oqcStringUtil::WcsToMbs(filter);
  // Directories are requested only with a match-all filter; "*.txt" lists files alone.
  const bool includeDirectories = filterUtf8 == "*" || filterUtf8 == "*.*";
  oqcStringList paths;
  oqcDirUtil::GetFileList(paths, oqcStringUtil::WcsToMbs(folder), filterUtf8, includeDirectories, recursive);
  oqFilePathInfoList list;
  for (oqInt32 i = 0; i < paths.GetCount(); ++i) {
    oqsFilePathInfo info;
    // An entry that disappears between the listing and this query is skipped.
    if (GetFilePathInfo(oqcStringUtil::MbsToWcs(paths.GetString(i)), info)) list.push_back(info);
  }
  return list;
}

}  // namespace cmn
}  // namespace oq
