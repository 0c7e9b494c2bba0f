// package: a Debian package of a product folder, installing it at the agent's product folder with a
// systemd service that runs one update and a timer that starts it at randomized times.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "install/oqcInstallJournal.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcPathUtil.h"
#include "run/oqRunLock.h"
#include "trust/oqcUpdateState.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"

namespace fs = std::filesystem;
using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

const char kPackageHelp[] =
    "usage: tvgpub package PRODUCT_FOLDER --version V [--name NAME] [--output FILE.deb]\n"
    "                      [--maintainer \"NAME <MAIL>\"] [--json]\n"
    "Builds a Debian package (with dpkg-deb) that installs the files of PRODUCT_FOLDER at the agent's\n"
    "product folder, " "\"/Applications/Tarvex/Tarvex Guard V1\", and the systemd units tvginst.service (one\n"
    "update run, with hardening that leaves it free to install files) and tvginst.timer (four times a\n"
    "day, randomized by up to an hour, catching up after downtime). The maintainer scripts enable the\n"
    "timer and never run an update while the package is installed or upgraded; removal stops and\n"
    "disables the units, purge also removes what the agent wrote (error log, work folders).\n"
    "PRODUCT_FOLDER must hold tvginst, libtvcf_osx_u.dylib, 7z.so and a manifest tvginfo.oqc that vouches\n"
    "for tvginst and 7z.so (the agent refuses to start otherwise); the agent's runtime files (error log,\n"
    "run lock, install journal, state file, work folders, backups) are left out: an upgrade never resets\n"
    "what the installed agent recorded.\n"
    "  --version V   the package version (Debian syntax, for example 1.2.0-1)\n"
    "  --name NAME   the package name (default tvginst)\n"
    "  --output FILE default NAME_V_ARCH.deb in the current folder\n";

const char kServiceFile[] = "tvginst.service";
const char kTimerFile[] = "tvginst.timer";

// A unit-file value holding a path: quoted, with the characters systemd treats specially escaped.
std::string UnitQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ServiceUnit(const std::string& folder) {
  return "[Unit]\n"
         "Description=tvginst: one update run of the product in " + folder + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" + UnitQuoted(folder + "/tvginst") + "\n"
         "WorkingDirectory=" + folder + "\n"
         "TimeoutStartSec=1h\n"
         "# Script lines run in the background and $updaterestart$ starts a new agent before the old one is\n"
         "# killed: both must outlive the process systemd started.\n"
         "KillMode=process\n"
         "SuccessExitStatus=SIGKILL\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n"
         "UMask=0022\n"
         "# The agent runs as root and installs files wherever its policy says, including the console\n"
         "# user's home: the file system stays writable. What it never needs is taken away.\n"
         "PrivateTmp=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "RestrictNamespaces=yes\n"
         "LockPersonality=yes\n"
         "SystemCallArchitectures=native\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
}

std::string TimerUnit() {
  return "[Unit]\n"
         "Description=tvginst: update runs four times a day\n"
         "\n"
         "[Timer]\n"
         "OnCalendar=*-*-* 00,06,12,18:00:00\n"
         "RandomizedDelaySec=1h\n"
         "Persistent=true\n"
         "AccuracySec=1min\n"
         "\n"
         "[Install]\n"
         "WantedBy=timers.target\n";
}

// Maintainer scripts. None starts tvginst.service: the first run comes from the timer.
std::string Postinst() {
  return "#!/bin/sh\n"
         "set -e\n"
         "# Enables the timer; never runs an update while the package is being installed.\n"
         "if [ \"$1\" = configure ]; then\n"
         "  if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi\n"
         "  if command -v systemctl >/dev/null 2>&1; then systemctl enable tvginst.timer >/dev/null 2>&1 || true; fi\n"
         "  if [ -d /run/systemd/system ]; then systemctl start tvginst.timer || true; fi\n"
         "fi\n"
         "exit 0\n";
}

std::string Prerm() {
  return "#!/bin/sh\n"
         "set -e\n"
         "if [ \"$1\" = remove ] || [ \"$1\" = deconfigure ]; then\n"
         "  if [ -d /run/systemd/system ]; then systemctl stop tvginst.timer tvginst.service || true; fi\n"
         "  if command -v systemctl >/dev/null 2>&1; then systemctl disable tvginst.timer >/dev/null 2>&1 || true; fi\n"
         "fi\n"
         "exit 0\n";
}

std::string Postrm(const std::string& folder) {
  const std::string quoted = "'" + folder + "'";
  return "#!/bin/sh\n"
         "set -e\n"
         "if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi\n"
         "if [ \"$1\" = purge ]; then\n"
         "  # What the agent wrote beside itself: its error log, run lock, work folders and policy archive.\n"
         "  rm -rf " + quoted + "/tvgerr.oqt " + quoted + "/tvginst.lock " + quoted + "/tvginst.jnl " + quoted +
         "/tvgstate.oqc " + quoted + "/update " + quoted + "/update0[1-9] " + quoted + "/tvginst.oqc.7z " + quoted +
         "/tvginst.oqc.7z.sig\n"
         "  rmdir --ignore-fail-on-non-empty -p " + quoted + " 2>/dev/null || true\n"
         "  rm -f /var/lib/systemd/timers/stamp-tvginst.timer\n"
         "fi\n"
         "exit 0\n";
}

bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(path), error)) return false;
  FILE* stream = std::fopen(path.c_str(), "w");
  if (stream == nullptr || std::fputs(text.c_str(), stream) < 0 || std::fclose(stream) != 0 ||
      chmod(path.c_str(), mode) != 0) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

// Runs a program with its arguments; its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& arguments, std::string& output) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    close(pipeFds[1]);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool IsDebianVersion(const std::string& version) {
  if (version.empty() || version[0] < '0' || version[0] > '9') return false;
  return version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+~-:") ==
         std::string::npos;
}

bool IsPackageName(const std::string& name) {
  return name.size() >= 2 && name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.+-") == std::string::npos &&
         std::isalnum(static_cast<unsigned char>(name[0]));
}

// The agent's files kept out of a package: they belong to one installation, not to the product.
bool IsRuntimeFile(const std::string& relative, bool topLevel) {
  const std::string name = fs::path(relative).filename().string();
  if (topLevel && (name == kErrorLogFileName || name == kRunLockFileName || name == kJournalFileName ||
                   name == kUpdateStateFileName || name == "update" ||
                   (name.size() == 8 && name.compare(0, 7, "update0") == 0 && name[7] >= '1' && name[7] <= '9'))) {
    return true;
  }
  return (name.size() > 9 && name.compare(name.size() - 9, 9, ".velm.bak") == 0) ||
         name.find(".tvgpub-") != std::string::npos;
}

// Copies the product into root + folder, leaving out runtime files; false with error.
bool CopyProduct(const std::string& product, const std::string& target, std::string& error) {
  std::error_code code;
  fs::create_directories(target, code);
  fs::recursive_directory_iterator it(product, code), end;
  for (; !code && it != end; it.increment(code)) {
    const std::string relative = fs::relative(it->path(), product).string();
    if (IsRuntimeFile(relative, it.depth() == 0)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string destination = target + "/" + relative;
    if (it->is_symlink()) {
      error = it->path().string() + ": symbolic links are not packaged";
      return false;
    }
    if (it->is_directory()) {
      fs::create_directories(destination, code);
      if (!code) fs::permissions(destination, fs::perms(0755), code);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), destination, code);
    }
    if (code) {
      error = destination + ": " + code.message();
      return false;
    }
  }
  if (code) error = product + ": " + code.message();
  return !code;
}

}  // namespace

int RunPackage(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kPackageHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--version", "--name", "--output", "--maintainer"}, {"--json"}, args, error)) {
    return UsageError("package", error);
  }
  if (args.positional.size() != 1) return UsageError("package", "expected PRODUCT_FOLDER");
  const std::string version = args.Value("--version");
  if (!IsDebianVersion(version)) return UsageError("package", "--version " + version + ": expected a version like 1.2.0-1");
  const std::string name = args.Value("--name", "tvginst");
  if (!IsPackageName(name)) return UsageError("package", "--name " + name + ": lower-case letters, digits, '.', '+', '-'");
  const std::string product = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[0]));
  if (!IsDirectory(product)) return Fail(args.positional[0] + ": no such folder");
  for (const char* file : {"tvginst", "libtvcf_osx_u.dylib", "7z.so", kManifestFileName}) {
    if (!IsRegularFile(product + "/" + file)) return Fail(product + ": holds no " + file);
  }
  {
    // The agent refuses to start unless its manifest vouches for it and for the codec library.
    std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
    if (!sealer) return Fail(error);
    for (const char* file : {"tvginst", "7z.so"}) {
      if (!oqcInstallManifest::CheckIntegrity(product + "/" + file, sealer.get())) {
        return Fail(product + "/" + kManifestFileName + " does not vouch for " + file +
                    ": the installed agent would refuse to start (tvgpub manifest " + product + ")");
      }
    }
  }
  std::string architecture;
  if (RunProgram({"dpkg", "--print-architecture"}, architecture) != 0) return Fail("dpkg --print-architecture failed");
  while (!architecture.empty() && (architecture.back() == '\n' || architecture.back() == ' ')) architecture.pop_back();
  const std::string output =
      AbsolutePath(args.Value("--output", name + "_" + version + "_" + architecture + ".deb"));
  const std::string folder = oqcPathUtil::GetDirectoryName(kDefaultManifestPath);
  const std::string installed = oqcPathUtil::RemoveSeparator(folder);

  TempFolder temp;
  if (temp.path().empty()) return Fail("cannot create a temporary folder");
  const std::string root = temp.path() + "/root";
  if (!CopyProduct(product, root + installed, error)) return Fail(error);
  std::error_code code;
  for (fs::path part = fs::path(root + installed).parent_path(); part.string().size() > root.size();
       part = part.parent_path()) {
    fs::permissions(part, fs::perms(0755), code);
  }
  const std::string control =
      "Package: " + name + "\n"
      "Version: " + version + "\n"
      "Architecture: " + architecture + "\n"
      "Maintainer: " + args.Value("--maintainer", "Product publisher <publisher@localhost>") + "\n"
      "Section: admin\n"
      "Priority: optional\n"
      "Description: product folder with its update agent tvginst\n"
      " Installs " + installed + " and a systemd timer that runs tvginst,\n"
      " which keeps the product up to date from its publisher's server.\n";
  if (!WriteText(root + "/DEBIAN/control", control, 0644, error) ||
      !WriteText(root + "/DEBIAN/postinst", Postinst(), 0755, error) ||
      !WriteText(root + "/DEBIAN/prerm", Prerm(), 0755, error) ||
      !WriteText(root + "/DEBIAN/postrm", Postrm(installed), 0755, error) ||
      !WriteText(root + "/lib/systemd/system/" + kServiceFile, ServiceUnit(installed), 0644, error) ||
      !WriteText(root + "/lib/systemd/system/" + kTimerFile, TimerUnit(), 0644, error)) {
    return Fail(error);
  }
  for (const char* part : {"/lib", "/lib/systemd", "/lib/systemd/system", "/DEBIAN"}) {
    fs::permissions(root + part, fs::perms(0755), code);
  }
  fs::permissions(root, fs::perms(0755), code);
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(output), error)) return Fail(error);
  PendingFile pending(output);
  std::string log;
  if (RunProgram({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", root, pending.path()}, log) != 0) {
    return Fail("dpkg-deb failed: " + log);
  }
  if (!pending.Commit(error)) return Fail(error);
  if (args.Has("--json")) {
    std::printf("%s\n", JsonObject().AddString("package", output).AddString("name", name).AddString("version", version)
                            .AddString("architecture", architecture).AddString("installs", installed)
                            .Add("units", JsonStrings({kServiceFile, kTimerFile})).Text().c_str());
    return 0;
  }
  std::printf("%s: %s %s, installs %s with %s and %s\n", output.c_str(), name.c_str(), version.c_str(),
              installed.c_str(), kServiceFile, kTimerFile);
  return 0;
}

}  // namespace tvgpub
