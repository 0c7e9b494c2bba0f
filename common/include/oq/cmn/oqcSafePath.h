// Paths walked by a process that writes where other users can write too.
//
// A symbolic link is followed only when it lies in a folder that no other user can change: one
// owned by root or by this process's user and writable by its owner alone. A link anywhere else
// ends the walk with a failure (ELOOP), so nothing here reads, writes, creates or removes through
// a link that another user placed. Descriptors returned belong to the caller, who closes them.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Static operations only.
class oqcSafePath {
 public:
  // The absolute path without empty, "." or ".." segments (".." removes the segment before it,
  // never climbing above "/") and without a trailing '/'; "/" for the root. False (out empty) for
  // an empty or relative path.
  static bool Normalise(const oqString& path, oqString& out);

  // Opens the folder at an absolute path for use with the *at calls; -1 with errno on failure.
  // With create, each missing folder is made with mode (less the umask) and, when uid is not -1,
  // handed to uid and gid (folders that existed keep their owner).
  static int OpenFolder(const oqString& path, bool create, oqUInt32 mode, oqInt32 uid, oqInt32 gid);

  // Creates name in the open folder as a new, empty regular file opened for writing, never through
  // a link and never over anything already there (EEXIST); -1 on failure.
  static int CreateFile(int folder, const oqString& name, oqUInt32 mode);

  // Removes name from the open folder without following any link: a link, file or other entry is
  // unlinked, a folder is emptied depth first and removed. True when nothing is left under name
  // (also when there was nothing); false at the first entry that cannot go.
  static bool Remove(int folder, const oqString& name);

 private:
  oqcSafePath() = default;
};

}  // namespace cmn
}  // namespace oq
