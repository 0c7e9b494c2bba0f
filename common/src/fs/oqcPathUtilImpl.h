// Implementation of oqcPathUtil.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Holds no state: the methods are static and the private constructor keeps outside code from
// making an object.
class oqcPathUtilImpl {
 public:
  static oqString AppendSeparator(const oqString& path);
  static oqString RemoveSeparator(const oqString& path);
  static oqString AppendPath(const oqString& dir, const oqString& name);
  static oqString GetDirectoryName(const oqString& path);
  static oqString GetFileName(const oqString& path, bool withExtension);
  static oqString GetExtension(const oqString& path);
  static oqString ChangeExtension(const oqString& path, const oqString& extension);
  static oqString GetPathRoot(const oqString& path);
  static char GetDirectorySeparator();
  static oqString ExtractRelativePath(const oqString& base, const oqString& full);
  // out is emptied first. When false is returned it can still hold the path with its leading token
  // expanded but not resolved.
  static bool GetAbsolutePathName(const oqString& path, oqString& out);
  // Takes the token with both of its dollar signs; the result is empty when there is no folder for
  // it.
  static oqString GetMaskPath(const oqString& token);
  static oqString GetMainModulePathName();
  static oqString GetCurrentModulePathName();
  // Returns false for every path and leaves out as it was.
  static bool IsNetworkPath(const oqString& path, oqString& out);
  static oqString GetAlternatePathName(const oqString& path);

  // realpath(3) of path; false when it cannot be resolved.
  static bool RealPath(const oqString& path, oqString& resolved);

 private:
  oqcPathUtilImpl() = default;
};

}  // namespace cmn
}  // namespace oq
