// tvginst: one update run of the product it lies in, then exit with status 0 whatever happened.
// The outcome shows in the installed files and in the sealed error log beside the program.
#include <unistd.h>

#include <cstdio>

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
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqString;

namespace {

// The checks and the run, once the module is bound; the caller releases the binding.
void RunBound(oqcCryptoModule* module, const oqString& agentPath, const oqString& codecPath) {
  // One run at a time: a second one leaves everything to the run in progress.
  switch (oqfAcquireRunLock(oqcPathUtil::GetDirectoryName(agentPath))) {
    case RUN_LOCK_HELD:
      break;
    case RUN_LOCK_BUSY:
      oqfWriteErrorLog("[Run][another run in progress]");
      return;
    default:
      oqfWriteErrorLog("[Run][run lock not available]");
      return;
  }
  {
    // Under the lock and before anything reads the product's files: a run killed while replacing
    // them is finished or undone, so the manifest and the agent are whole again. When that cannot
    // be completed, no run may start: it would overwrite the record of what is still to undo.
    oqString recoveryError;
    if (!oqfRecoverInstall(oqcPathUtil::GetDirectoryName(agentPath), recoveryError)) {
      oqfWriteErrorLog(recoveryError);
      return;
    }
  }
  {
    // The agent and the codec it loads must be the ones the product's manifest vouches for.
    oqcFileSealer sealer(module);
    if (!oqcInstallManifest::CheckIntegrity(agentPath, &sealer)) {
      oqfWriteErrorLog("tvginst check integrity fail");
      return;
    }
    if (!oqcInstallManifest::CheckIntegrity(codecPath, &sealer)) {
      oqfWriteErrorLog("7z.so check integrity fail");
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
    oqfWriteErrorLog("not found policy file");
    return;
  }
  if (engine.Run(policyUrl) != UPDATE_OK) oqfWriteErrorLog(engine.GetLastError());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return oqfHandleArguments(argc, argv);
  const oqString agentPath = oqcPathUtil::GetMainModulePathName();
  const oqString folder = oqcPathUtil::GetDirectoryName(agentPath);
  const oqString modulePath = oqcStringUtil::Format("%s/%s", folder.c_str(), kCryptoModuleFileName);
  const oqString codecPath = oqcStringUtil::Format("%s/7z.so", folder.c_str());

  // The manifest gate's digests of the agent and the codec are read while the module binds and runs
  // its self-tests; the gate takes them only for files that have not changed since.
  oqfPrefetchFileHashes({agentPath, codecPath});
  oqcCryptoModule* module = oqfGetCryptoModule(modulePath);
  if (module == nullptr) {
    // Without the module nothing can be sealed, so the console is the only place to say so.
    std::puts("crypto module load fail");
    return 0;
  }
  RunBound(module, agentPath, codecPath);
  oqfReleaseRunLock();
  oqfReleaseCryptoModule();
  return 0;
}
