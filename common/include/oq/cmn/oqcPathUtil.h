// Operations on '/'-separated path strings, and the few path queries that need the system.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Static operations only. Every operation but GetAbsolutePathName works on the text as
// given: "." and ".." segments, repeated separators and links are not interpreted.
class oqcPathUtil {
 public:
  // Path trimmed of blanks (' '), then '/' appended unless present; "" when only blanks.
  static oqString AppendSeparator(const oqString& path);
  // Path trimmed of blanks, then one trailing '/' removed; "" when only blanks.
  static oqString RemoveSeparator(const oqString& path);
  // dir + ('/' unless dir ends in one) + name; "" when dir is empty.
  static oqString AppendPath(const oqString& dir, const oqString& name);
  // Path up to and including its last '/'; "" when it has none.
  static oqString GetDirectoryName(const oqString& path);
  // Text after the last '/'; without extension it is cut before its last '.'.
  static oqString GetFileName(const oqString& path, bool withExtension = true);
  // Extension of the file name, '.' included; "" when the name has no '.'.
  static oqString GetExtension(const oqString& path);
  // Path cut before its last '.' (anywhere in the path) followed by extension; "" for "".
  static oqString ChangeExtension(const oqString& path, const oqString& extension);
  // "/" for a non-empty path, "" otherwise.
  static oqString GetPathRoot(const oqString& path);
  static char GetDirectorySeparator();
  // The part of full after base when full strictly extends base, stripped of leading and
  // trailing '/' and '\'; "" otherwise.
  static oqString ExtractRelativePath(const oqString& base, const oqString& full);

  // Expands a leading "$token$" (see GetMaskPath) and resolves links, "." and ".." and
  // repeated separators. True with the resolved path in out; false when the path cannot
  // be resolved (out then holds the expanded text, or "" when there was no token).
  static bool GetAbsolutePathName(const oqString& path, oqString& out);
  // The console user's home folder for "$loghome$" (any case); "" for other tokens or
  // when no console user is known.
  static oqString GetMaskPath(const oqString& token);
  // Full path of the running executable; "" on failure.
  static oqString GetMainModulePathName();
  // Resolved path of the image that holds this library's code; "" on failure.
  static oqString GetCurrentModulePathName();
  // Always false; out is not touched.
  static bool IsNetworkPath(const oqString& path, oqString& out);
  // Always "".
  static oqString GetAlternatePathName(const oqString& path);

 private:
  oqcPathUtil() = default;
};

}  // namespace cmn
}  // namespace oq
