// File records for packing into an archive.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// One file to pack. Times are FILETIME values: 100-ns ticks since 1601-01-01 UTC.
struct oqsFilePathInfo {
  oqUInt32 attributes = 0;    // Windows attribute bits | 0x8000 | st_mode << 16
  oqUInt64 creationTime = 0;  // status-change time
  oqUInt64 accessTime = 0;
  oqUInt64 writeTime = 0;
  oqUInt64 size = 0;
  oqString name;               // file name (UTF-8)
  bool isDirectory = false;    // attribute bit 0x10
  oqString path;               // resolved absolute path (UTF-8)
};

using oqFilePathInfoList = std::vector<oqsFilePathInfo>;

// Static operations over wide-string paths (converted under the classic locale).
class oqcFileSysUtil {
 public:
  // Fills info for path (symbolic links followed). False when the file cannot be examined or its
  // absolute path cannot be resolved.
  static bool GetFilePathInfo(const oqWString& path, oqsFilePathInfo& info);
  // The one record of GetFilePathInfo, or an empty list.
  static oqFilePathInfoList GetFile(const oqWString& path);
  // Records of the files below folder whose names match filter, level by level (directories too
  // when filter is "*" or "*.*"); paths that cannot be examined are left out.
  static oqFilePathInfoList GetFilesInDirectory(const oqWString& folder, const oqWString& filter, bool recursive);

 private:
  oqcFileSysUtil() = default;
};

}  // namespace cmn
}  // namespace oq
