// How an installed file's new bytes reach the disk: the destination's folder, reached by a walk
// that follows no link another user placed, and the verified temporary copy beside the destination.
#pragma once

#include <unistd.h>

#include "install/oqFileDigest.h"
#include "oq/cmn/oqTypes.h"
#include "policy/oqUpdatePolicy.h"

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

// Puts the content of src under the destination's temporary name (name + kNewSuffix) in the
// target's folder, as a regular file with src's mode masked to 0755, the target's owner, the time of
// the install, and its content flushed to disk; whatever entry was under that name is unlinked
// first, never followed. src is opened without following a link.
//
// With `unchanged` (the identity src had when its bytes were accepted, with nothing written to it
// since) and src still that file with no other link: src itself is moved there by rename (only when
// `moved` is given; without it src stays where it is), or where it is not moved cloned (FICLONE) when
// the file system can share its blocks, so its bytes are not read or copied again; *moved tells
// whether it was moved (see oqfReturnStaged). Otherwise the bytes are copied into a new file created
// exclusively and never through a link, and with `verified` hashed as they are copied and required
// to be the ones accepted before (the entry's size, and its digest of the whole file or without its
// last 128 bytes): a file swapped or changed since then is refused. The temporary name, or "" with
// nothing left behind (and src where it was). With flush false the content is not flushed: the caller
// flushes it (oqfFlushStaged) before the temporary name can become the destination.
oq::cmn::oqString oqfStageVerified(const oqsInstallTarget& target, const oq::cmn::oqString& src,
                                   const oqsUpdateFile* verified, const oqsFileIdentity* unchanged = nullptr,
                                   bool* moved = nullptr, bool flush = true);

// Flushes the content of the regular file staged under the temporary name (no link followed). False
// when it is no such file or the flush failed.
bool oqfFlushStaged(const oqsInstallTarget& target, const oq::cmn::oqString& temporary);

// Undoes a stage that moved src: the file under the temporary name goes back to src, or, when it
// cannot, is removed.
void oqfReturnStaged(const oqsInstallTarget& target, const oq::cmn::oqString& temporary,
                     const oq::cmn::oqString& src);
