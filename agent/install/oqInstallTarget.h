// How an installed file's new bytes reach the disk: the destination's folder, reached by a walk
// that follows no link another user placed, and the verified temporary copy beside the destination.
#pragma once

#include <unistd.h>

#include <functional>

#include "install/oqFileDigest.h"
#include "install/oqUserSide.h"
#include "oq/cmn/oqTypes.h"
#include "policy/oqUpdatePolicy.h"

// Suffix of the temporary copy beside a destination.
extern const char kNewSuffix[];

// A destination's folder, held open, and the destination's file name in it. Files and folders made
// for the destination go to uid/gid (-1: the agent's own user). Below the console user's home folder
// (inHome) the folder was opened, and with asUser every change in it is made, by a child running as
// that user (oqfOnTargetSide).
struct oqsInstallTarget {
  int folder = -1;
  oq::cmn::oqString name;
  oq::cmn::oqInt32 uid = -1;
  oq::cmn::oqInt32 gid = -1;
  bool inHome = false;
  bool asUser = false;
  oqsUserCredentials user;

  oqsInstallTarget() = default;
  oqsInstallTarget(const oqsInstallTarget&) = delete;
  oqsInstallTarget& operator=(const oqsInstallTarget&) = delete;
  ~oqsInstallTarget() {
    if (folder >= 0) ::close(folder);
  }
};

// Opens the folder of an absolute destination through oq::cmn::oqcSafePath (with create, made with
// mode 0755 when missing). Below the console user's home folder the walk, and so the folders made and
// later the file, are that user's (the home folder's owner): a root agent walks there only in a child
// with that user's rights. False for a relative path, "/", a missing folder without create, or a walk
// that meets a link another user could have placed (or, as the user, a folder the user cannot reach).
bool oqfOpenInstallTarget(const oq::cmn::oqString& dest, bool create, oqsInstallTarget& target);

// Runs work on the target's side: in this process, or with asUser in a child as the home's user.
bool oqfOnTargetSide(const oqsInstallTarget& target, const std::function<bool()>& work);

// Removes the entry name from the target's folder (never following it); true when it is gone.
bool oqfRemoveName(const oqsInstallTarget& target, const oq::cmn::oqString& name);

// Puts the content of src under the destination's temporary name (name + kNewSuffix) in the
// target's folder, as a regular file with src's mode masked to 0755, the target's owner, the time of
// the install, and its content flushed to disk; whatever entry was under that name is unlinked
// first, never followed. src is opened without following a link.
//
// With `unchanged` (the identity src had when its bytes were accepted, with nothing written to it
// since) and src still that file with no other link: src itself is moved there by rename (only when
// `moved` is given; without it src stays where it is), or where it is not moved cloned (FICLONE) when
// the file system can share its blocks, so its bytes are not read or copied again; *moved tells
// whether it was moved (see oqfReturnStaged). A target below the home folder of a user the agent acts
// for is never given src by name: the user's child creates the temporary file and hands it over, and
// the bytes are copied from the descriptor of src. Otherwise the bytes are copied into a new file created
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
