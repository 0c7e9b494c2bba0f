// Operations on whole files.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcBinary;
class oqcStringList;

// Bits of SetReadOnly's flags: which permission classes besides the owner's are set.
enum oqeUsrFlag {
  USRFLAG_GROUP = 2,
  USRFLAG_OTHERS = 4,
};

// Results of VersionCompare.
enum oqeVersionCompare {
  VERSION_EQUAL = 0,
  VERSION_FIRST_GREATER = 1,
  VERSION_SECOND_GREATER = 2,
  VERSION_FIRST_EMPTY = 3,
  VERSION_BAD_FORMAT = 4,
};

// Static operations only. Files are regular files reached with links followed.
class oqcFileUtil {
 public:
  // True for an existing regular file (links followed).
  static bool IsExists(const oqString& path);
  // False for ""; true with nothing done when no regular file is there; else unlink's success.
  static bool Delete(const oqString& path);
  // Copies a regular file, creating the target's folder; the target gets the source's
  // permission bits without set-user-ID, set-group-ID or sticky bit. False when the target exists and overwrite is false, and on any read,
  // write or permission failure (a failed copy may leave a partial target behind).
  static bool Copy(const oqString& source, const oqString& target, bool overwrite);
  // Renames a regular file, creating the target's folder. No copy across file systems.
  static bool Move(const oqString& source, const oqString& target, bool overwrite);
  // Appends every line of a text file ('\n' dropped) to list. A file ending in '\n' adds a
  // final empty line, an empty file one empty line. False when the file cannot be opened or
  // a read fails before its end (lines read until then stay in list).
  static bool ReadLine(const oqString& path, oqcStringList& list);
  // Compares dotted (or comma-separated) versions: an oqeVersionCompare value.
  static oqUInt32 VersionCompare(const oqString& first, const oqString& second);
  // Hides (leading '.') or shows a file by renaming it in its folder.
  static bool SetHidden(const oqString& path, bool hidden);
  // chmod to read-only (0400) or read-write (0600) for the owner, copied to the group and
  // the others as flags (oqeUsrFlag bits) ask.
  static bool SetReadOnly(const oqString& path, bool readOnly, oqUInt32 flags);
  // Fills binary with the whole file, read with one call. False for an empty or unreadable file,
  // one larger than a buffer can hold, or a short read.
  static bool GetBinary(const oqString& path, oqcBinary& binary);
  // Writes binary's bytes as the whole file (created or truncated) with one call, creating the
  // parent folder when missing. True when every byte was written.
  static bool SetBinary(const oqString& path, const oqcBinary& binary);

 private:
  oqcFileUtil() = default;
};

}  // namespace cmn
}  // namespace oq
