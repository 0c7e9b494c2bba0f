// Enumeration of the entries of one directory that match a shell wildcard pattern.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcFileFindImpl;

// Entries come in the system's directory order, "." and ".." included; their status is
// read with links followed. Used by one thread at a time; destruction closes the search.
class oqcFileFind {
 public:
  oqcFileFind();
  virtual ~oqcFileFind();
  oqcFileFind(const oqcFileFind&) = delete;
  oqcFileFind& operator=(const oqcFileFind&) = delete;

  // Sets the fnmatch pattern for entry names; "*.*" (any case) means "*".
  void SetFilter(const oqString& pattern);
  // Starts a search of a directory with the current filter, or of "folder/pattern" with
  // that pattern. True at the first matching entry; false when the folder cannot be
  // opened, an entry's status cannot be read, or nothing matches (the search is closed).
  bool FindFirst(const oqString& path);
  // Moves to the next matching entry, skipping entries whose status cannot be read.
  // False (and closed) when none is left or no search is open.
  bool FindNext();
  // Ends the search; the filter becomes "*" again.
  void Close();

  oqString GetFileName();
  // The resolved folder, then the entry's name; "" when there is no entry.
  oqString GetPathName();
  // The resolved folder being enumerated, ending in '/'; "" when closed.
  oqString GetRootDir();
  oqString GetAlternateFileName();
  // st_size of the entry; 0 when no search is open.
  oqInt64 GetSize();
  bool IsDirectory();
  bool IsNormal();
  bool IsDevice();
  // Permission bits exactly 0444.
  bool IsReadOnly();
  // "." or "..".
  bool IsDots();
  // A name starting with '.' that is not "." or ".." and does not start with "..".
  bool IsHidden();
  bool IsSystem();
  bool IsReParsePoint();

 private:
  oqcFileFindImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
