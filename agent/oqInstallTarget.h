// How an installed file's new bytes reach the disk: the destination's folder, reached by a walk
// that follows no link another user placed, and the verified temporary copy beside the destination.
#pragma once

#include <unistd.h>

#include "oq/cmn/oqTypes.h"
#include "oqUpdatePolicy.h"

// Suffix of the temporary copy beside a destination.
extern const char kNewSuffix[];

// A destination's folder, held open, and the destination's file name in it. Files and folders made
// for the destination go to uid/gid (-1: the agent's own user).
struct oqsInstallTarget {
  int folder = -1;
  oq::cmn::oqString name;
  oq::cmn::oqInt32 uid = -1;
  oq::cmn::oqInt32 gid = -1;

  oqsInstallTarget() = default;
  oqsInstallTarget(const oqsInstallTarget&) = delete;
  oqsInstallTarget& operator=(const oqsInstallTarget&) = delete;
  ~oqsInstallTarget() {
    if (folder >= 0) ::close(folder);
  }
};

// Opens the folder of an absolute destination through oq::cmn::oqcSafePath (with create, made with
// mode 0755 when missing). Below the console user's home folder the folders made, and later the
// file, belong to that user (the home folder's owner). False for a relative path, "/", a missing
// folder without create, or a walk that meets a link another user could have placed.
bool oqfOpenInstallTarget(const oq::cmn::oqString& dest, bool create, oqsInstallTarget& target);

// Copies src into a new file under the destination's temporary name (name + kNewSuffix) in the
// target's folder: src is opened without following a link, the copy is created exclusively and
// never through a link (whatever entry was under that name is unlinked first, never followed),
// gets src's mode masked to 0755 and the target's owner, and is flushed to disk. With `verified`,
// the bytes are hashed as they are copied and must be the ones accepted before (the entry's size,
// and its digest of the whole file or without its last 128 bytes): a file swapped or changed since
// then is refused. The temporary name, or "" with nothing left behind.
oq::cmn::oqString oqfStageVerified(const oqsInstallTarget& target, const oq::cmn::oqString& src,
                                   const oqsUpdateFile* verified);
