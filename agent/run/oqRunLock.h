// One update run at a time: an exclusive lock on a file in the agent's folder.
#pragma once

#include "oq/cmn/oqTypes.h"

// Name of the lock file in the agent's folder.
extern const char kRunLockFileName[];

enum oqeRunLock {
  RUN_LOCK_HELD = 0,    // this process holds the lock until it ends or releases it
  RUN_LOCK_BUSY = 1,    // another process holds it
  RUN_LOCK_FAILED = 2,  // the lock file cannot be opened (a link or no regular file there, or no access)
};

// Takes the lock on folder (ending in '/') + kRunLockFileName without waiting. The file is created
// with mode 0600 and never opened through a link; it stays in place after the run.
oqeRunLock oqfAcquireRunLock(const oq::cmn::oqString& folder);
// Lets the lock go, so that a successor this process starts can take it; nothing when not held.
void oqfReleaseRunLock();
