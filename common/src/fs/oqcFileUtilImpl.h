// Implementation of oqcFileUtil (all but ReadLine and VersionCompare).
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcBinary;

class oqcFileUtilImpl {
 public:
  // True only for a regular file, links followed; a folder gives false.
  static bool IsExists(const oqString& path);
  // Also true when path names no regular file, so true does not prove that the path is free.
  static bool Delete(const oqString& path);
  static bool Copy(const oqString& source, const oqString& target, bool overwrite);
  static bool Move(const oqString& source, const oqString& target, bool overwrite);
  static bool SetHidden(const oqString& path, bool hidden);
  static bool SetReadOnly(const oqString& path, bool readOnly, oqUInt32 flags);
  // Returns false for an empty file too, not only for an unreadable one.
  static bool GetBinary(const oqString& path, oqcBinary& binary);
  static bool SetBinary(const oqString& path, const oqcBinary& binary);

 private:
  oqcFileUtilImpl() = default;
};

}  // namespace cmn
}  // namespace oq
