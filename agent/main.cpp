// tvginst: one update run of the product it lies in, then exit with status 0 whatever happened.
// The outcome shows in the installed files, in the run status beside the program (tvginst --status),
// in one summary line on standard error and, for a failure, in the sealed error log.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "install/oqFileDigest.h"
#include "install/oqcInstallJournal.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "module/oqcCryptoModule.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqAgentCommandLine.h"
#include "policy/oqPolicyLocation.h"
#include "run/oqRunLock.h"
#include "run/oqRunStatus.h"
#include "run/oqSandboxWorker.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt64;
using oq::cmn::oqString;

namespace {

oqInt64 NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one run did, for its status record.
struct RunOutcome {
  bool skipped = false;  // another run holds the lock: this one did nothing and records nothing
  bool ok = false;
  oqString error;
  std::vector<oqString> documents;
  std::vector<oqString> changed;

  void Fail(const oqString& text) {
    oqfWriteErrorLog(text);
    ok = false;
    error = text;
  }
};

// The documents the engine accepted in this run, as the state file lists them ("policy 7", ...).
std::vector<oqString> AcceptedDocuments(const oqcUpdateState& accepted) {
  std::vector<oqString> documents;
  const oqString text = accepted.ToText();
  size_t start = text.find('\n');  // after the header
  while (start != oqString::npos && start + 1 < text.size()) {
    const size_t end = text.find('\n', start + 1);
    documents.push_back(text.substr(start + 1, end - start - 1));
    start = end;
  }
  return documents;
}

// The checks and the run, once the module is bound; the caller releases the binding.
void RunBound(oqcCryptoModule* module, const oqString& agentPath, const oqString& codecPath, RunOutcome& outcome) {
  // One run at a time: a second one leaves everything to the run in progress.
  switch (oqfAcquireRunLock(oqcPathUtil::GetDirectoryName(agentPath))) {
    case RUN_LOCK_HELD:
      break;
    case RUN_LOCK_BUSY:
      oqfWriteErrorLog("[Run][another run in progress]");
      outcome.skipped = true;
      return;
    default:
      outcome.Fail("[Run][run lock not available]");
      return;
  }
  {
    // Under the lock and before anything reads the product's files: a run killed while replacing
    // them is finished or undone, so the manifest and the agent are whole again. When that cannot
    // be completed, no run may start: it would overwrite the record of what is still to undo.
    oqString recoveryError;
    if (!oqfRecoverInstall(oqcPathUtil::GetDirectoryName(agentPath), recoveryError)) {
      outcome.Fail(recoveryError);
      return;
    }
    // Entries below the console user's home given up: said in the log, the run goes on.
    if (!recoveryError.empty()) oqfWriteErrorLog(recoveryError);
  }
  {
    // The agent and the codec it loads must be the ones the product's manifest vouches for.
    oqcFileSealer sealer(module);
    if (!oqcInstallManifest::CheckIntegrity(agentPath, &sealer)) {
      outcome.Fail("tvginst check integrity fail");
      return;
    }
    if (!oqcInstallManifest::CheckIntegrity(codecPath, &sealer)) {
      outcome.Fail("7z.so check integrity fail");
      return;
    }
  }

  // The path the agent was started from: once the start-up has given the agent file back its old
  // content, the running executable's own path names a file that is gone, and "$updaterestart$"
  // must start the product's agent.
  oqcUpdateEngine engine;
  if (!engine.Init(module, true, "./7z.so", agentPath)) {
    // The error log beside the agent is usually just as unwritable: say it where it can be seen.
    std::fprintf(stderr, "tvginst: cannot create the work folder %s (%s)\n", engine.workFolder.c_str(),
                 access(oqcPathUtil::GetDirectoryName(agentPath).c_str(), W_OK) == 0 ? "see its parent folders"
                                                                                   : "the product folder is not writable");
  }
  const oqString policyUrl = oqfFindPolicyArchive();
  if (policyUrl.empty()) {
    outcome.Fail("not found policy file");
    return;
  }
  const bool completed = engine.Run(policyUrl) == UPDATE_OK;
  outcome.documents = AcceptedDocuments(engine.accepted);
  outcome.changed = engine.changedFiles;
  if (completed) {
    outcome.ok = true;
    // The run completed; what the console user's home kept from being installed is still said.
    oqString skipped;
    for (const oqString& message : engine.skippedInHome) skipped += (skipped.empty() ? "" : "\n") + message;
    if (!skipped.empty()) oqfWriteErrorLog(skipped);
  } else {
    outcome.Fail(engine.GetLastError());
  }
}

// Records the outcome beside the agent and says it in one line on standard error (the journal
// under systemd). A skipped run records nothing: the run in progress records its own.
void Report(const oqString& folder, const RunOutcome& outcome, oqInt64 startedMs) {
  if (outcome.skipped) {
    std::fputs("tvginst: run skipped: another run in progress\n", stderr);
    return;
  }
  oqsRunStatus status;
  status.startedMs = startedMs;
  const oqInt64 now = NowMs();
  status.durationMs = now > startedMs ? static_cast<oq::cmn::oqUInt64>(now - startedMs) : 0;
  status.ok = outcome.ok;
  status.error = outcome.error;
  status.documents = outcome.documents;
  status.changed = outcome.changed;
  std::fprintf(stderr, "tvginst: %s\n", oqfRunStatusSummary(status).c_str());
  if (!oqfWriteRunStatus(folder, status)) {
    std::fprintf(stderr, "tvginst: cannot write the run status %s\n", oqfRunStatusPath(folder).c_str());
  }
}

// One run without arguments.
void RunOnce() {
  const oqInt64 startedMs = NowMs();
  const oqString agentPath = oqcPathUtil::GetMainModulePathName();
  const oqString folder = oqcPathUtil::GetDirectoryName(agentPath);
  const oqString modulePath = oqcStringUtil::Format("%s/%s", folder.c_str(), kCryptoModuleFileName);
  const oqString codecPath = oqcStringUtil::Format("%s/7z.so", folder.c_str());

  // The manifest gate's digests of the agent and the codec are read while the module binds and runs
  // its self-tests; the gate takes them only for files that have not changed since.
  oqfPrefetchFileHashes({agentPath, codecPath});
  RunOutcome outcome;
  oqcCryptoModule* module = oqfGetCryptoModule(modulePath);
  if (module == nullptr) {
    // Without the module nothing can be sealed, so the console is the only place to say so.
    std::puts("crypto module load fail");
    std::fflush(stdout);
    outcome.error = "crypto module load fail";
    Report(folder, outcome, startedMs);
    return;
  }
  RunBound(module, agentPath, codecPath, outcome);
  // The record is written under the lock, so that it is this run's and no later run's.
  Report(folder, outcome, startedMs);
  oqfReleaseRunLock();
  oqfReleaseCryptoModule();
}

oqString ReadText(const oqString& path) {
  oqString text;
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return text;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

// --exit-status: the run in a child, this process waiting as the reaper of everything it leaves
// (a run "$updaterestart$" starts after killing its predecessor, the programs script lines start in
// the background), then the outcome the last of those runs recorded as the exit status. A run that
// ended without recording one (killed: out of memory, by an administrator) is recorded as failed.
int RunWithExitStatus() {
  const oqInt64 startedMs = NowMs();
  const oqString agentPath = oqcPathUtil::GetMainModulePathName();
  const oqString folder = oqcPathUtil::GetDirectoryName(agentPath);
  const oqString statusPath = oqfRunStatusPath(folder);
  const oqString before = ReadText(statusPath);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    std::fprintf(stderr, "tvginst: cannot wait for the programs the run starts (prctl: %s)\n", std::strerror(errno));
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl(agentPath.c_str(), agentPath.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) {
    std::fprintf(stderr, "tvginst: cannot start the run (fork: %s)\n", std::strerror(errno));
    return 1;
  }
  int childStatus = 0;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: every process the run left has ended
    }
    if (ended == child) childStatus = status;
  }
  oqsRunStatus status;
  if (ReadText(statusPath) != before && oqfReadRunStatus(statusPath, status) == RUN_STATUS_READ) {
    return status.ok ? 0 : 1;
  }
  // Nothing recorded. Another run holding the lock now is why this one did nothing.
  if (oqfAcquireRunLock(folder) == RUN_LOCK_BUSY) return 0;
  RunOutcome outcome;
  outcome.error = WIFSIGNALED(childStatus)
                      ? oqcStringUtil::Format("[Run][ended by signal %d before recording its outcome]", WTERMSIG(childStatus))
                      : oqcStringUtil::Format("[Run][ended with status %d before recording its outcome]",
                                              WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1);
  Report(folder, outcome, startedMs);
  oqfReleaseRunLock();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The sandboxed worker the run starts to fetch and unpack (run/oqSandboxWorker.h): it touches
  // nothing of the product and only works in the folder it is started in.
  if (argc > 1 && std::strcmp(argv[1], "--sandbox-worker") == 0) return oqfSandboxWorkerMain(argc - 2, argv + 2);
  if (argc > 1) {
    bool json = false;
    int status = 0;
    switch (oqfParseArguments(argc, argv, json, status)) {
      case AGENT_EXIT:
        return status;
      case AGENT_STATUS:
        return oqfPrintRunStatus(oqcPathUtil::GetDirectoryName(oqcPathUtil::GetMainModulePathName()).c_str(), json);
      case AGENT_EXIT_STATUS:
        return RunWithExitStatus();
      case AGENT_RUN:
        break;
    }
  }
  RunOnce();
  return 0;
}
