// Script lines: built-in "$keyword$ argument" commands and background shell command lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "install/oqUserSide.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcProcUtil.h"
#include "oq/cmn/oqcSafePath.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqRunLock.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcProcUtil;
using oq::cmn::oqcSafePath;
using oq::cmn::oqcStringList;
using oq::cmn::oqcStringUtil;

namespace {

constexpr oqInt32 kSigKill = 9;

// One shell word that the shell passes on unchanged, whatever characters text holds.
oqString ShellWord(const oqString& text) {
  oqString word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

void KillSelf() {
  oqcProcUtil procUtil;
  procUtil.KillProcess(static_cast<oqInt32>(::getpid()), kSigKill);
  ::_exit(0);  // not reached: SIGKILL cannot be caught
}

void WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Runs command through the system shell in a child process that ends itself with SIGKILL, so
// nothing of this process (buffers, handlers, destructors) runs there; waits for the child. A
// command ending in " &" returns as soon as the shell has started it. Without a child the agent
// cannot go on: the process ends.
void RunInKilledChild(const oqString& command) {
  const pid_t child = ::fork();
  if (child < 0) ::_exit(0);
  if (child == 0) {
    const int ignored = std::system(command.c_str());
    (void)ignored;
    KillSelf();
  }
  WaitFor(child);
}

bool VouchedByManifest(oqcCryptoModule* module, const oqString& path) {
  oqcFileSealer sealer(module);
  oqString version;
  return oqcInstallManifest::GetFileVersion(path, &sealer, version, "");
}

void RunShellLine(const oqString& line) { RunInKilledChild(oqcStringUtil::Format("%s &", line.c_str())); }

// The argument with its leading "$token$" expanded, as the path facility maps it, and nothing else
// resolved: no link is followed to find what to delete.
oqString ExpandToken(const oqString& argument) {
  if (argument.empty() || argument[0] != '$') return argument;
  const std::size_t end = argument.find('$', 1);
  if (end == oqString::npos) return argument;
  const oqString token = argument.substr(0, end + 1);
  return oqcStringUtil::Replace(argument, token, oqcPathUtil::GetMaskPath(token));
}

// DeleteFolder's work on the normalised path.
void DeleteFolderHere(const oqString& path) {
  const int parent = oqcSafePath::OpenFolder(oqcPathUtil::GetDirectoryName(path), false, 0, -1, -1);
  if (parent < 0) return;
  const oqString name = oqcPathUtil::GetFileName(path, true);
  struct stat entry {};
  struct stat target {};
  const bool present = ::fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
  const bool folder = present && (S_ISDIR(entry.st_mode) ||
                                  (S_ISLNK(entry.st_mode) && ::fstatat(parent, name.c_str(), &target, 0) == 0 &&
                                   S_ISDIR(target.st_mode)));
  if (folder) oqcSafePath::Remove(parent, name);
  ::close(parent);
}

// Removes the folder at the argument with its content, following no link another user placed on
// the way (oqcSafePath): a link at the path itself is removed, never what it points to. An empty,
// relative or root path after expansion is refused, as is anything that is neither a folder nor a
// link to one. Below the console user's home all of it is done by a child with that user's rights.
void DeleteFolder(const oqString& argument) {
  oqString path;
  if (!oqcSafePath::Normalise(ExpandToken(argument), path) || path == "/") return;
  oqsUserCredentials user;
  bool switchTo = false;
  oqfIsInConsoleHome(path, user, switchTo);
  if (switchTo) {
    oqfRunAsUser(user, [&] {
      DeleteFolderHere(path);
      return true;
    });
    return;
  }
  DeleteFolderHere(path);
}

// A line naming "$loghome$" when there is no console user to resolve it is not run: its paths
// would fall back to the bare ones below "/".
bool UsesUnresolvedLogHome(const oqString& line) {
  static const char kToken[] = "$loghome$";
  if (oqcStringUtil::ToLower(line).find(kToken) == oqString::npos) return false;
  return oqcPathUtil::GetMaskPath(kToken).empty();
}

void ReloadDaemon(const oqString& argument) {
  oqcStringList items;
  items.SetText(argument, " ");
  const oqString process = ShellWord(items.GetString(0));
  const oqString plist = ShellWord(items.GetString(1));
  const oqString command = oqcStringUtil::Format("launchctl unload %s\nkillall %s\nlaunchctl load -w %s",
                                                 plist.c_str(), process.c_str(), plist.c_str());
  const pid_t child = ::fork();
  if (child < 0) ::_exit(0);
  if (child == 0) {
    if (::setsid() < 0) ::_exit(0);
    const int ignored = std::system(command.c_str());
    (void)ignored;
    ::_exit(0);
  }
  WaitFor(child);
}

void VerifyExec(oqcCryptoModule* module, const oqString& executable) {
  oqcProcUtil procUtil;
  const oqInt32 count = procUtil.QueryProcessIdFromName(oqcPathUtil::GetFileName(executable));
  bool verifiedRuns = false;
  int vouched = -1;  // not asked yet
  for (oqInt32 index = 0; index < count; ++index) {
    oqInt32 pid = 0;
    if (!procUtil.GetIdFromProcesses(index, pid)) continue;
    if (procUtil.GetProcessPath(pid) != executable) continue;
    if (vouched < 0) vouched = VouchedByManifest(module, executable) ? 1 : 0;
    if (vouched == 1) {
      verifiedRuns = true;
    } else {
      procUtil.KillProcess(pid, kSigKill);
    }
  }
  if (verifiedRuns) return;
  if (vouched < 0) vouched = VouchedByManifest(module, executable) ? 1 : 0;
  if (vouched == 1) RunInKilledChild(ShellWord(executable) + " &");
}

void RestartAgent(const oqString& agentPath) {
  oqcProcUtil procUtil;
  oqcStringList arguments;
  procUtil.GetProcessArgments(static_cast<oqInt32>(::getpid()), arguments);
  oqString command = ShellWord(agentPath);
  for (oqInt32 index = 1; index < arguments.GetCount(); ++index) command += " " + ShellWord(arguments.GetString(index));
  command += " &";
  // The successor's run must find the lock free; this process does nothing more.
  oqfReleaseRunLock();
  RunInKilledChild(command);
  KillSelf();
}

}  // namespace

void oqcUpdateEngine::RunScripts(const std::vector<oqString>& lines) {
  for (const oqString& line : lines) {
    if (UsesUnresolvedLogHome(line)) continue;
    const std::size_t second = line.empty() || line[0] != '$' ? oqString::npos : line.find('$', 1);
    if (second == oqString::npos) {
      RunShellLine(line);
      continue;
    }
    const oqString keyword = line.substr(0, second + 1);
    const oqString argument = oqcStringUtil::Trim(line.substr(second + 1), " ");
    if (oqcStringUtil::CompareNoCase(keyword, "$killall$") == 0) {
      oqcProcUtil procUtil;
      procUtil.KillAllProcess(argument, kSigKill);
    } else if (oqcStringUtil::CompareNoCase(keyword, "$del$") == 0) {
      DeleteFolder(argument);
    } else if (oqcStringUtil::CompareNoCase(keyword, "$updaterestart$") == 0) {
      // A deliberate restart commits what the service has installed so far: the new agent's start-up
      // finishes the commit (drops the backups) instead of taking the restart for a crash and rolling
      // back, which would install the same files and restart again without end. When the commit
      // cannot be recorded the journal still reads "install" and the service is rolled back.
      if (!journal.entries.empty() && FlushPlaced()) oqfRecordCommit(journal);
      RestartAgent(agentPath);
    } else if (oqcStringUtil::CompareNoCase(keyword, "$verifyexec$") == 0) {
      VerifyExec(module, argument);
    } else if (oqcStringUtil::CompareNoCase(keyword, "$reload_daemon$") == 0) {
      ReloadDaemon(argument);
    }
  }
}
