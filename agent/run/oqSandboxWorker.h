// The sandboxed worker: every byte that has not been verified yet is fetched and unpacked by a process
// that is not the agent. The agent starts its worker host once, on the first job: its own program
// started again ("tvginst --sandbox-worker serve"), by fork and exec from an open descriptor of the
// running program. Before exec the host takes an unprivileged user and group (when the agent is
// root), no supplementary groups, no_new_privs and resource limits (address space, open files, no
// core); the first thing it does after exec is to install its seccomp filter and make itself
// undumpable. For each job the host forks a process of its own, which takes the job's file size and
// CPU time limits, adds a stricter filter (no process, no signal but to itself, no limit raised) and
// only then looks at the job's input; the host never does. A job works in a private folder the agent
// made for it and may write only there. The agent waits for the job under a deadline, kills it past
// that (through a pidfd the host handed over), and only once the host says it has reaped the job's
// process takes the folder's regular files over (owned by the agent, modes masked, nothing else kept)
// and verifies them as it always did: a crash, a hang or a bomb in a job fails only the transfer or
// the unpacking at hand, and the next job starts in a fresh process (a fresh host when the last one
// ended).
//
// Protocol (docs/architecture.md): a SOCK_SEQPACKET pair, the host's end its descriptor 0. The agent
// sends "<file size limit>\0<job words>\0..." with four descriptors (the input: the archive, or a
// file:// source the agent opened; the status pipe; the codec library, or a delta's base; the job's
// folder); the host answers "started" with a pidfd of the job's process (or "failed"), then
// "ended <wait status>". In the job's process standard input is the input, standard output the status
// pipe, descriptor 3 the codec or base, the current folder the job's. It writes
//   "tvg-worker 1 <result> <transfer code> <HTTP status> <capped size>\n"
// and exits 0; results are fetched into "fetched", unpacked into "out/", rebuilt from a delta (against
// the base on descriptor 3) into "rebuilt" (or, when it cannot be, why into "reason": one short line).
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

// What a worker is asked to do.
struct oqsWorkerJob {
  enum Kind { FETCH = 0, UNPACK = 1, UNPACK_DOCUMENT = 2, APPLY_DELTA = 3 };
  Kind kind = FETCH;
  // FETCH: the URL (HTTP(S)); a file:// source instead comes as inputFd, opened by the agent.
  oq::cmn::oqString url;
  int inputFd = -1;             // FETCH from a local file, the archive to unpack, or the verified delta
  int codecFd = -1;             // UNPACK*: the codec library; APPLY_DELTA: the base, read only
  oq::cmn::oqUInt64 maxBytes = 0;  // what may arrive, or be unpacked
  oq::cmn::oqUInt32 maxItems = 0;  // UNPACK*: items that may be written
  oq::cmn::oqUInt64 memoryLimit = 0;  // APPLY_DELTA: bytes the decoder may take
  oq::cmn::oqString documentName;  // UNPACK_DOCUMENT: the one document (and its ".sig") the archive may hold
  oq::cmn::oqUInt32 connectTimeoutMs = 0;
  oq::cmn::oqUInt32 lowSpeedLimit = 0;
  oq::cmn::oqUInt32 lowSpeedTime = 0;
  oq::cmn::oqUInt32 requestMethod = 0;  // oqeRequestMethod
  bool useTls = false;
  oq::cmn::oqUInt32 timeoutMs = 0;  // the whole job, transfer included; the worker is killed past it
};

// How it went.
struct oqsWorkerOutcome {
  bool reported = false;        // the worker wrote its status line and exited 0
  int signal = 0;               // the signal that ended it, or 0
  int exitCode = 0;             // its exit status when it exited without reporting
  bool deadlinePassed = false;  // killed at the deadline
  bool notStarted = false;      // no folder, pipe or process could be made
  // From the status line.
  oq::cmn::oqUInt32 result = 1;  // 0: the output is complete
  oq::cmn::oqInt32 transferCode = 0;
  oq::cmn::oqUInt32 httpStatus = 0;
  oq::cmn::oqUInt64 cappedSize = 0;
  // Regular files the worker left in its folder, relative to it, now owned by the agent.
  std::vector<oq::cmn::oqString> files;

  // "" for a worker that reported; otherwise what ended it: "[Worker][fetch][signal 11]",
  // "[Worker][unpack][deadline of 30 s passed]", "[Worker][fetch][exit 3]", "[Worker][fetch][not started]".
  oq::cmn::oqString Failure(const oqsWorkerJob& job) const;
};

// Runs job in a new private folder inside parentFolder (an existing folder of this process's user,
// writable by no one else); on return folder names it, its content taken over. The caller removes it
// (oqfRemoveWorkerFolder). False when the worker did not report (outcome says why).
bool oqfRunWorker(const oqsWorkerJob& job, const oq::cmn::oqString& workerProgram,
                  const oq::cmn::oqString& parentFolder, oqsWorkerOutcome& outcome, oq::cmn::oqString& folder);
// Takes a worker's folder over (the worker has ended): it and its folders become this process's user's
// with mode 0700, its regular files of a single link this user's with their modes masked to 0755
// (listed in files, relative to folder); anything else (links, devices, FIFOs, files with a second
// link) is removed. Nothing is followed.
void oqfTakeOverWorkerFolder(const oq::cmn::oqString& folder, std::vector<oq::cmn::oqString>& files);
// Removes a worker's folder and everything in it, following no link.
void oqfRemoveWorkerFolder(const oq::cmn::oqString& folder);

// The worker side: "tvginst --sandbox-worker serve" (or "serve-plain": without preparing the codec)
// hands its remaining arguments here; it serves jobs until the agent closes its end. The exit status
// when it cannot start.
int oqfSandboxWorkerMain(int argc, char** argv);
