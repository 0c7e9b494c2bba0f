// package: a Debian package of a product folder, installing it at the agent's product folder with a
// systemd service that runs one update and a timer that starts it at randomized times. The package
// follows Debian's conventions: dependencies from the binaries (dpkg-shlibdeps), md5sums, stripped
// binaries with their debug information kept beside the package, copyright and changelog, maintainer
// scripts in the form debhelper writes them. The policy archive and the manifest, which updates
// replace, are shipped under /usr/share/NAME and put in place only where no update has replaced them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "install/oqcInstallJournal.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "oq/cmn/oqcPathUtil.h"
#include "module/oqcCryptoModule.h"
#include "run/oqRunLock.h"
#include "run/oqRunStatus.h"
#include "tvg/tvgSettings.h"
#include "trust/oqcUpdateState.h"
#include "trust/oqRootOfTrust.h"
#include "tvgpubArgs.h"
#include "tvgpubCommands.h"
#include "tvgpubCommon.h"
#include "tvgpubGuards.h"
#include "tvgpubJson.h"
#include "tvgpubMessages.h"
#include "tvgpubPackageDocs.h"
#include "tvgpubPublished.h"
#include "tvgpubTvgsign.h"

namespace fs = std::filesystem;
using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

const char kPackageHelp[] =
    "usage: tvgpub package PRODUCT_FOLDER --version V [--name NAME] [--output FILE.deb|-]\n"
    "                      [--maintainer \"NAME <MAIL>\"] [--copyright FILE] [--signing-key PRIVATE.pem] [--json]\n"
    "Builds a Debian package (with dpkg-deb) that installs the files of PRODUCT_FOLDER at the agent's\n"
    "product folder, " "\"/Applications/Tarvex/Tarvex Guard V1\", and the systemd units tvginst.service (one\n"
    "update run, hardened) and tvginst.timer (four times a day, randomized by up to an hour, catching up\n"
    "after downtime). The maintainer scripts, in the form debhelper writes them, enable and start the\n"
    "timer and never run an update while the package is installed or upgraded; removal stops the units,\n"
    "purge also removes what the agent wrote (run status, error log, state, work folders).\n"
    "PRODUCT_FOLDER must hold tvginst, libtvcf_osx_u.dylib, 7z.so and a manifest tvginfo.oqc that vouches\n"
    "for tvginst and 7z.so (the agent refuses to start otherwise); the agent's runtime files (run status,\n"
    "error log, run lock, install journal, state file, work folders, backups) are left out. Set-user-ID,\n"
    "set-group-ID and world-writable files or folders are refused.\n"
    "The manifest, the policy archive tvginst.oqc.7z and its signature file are shipped in /usr/share/NAME\n"
    "and copied into\n"
    "the product folder only where absent or still the copy an earlier package put there: an upgrade or\n"
    "a reinstall never replaces what updates installed.\n"
    "ELF files are stripped; their debug information goes to FILE.deb's name with .debug instead of .deb\n"
    "(a folder of RELATIVE_PATH.debug files, linked by .gnu_debuglink), and the manifest's entries of the\n"
    "stripped files are renewed. The signed crypto module is stripped and signed again only with\n"
    "--signing-key; without it, it is packaged as it is (with a warning when it carries symbols).\n"
    "Depends comes from the binaries (dpkg-shlibdeps).\n"
    "  --version V        the package version (Debian syntax, for example 1.2.0-1)\n"
    "  --name NAME        the package name (default tvginst)\n"
    "  --output FILE      default NAME_V_ARCH.deb in the current folder; - for standard output\n"
    "  --maintainer M     the Maintainer field and the changelog's author\n"
    "  --copyright FILE   usr/share/doc/NAME/copyright (default: a notice naming the maintainer)\n"
    "  --signing-key KEY  the module's Ed25519 signing key, to strip and sign the module again\n";

// The maintainer scripts below spell the timer and service names out as literals, so renaming a
// unit here means changing Postinst, Prerm and Postrm too.
const char kServiceFile[] = "tvginst.service";
const char kTimerFile[] = "tvginst.timer";

// A unit-file value holding a path: quoted, with the characters systemd treats specially escaped.
std::string UnitQuoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    // The backslash goes in before the character it escapes: a"b becomes "a\"b" in the unit file.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The folder is quoted in ExecStart, which systemd splits into words, but stands bare in
// WorkingDirectory, which takes the rest of the line as the path. There is no [Install] section
// because the timer starts this unit. The order of the SystemCallFilter lines matters: the first
// one sets up an allow list and the one starting with ~ takes groups out of it; a filtered call
// then fails with EPERM instead of killing the process.
std::string ServiceUnit(const std::string& folder) {
  return "[Unit]\n"
         "Description=tvginst: one update run of the product in " + folder + "\n"
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "# --exit-status: the run's outcome is the exit status; tvginst waits for a run $updaterestart$\n"
         "# starts and for what script lines start in the background, so nothing outlives the unit.\n"
         "ExecStart=" + UnitQuoted(folder + "/tvginst") + " --exit-status\n"
         "WorkingDirectory=" + folder + "\n"
         "TimeoutStartSec=1h\n"
         "TimeoutStopSec=30s\n"
         "# On stop or time-out every process of the unit gets SIGTERM, then SIGKILL: none outlives it.\n"
         "KillMode=control-group\n"
         "# An out-of-memory kill ends the run, which tvginst --exit-status records as a failure.\n"
         "OOMPolicy=continue\n"
         "MemoryMax=1G\n"
         "TasksMax=256\n"
         "Nice=10\n"
         "IOSchedulingClass=idle\n"
         "UMask=0022\n"
         "# Root, a writable file system (the product folder, the console user's home, wherever the policy\n"
         "# installs) and the network stay; what an update never needs is taken away.\n"
         "NoNewPrivileges=yes\n"
         "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_FSETID CAP_KILL "
         "CAP_SETUID CAP_SETGID\n"
         "PrivateTmp=yes\n"
         "PrivateDevices=yes\n"
         "PrivateMounts=yes\n"
         "PrivateIPC=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "KeyringMode=private\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "RestrictNamespaces=yes\n"
         "LockPersonality=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service @setuid seccomp\n"
         "SystemCallFilter=~@mount @swap @reboot @raw-io @module @obsolete @cpu-emulation @debug\n"
         "SystemCallErrorNumber=EPERM\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
}

// No Unit= line is needed, since a timer starts the service of the same name by default. The run
// due at 06:00 starts at a random moment up to about 07:00. Persistent=true makes systemd keep a
// stamp file of the last run, so a run missed while the machine was off is made up later; Postrm
// deletes that stamp on purge.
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

// Maintainer scripts, with the blocks dh_installsystemd writes for a timer that is enabled and started
// and a service that is neither (the first run comes from the timer).
std::string Quoted(const std::string& text) {
  // Makes one single-quoted shell word, in which the shell expands nothing. A single quote inside
  // has to close the word, add an escaped quote and open it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Each shipped file is copied if it is missing or its digest equals the one recorded at the last
// copy. If a package put digest A in place and an update then installed B, the next package finds
// that B differs from A and leaves the file alone. sha256sum reads standard input, so the recorded
// line holds no path.
std::string Postinst(const std::string& name, const std::string& folder) {
  // The copy is written under a .dpkg-new name and then moved over the target, so the agent does
  // not meet a half-written file. This block stands before the timer blocks, so the policy and
  // manifest are in place before a run can start. $2 holds the previously configured version: it
  // is empty on a first installation, which starts the timer, and set on an upgrade, which
  // restarts it. The package name stands unquoted because IsPackageName lets no shell-special
  // character through.
  return "#!/bin/sh\n"
         "set -e\n"
         "\n"
         "# The policy archive and the manifest go into the product folder only where absent or still the copy\n"
         "# an earlier package put there (its digest is recorded): never over what an update installed.\n"
         "if [ \"$1\" = configure ]; then\n"
         "\tproduct=" + Quoted(folder) + "\n"
         "\tshipped=/usr/share/" + name + "\n"
         "\trecord=/var/lib/" + name + "\n"
         "\tmkdir -p \"$record\"\n"
         "\tfor file in " + kManifestFileName + " tvginst.oqc.7z tvginst.oqc.7z.sig; do\n"
         "\t\t[ -f \"$shipped/$file\" ] || continue\n"
         "\t\tif [ ! -e \"$product/$file\" ] || { [ -f \"$record/$file.sha256\" ] &&\n"
         "\t\t\t[ \"$(sha256sum < \"$product/$file\")\" = \"$(cat \"$record/$file.sha256\")\" ]; }; then\n"
         "\t\t\tcp \"$shipped/$file\" \"$product/$file.dpkg-new\"\n"
         "\t\t\tchmod 0644 \"$product/$file.dpkg-new\"\n"
         "\t\t\tmv -f \"$product/$file.dpkg-new\" \"$product/$file\"\n"
         "\t\t\tsha256sum < \"$product/$file\" > \"$record/$file.sha256\"\n"
         "\t\tfi\n"
         "\tdone\n"
         "fi\n"
         "\n"
         "# Automatically added by dh_installsystemd/13.11.4\n"
         "if [ \"$1\" = \"configure\" ] || [ \"$1\" = \"abort-upgrade\" ] || [ \"$1\" = \"abort-deconfigure\" ] || [ \"$1\" = \"abort-remove\" ] ; then\n"
         "\t# This will only remove masks created by d-s-h on package removal.\n"
         "\tdeb-systemd-helper unmask 'tvginst.timer' >/dev/null || true\n"
         "\n"
         "\t# was-enabled defaults to true, so new installations run enable.\n"
         "\tif deb-systemd-helper --quiet was-enabled 'tvginst.timer'; then\n"
         "\t\t# Enables the unit on first installation, creates new\n"
         "\t\t# symlinks on upgrades if the unit file has changed.\n"
         "\t\tdeb-systemd-helper enable 'tvginst.timer' >/dev/null || true\n"
         "\telse\n"
         "\t\t# Update the statefile to add new symlinks (if any), which need to be\n"
         "\t\t# cleaned up on purge. Also remove old symlinks.\n"
         "\t\tdeb-systemd-helper update-state 'tvginst.timer' >/dev/null || true\n"
         "\tfi\n"
         "fi\n"
         "# End automatically added section\n"
         "# Automatically added by dh_installsystemd/13.11.4\n"
         "if [ \"$1\" = \"configure\" ] || [ \"$1\" = \"abort-upgrade\" ] || [ \"$1\" = \"abort-deconfigure\" ] || [ \"$1\" = \"abort-remove\" ] ; then\n"
         "\tif [ -d /run/systemd/system ]; then\n"
         "\t\tsystemctl --system daemon-reload >/dev/null || true\n"
         "\t\tif [ -n \"$2\" ]; then\n"
         "\t\t\t_dh_action=restart\n"
         "\t\telse\n"
         "\t\t\t_dh_action=start\n"
         "\t\tfi\n"
         "\t\tdeb-systemd-invoke $_dh_action 'tvginst.timer' >/dev/null || true\n"
         "\tfi\n"
         "fi\n"
         "# End automatically added section\n";
}

// Stops the units on remove but not on upgrade, where Postinst restarts the timer afterwards. The
// service is named as well as the timer, because stopping the timer alone would let an update in
// progress go on while its files are removed. The test for /run/systemd/system skips all this
// where systemd is not the running init, such as in a chroot.
std::string Prerm() {
  return "#!/bin/sh\n"
         "set -e\n"
         "# Automatically added by dh_installsystemd/13.11.4\n"
         "if [ -d /run/systemd/system ] && [ \"$1\" = remove ]; then\n"
         "\tdeb-systemd-invoke stop 'tvginst.service' 'tvginst.timer' >/dev/null || true\n"
         "fi\n"
         "# End automatically added section\n";
}

// Data goes on purge only; a plain remove leaves it, so a later reinstall finds its state again.
// On remove the timer is masked, and purge lifts the mask. The helper is tested with -x before
// each use because its package may already be gone when this script runs.
std::string Postrm(const std::string& name, const std::string& folder) {
  std::string runtime;
  // These names match the runtime files that IsRuntimeFile keeps out of a package, plus the three
  // files Postinst puts in place, which dpkg does not own and so would not delete. A new runtime
  // file of the agent has to be added both here and in IsRuntimeFile.
  for (const std::string& file : {std::string(kRunStatusFileName), std::string(kErrorLogFileName),
                                  std::string(kRunLockFileName), std::string(kJournalFileName),
                                  std::string(kUpdateStateFileName), std::string(kRootStateFileName),
                                  std::string(kManifestFileName),
                                  std::string("tvginst.oqc.7z"), std::string("tvginst.oqc.7z.sig"), std::string("update"),
                                  std::string("update0[1-9]")}) {
    // The variable is quoted because the product path holds spaces, while the file name stays
    // outside the quotes so that the shell expands update0[1-9] to the numbered work folders.
    runtime += " \"$product\"/" + file;
  }
  // The rm comes before rmdir, which removes the product folder and then its parents, and stops at
  // the first one that still holds something. Its errors are ignored, so a folder that is already
  // gone does not make the purge fail under set -e.
  return "#!/bin/sh\n"
         "set -e\n"
         "\n"
         "if [ \"$1\" = purge ]; then\n"
         "\t# What the agent wrote beside itself, and the policy archive and manifest put in place.\n"
         "\tproduct=" + Quoted(folder) + "\n"
         "\trm -rf" + runtime + "\n"
         "\trmdir --ignore-fail-on-non-empty -p \"$product\" 2>/dev/null || true\n"
         "\trm -rf /var/lib/" + name + "\n"
         "\trm -f /var/lib/systemd/timers/stamp-tvginst.timer\n"
         "fi\n"
         "\n"
         "# Automatically added by dh_installsystemd/13.11.4\n"
         "if [ \"$1\" = remove ] && [ -d /run/systemd/system ] ; then\n"
         "\tsystemctl --system daemon-reload >/dev/null || true\n"
         "fi\n"
         "# End automatically added section\n"
         "# Automatically added by dh_installsystemd/13.11.4\n"
         "if [ \"$1\" = \"remove\" ]; then\n"
         "\tif [ -x \"/usr/bin/deb-systemd-helper\" ]; then\n"
         "\t\tdeb-systemd-helper mask 'tvginst.timer' >/dev/null || true\n"
         "\tfi\n"
         "fi\n"
         "\n"
         "if [ \"$1\" = \"purge\" ]; then\n"
         "\tif [ -x \"/usr/bin/deb-systemd-helper\" ]; then\n"
         "\t\tdeb-systemd-helper purge 'tvginst.timer' >/dev/null || true\n"
         "\t\tdeb-systemd-helper unmask 'tvginst.timer' >/dev/null || true\n"
         "\tfi\n"
         "fi\n"
         "# End automatically added section\n";
}

// Creates the parent folders and replaces the file if it exists.
bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(path), error)) return false;
  FILE* stream = std::fopen(path.c_str(), "w");
  // The result of fclose counts because buffered text may reach the disk only then, so a full disk
  // can show up this late. chmod sets the mode explicitly, since the one fopen gives depends on
  // the caller's umask.
  if (stream == nullptr || std::fputs(text.c_str(), stream) < 0 || std::fclose(stream) != 0 ||
      chmod(path.c_str(), mode) != 0) {
    error = path + ": cannot write";
    return false;
  }
  return true;
}

// Runs a program with its arguments; its exit status, -1 when it could not run.
int RunProgram(const std::vector<std::string>& arguments, std::string& output) {
  // The program's standard output and standard error are both appended to output, in the order
  // they arrive. Nothing clears output first, so a caller that reuses a log string keeps the
  // earlier text in it.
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
    // The pointers refer to the strings in arguments, which outlive the call to execvp; the cast
    // is there only because its signature takes non-const pointers.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A name without a slash is looked up in PATH, so readelf or strip needs no folder, while
    // /proc/self/exe and the staged agent are given as paths.
    execvp(argv[0], argv.data());
    // Reached only when execvp failed, so the caller sees status 127 for a missing program; -1
    // stands for a failed pipe, fork or wait, or for death by a signal. _exit leaves the stdio
    // buffers copied from the parent unflushed, which would otherwise print their text twice.
    _exit(127);
  }
  // The parent has to close its own write end, or read would never report the end of the output
  // and the loop below would hang.
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) output.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // The wait comes after the output is read to its end: a child that fills the pipe blocks until
  // someone reads, so waiting first could lock both processes.
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool IsDebianVersion(const std::string& version) {
  if (version.empty() || version[0] < '0' || version[0] > '9') return false;
  return version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+~-:") ==
         std::string::npos;
}

// Needs at least two characters, the first a letter or digit; upper case is already ruled out by
// the character list. The maintainer scripts and staging paths insert the name unquoted and rely
// on this check.
bool IsPackageName(const std::string& name) {
  return name.size() >= 2 && name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.+-") == std::string::npos &&
         std::isalnum(static_cast<unsigned char>(name[0]));
}

// The agent's files kept out of a package: they belong to one installation, not to the product.
bool IsRuntimeFile(const std::string& relative, bool topLevel) {
  const std::string name = fs::path(relative).filename().string();
  // These names count only at the top of the product folder, so a product's own subfolder may hold
  // a file called update. The numbered folders run from update01 to update09: update05 is left
  // out, update00 and update10 are packaged. The manifest is not listed, because it has to be
  // staged and renewed before RunPackage moves it aside.
  if (topLevel && (name == kErrorLogFileName || name == kRunLockFileName || name == kJournalFileName ||
                   name == kRunStatusFileName ||
                   name == kUpdateStateFileName || name == kRootStateFileName || name == "update" ||
                   (name.size() == 8 && name.compare(0, 7, "update0") == 0 && name[7] >= '1' && name[7] <= '9'))) {
    return true;
  }
  // These two patterns apply at any depth. The suffix is nine characters long and the name has to
  // be longer, so a file called just .velm.bak is not matched.
  return (name.size() > 9 && name.compare(name.size() - 9, 9, ".velm.bak") == 0) ||
         name.find(".tvgpub-") != std::string::npos;
}

// Copies the product into root + folder, leaving out runtime files; false with error.
bool CopyProduct(const std::string& product, const std::string& target, std::string& error) {
  std::error_code code;
  fs::create_directories(target, code);
  // The walk reaches a folder before its contents, so the destination folder exists by the time
  // its files are copied. Passing code to the constructor and to increment turns file-system
  // errors into a message instead of an exception.
  fs::recursive_directory_iterator it(product, code), end;
  for (; !code && it != end; it.increment(code)) {
    const std::string relative = fs::relative(it->path(), product).string();
    if (IsRuntimeFile(relative, it.depth() == 0)) {
      // Without this the walk would still enter a skipped folder and copy its contents, whose own
      // names need not look like runtime files.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    const std::string destination = target + "/" + relative;
    // Links are tested before the file types because is_directory and is_regular_file follow a
    // link and would report its target. Links with a runtime file's name were already skipped
    // above.
    if (it->is_symlink()) {
      error = it->path().string() + ": symbolic links are not packaged";
      return false;
    }
    // dpkg installs as root what the package holds: no privilege may ride along, and nothing may be
    // open to every user's changes.
    const fs::perms mode = it->symlink_status().permissions();
    // Applies to folders too, where set-group-ID would pass the group on to new files.
    if ((mode & (fs::perms::set_uid | fs::perms::set_gid)) != fs::perms::none) {
      error = it->path().string() + ": set-user-ID or set-group-ID: refused (such a file would run with " +
              "root's or a group's rights on every client; clear the bit: chmod ug-s)";
      return false;
    }
    if ((mode & fs::perms::others_write) != fs::perms::none) {
      error = it->path().string() + ": writable by every user: refused (any user could change what root " +
              "runs; chmod o-w)";
      return false;
    }
    // Folders get 0755 whatever their mode in the product. Sockets, pipes and devices match
    // neither branch and are left out without an error.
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
  // An error while stepping ends the loop early, so it is reported here, against the product
  // folder as a whole.
  if (code) error = product + ": " + code.message();
  return !code;
}

// A word for /bin/sh.
std::string ShellWord(const std::string& text) { return Quoted(text); }

// A file that cannot be opened or is shorter than four bytes makes read fail and counts as not
// ELF.
bool IsElf(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  char magic[4] = {};
  return stream.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Section names of an ELF file ("" when readelf cannot read it).
std::string Sections(const std::string& path) {
  std::string output;
  // -W keeps each section on one line, so the callers can search for a name with a space on either
  // side.
  if (RunProgram({"readelf", "-S", "-W", path}, output) != 0) return "";
  return output;
}

bool HasSymbols(const std::string& path) {
  const std::string sections = Sections(path);
  // The surrounding spaces make the match exact: .symtab_shndx does not count as .symtab. A file
  // readelf cannot read gives empty text and so counts as having no symbols, which makes
  // RunPackage leave it unstripped.
  return sections.find(" .symtab ") != std::string::npos || sections.find(" .debug_info ") != std::string::npos;
}

// Strips path, keeping its debug information (when it has any) in debugPath, linked from the
// stripped file by .gnu_debuglink; the way dh_strip does.
bool StripKeepingDebug(const std::string& path, const std::string& debugPath, std::string& error) {
  std::string log;
  // Looked up before anything changes the file. A binary that has .symtab but no .debug_info is
  // stripped without a debug file, so callers check whether debugPath exists.
  const bool debug = Sections(path).find(" .debug_info ") != std::string::npos;
  // The debug copy has to be taken before strip, which removes what it is made of.
  if (debug && (!MakeFolders(oqcPathUtil::GetDirectoryName(debugPath), error) ||
                RunProgram({"objcopy", "--only-keep-debug", "--compress-debug-sections", path, debugPath}, log) != 0)) {
    error = path + ": objcopy --only-keep-debug failed: " + log;
    return false;
  }
  if (RunProgram({"strip", "--remove-section=.comment", "--remove-section=.note", "--strip-unneeded", path}, log) != 0) {
    error = path + ": strip failed: " + log;
    return false;
  }
  // objcopy reads the finished debug file to store its checksum, so that file must exist by now
  // and must not change afterwards. The link holds only the file's name, not its folder, which
  // lets RunPackage copy the debug files elsewhere later.
  if (debug && RunProgram({"objcopy", "--add-gnu-debuglink=" + debugPath, path}, log) != 0) {
    error = path + ": objcopy --add-gnu-debuglink failed: " + log;
    return false;
  }
  return true;
}

// Regular files under folder, relative to it, sorted.
std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code code;
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    // is_regular_file follows links, hence the second test.
    if (it->is_regular_file() && !it->is_symlink()) files.push_back(fs::relative(it->path(), folder).string());
  }
  // Directory order is not defined, so sorting gives the same md5sums and dependency order for the
  // same files.
  std::sort(files.begin(), files.end());
  return files;
}

// The Depends field for the ELF files given (absolute paths inside package root, staged as
// debian/NAME below work), as dpkg-shlibdeps computes it.
bool ComputeDepends(const std::string& work, const std::string& name, const std::vector<std::string>& elfFiles,
                    std::string& depends, std::string& error) {
  // Leaves depends untouched; RunPackage passes an empty string and then writes no Depends field.
  if (elfFiles.empty()) return true;
  // dpkg-shlibdeps refuses to run without a debian/control in its current folder. This minimal one
  // serves only that call and is not the package's own control file.
  if (!WriteText(work + "/debian/control", "Source: " + name + "\n\nPackage: " + name + "\nArchitecture: any\n",
                 0644, error)) {
    return false;
  }
  // The shell is there for the cd, since dpkg-shlibdeps looks for debian/control relative to where
  // it runs. -O makes it print the result instead of writing it to a substvars file.
  std::string command = "cd " + ShellWord(work) + " && dpkg-shlibdeps -O";
  // -e and the path form a single quoted word, because the product folder's name contains spaces.
  for (const std::string& file : elfFiles) command += " " + ShellWord("-e" + file);
  std::string output;
  const int status = RunProgram({"sh", "-c", command}, output);
  // Warnings share the output with the result, so the line is searched for and not assumed to come
  // first.
  const size_t at = output.find("shlibs:Depends=");
  if (status != 0 || at == std::string::npos) {
    error = "dpkg-shlibdeps failed (is dpkg-dev installed?): " + output;
    return false;
  }
  // 15 is the length of "shlibs:Depends=". For "shlibs:Depends=libc6 (>= 2.34)" at position 0 the
  // newline is at 30, so 30 - 0 - 15 = 15 characters are taken. If no newline follows, the length
  // becomes huge and substr stops at the end of the text.
  depends = output.substr(at + 15, output.find('\n', at) - at - 15);
  return true;
}

// The man pages (tvginst in section 8, tvgpub in section 1) and the bash completions of both, made
// from the help texts of the staged agent and of this tvgpub.
bool WriteManualsAndCompletions(const std::string& root, const std::string& staged, std::string& error) {
  std::string agentHelp, agentVersion, usage;
  // The agent is really run here, so a package can be built only on a machine able to execute the
  // product's binaries.
  if (RunProgram({staged + "/tvginst", "--help"}, agentHelp) != 0 ||
      RunProgram({staged + "/tvginst", "--version"}, agentVersion) != 0) {
    error = staged + "/tvginst: --help or --version failed: " + agentHelp + agentVersion;
    return false;
  }
  while (!agentVersion.empty() && agentVersion.back() == '\n') agentVersion.pop_back();
  // Takes what follows the first space: "tvginst 1.2" gives "1.2". Without a space, find returns
  // npos, adding 1 wraps it to 0, and the whole text is used.
  const std::string version = agentVersion.substr(agentVersion.find(' ') + 1);
  // /proc/self/exe is this same program, so the manuals describe the tvgpub that is running and
  // not another one found in PATH.
  if (RunProgram({"/proc/self/exe", "--help"}, usage) != 0) {
    error = "tvgpub --help failed";
    return false;
  }
  std::string commandsText;
  std::vector<std::pair<std::string, std::vector<std::string>>> commands;
  // The commands come from the usage text itself, so one listed there gets its manual section and
  // completion without a change here. Each must answer --help with status 0, or packaging stops.
  for (const std::string& command : UsageCommands(usage)) {
    std::string help;
    if (RunProgram({"/proc/self/exe", command, "--help"}, help) != 0) {
      error = "tvgpub " + command + " --help failed";
      return false;
    }
    commandsText += (commandsText.empty() ? "" : "\n") + help;
    std::vector<std::string> options = HelpOptions(help);
    // Added only where the command's own help did not already give them, so completion does not
    // offer an option twice.
    for (const char* everywhere : {"--help", "--codec", "--quiet"}) {
      if (std::find(options.begin(), options.end(), everywhere) == options.end()) options.push_back(everywhere);
    }
    commands.emplace_back(command, options);
  }
  // The first word after tvgpub may be a command or one of these options, so both go into one
  // list.
  std::vector<std::string> topLevel = UsageCommands(usage);
  for (const char* option : {"--help", "--version", "--codec", "--quiet"}) topLevel.push_back(option);
  const std::string files =
      "tvginst.oqc.7z    the sealed, signed policy beside tvginst\n"
      "tvginfo.oqc       the sealed install manifest\n"
      "tvgstatus.txt     the outcome of the last run (tvginst --status, tvgpub log)\n"
      "tvgerr.oqt        the sealed error log\n"
      "tvgstate.oqc      the highest document serials accepted in completed runs\n"
      "tvgroot.oqc       the newest root of trust accepted, and the update URL its chain is walked at\n";
  const std::string man = root + "/usr/share/man";
  const std::string completions = root + "/usr/share/bash-completion/completions";
  std::string log;
  // The writes are chained, so the first failure stops the rest and error keeps the message of the
  // one that failed.
  if (!WriteText(man + "/man8/tvginst.8",
                 ManPage("tvginst", "8", version, "the product's update agent",
                         {{"synopsis and description", agentHelp}, {"files", files}}), 0644, error) ||
      !WriteText(man + "/man1/tvgpub.1",
                 ManPage("tvgpub", "1", TVGPUB_VERSION, "the publisher's tool for tvginst updates",
                         {{"synopsis and description", usage}, {"commands", commandsText}, {"files", files}}),
                 0644, error) ||
      !WriteText(completions + "/tvginst", BashCompletion("tvginst", HelpOptions(agentHelp), {}), 0644, error) ||
      !WriteText(completions + "/tvgpub", BashCompletion("tvgpub", topLevel, commands), 0644, error)) {
    return false;
  }
  // gzip replaces each page with a .gz file, so both must be written first. -n leaves the file
  // name and time out of the result, so the same text compresses to the same bytes.
  if (RunProgram({"gzip", "-9n", man + "/man8/tvginst.8", man + "/man1/tvgpub.1"}, log) != 0) {
    error = "gzip failed: " + log;
    return false;
  }
  return true;
}

// The date form a Debian changelog entry ends with. The time is converted to UTC, which is what
// makes the fixed +0000 correct; time 0 gives "Thu, 01 Jan 1970 00:00:00 +0000", 31 characters,
// well within the buffer.
std::string Rfc2822Now() {
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

}  // namespace

// Checks the arguments and the product, then does all its work on a staged copy, so the product
// folder keeps its bytes. The order is binding: strip, sign the module, renew the manifest, move
// the updatable files aside, add documents and scripts, compute md5sums, build. Each step depends
// on the bytes or places the earlier ones left. Returns 0, 1 for a failure or 2 for wrong usage.
int RunPackage(const std::vector<std::string>& words) {
  // Comes before parsing so that --help works without a product folder or version.
  if (WantsHelp(words)) {
    std::fputs(kPackageHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--version", "--name", "--output", "--maintainer", "--copyright", "--signing-key"}, {"--json"},
                 args, error)) {
    return UsageError("package", error);
  }
  if (args.positional.size() != 1) return UsageError("package", "expected PRODUCT_FOLDER");
  const std::string version = args.Value("--version");
  if (!IsDebianVersion(version)) return UsageError("package", "--version " + version + ": expected a version like 1.2.0-1");
  const std::string name = args.Value("--name", "tvginst");
  if (!IsPackageName(name)) return UsageError("package", "--name " + name + ": lower-case letters, digits, '.', '+', '-'");
  const std::string maintainer = args.Value("--maintainer", "Product publisher <publisher@example.com>");
  // A newline would end the Maintainer field and let the rest be read as further control fields.
  // The same text also goes into the changelog's closing line.
  if (maintainer.find('\n') != std::string::npos || maintainer.find('<') == std::string::npos) {
    return UsageError("package", "--maintainer: expected \"NAME <MAIL>\" on one line");
  }
  if (args.Has("--copyright") && !IsRegularFile(args.Value("--copyright"))) {
    return Fail(args.Value("--copyright") + ": no such file");
  }
  if (args.Has("--signing-key") && !IsRegularFile(args.Value("--signing-key"))) {
    return Fail(args.Value("--signing-key") + ": no such key file");
  }
  const std::string product = oqcPathUtil::RemoveSeparator(AbsolutePath(args.positional[0]));
  if (!IsDirectory(product)) return Fail(args.positional[0] + ": no such folder");
  for (const char* file : {"tvginst", "libtvcf_osx_u.dylib", "7z.so", kManifestFileName}) {
    if (!IsRegularFile(product + "/" + file)) return Fail(product + ": holds no " + file);
  }
  // One sealer serves all the manifest checks below: on the product, on each file before
  // stripping, and on the renewed manifest.
  std::unique_ptr<oqcFileSealer> sealer = MakeSealer(error);
  if (!sealer) return Fail(error);
  // The agent refuses to start unless its manifest vouches for it and for the codec library.
  for (const char* file : {"tvginst", "7z.so"}) {
    if (!oqcInstallManifest::CheckIntegrity(product + "/" + file, sealer.get())) {
      return Fail(product + "/" + kManifestFileName + " does not vouch for " + file +
                  ": the installed agent would refuse to start (tvgpub manifest " + product + ")");
    }
  }
  // The packaged agent must accept the packaged policy: signed with the key this build trusts, fresh, and
  // readable by the agent's reader.
  {
    // The braces end the opened policy's life before staging starts.
    PublishedUpdate policy;
    if (!IsRegularFile(product + "/tvginst.oqc.7z")) {
      return Fail(product + ": holds no tvginst.oqc.7z: the installed agent would have no policy (tvgpub publish "
                  "makes one; place it beside tvginst)");
    }
    if (!policy.Open(product, BindModule(error), error)) {
      // Each document's problem is reported on its own line, and with --json as its own error. The
      // status Fail returns is dropped here because the return below supplies it.
      for (const auto& problem : policy.documentProblems()) Fail(problem.first + ": " + problem.second);
      return Fail(product + "/tvginst.oqc.7z: the installed agent would refuse this policy: " + error);
    }
  }
  // A development key brings a warning but does not stop the build.
  if (IsDevelopmentPolicyKey(TrustedPolicyKeyHex())) WarnDevelopmentKey("the packaged agent trusts policy documents");
  if (TrustsDevelopmentModuleKey()) WarnDevelopmentKey("the packaged agent trusts its crypto module signed");
  std::string architecture;
  // The trailing newline is cut off below because the text goes into the default file name and the
  // Architecture field. A typical default name is tvginst_1.2.0-1_amd64.deb.
  if (RunProgram({"dpkg", "--print-architecture"}, architecture) != 0) return Fail("dpkg --print-architecture failed");
  while (!architecture.empty() && (architecture.back() == '\n' || architecture.back() == ' ')) architecture.pop_back();
  const std::string given = args.Value("--output", name + "_" + version + "_" + architecture + ".deb");
  const std::string output = given == "-" ? given : AbsolutePath(given);
  if (output == "-" && args.Has("--json")) {
    return UsageError("package", "--output - and --json would both write to standard output");
  }
  // The debug information goes beside the package (in the current folder when the package goes to
  // standard output).
  const std::string debugBase =
      output == "-" ? AbsolutePath(name + "_" + version + "_" + architecture + ".deb") : output;
  // Replaces .deb with .debug, or appends .debug when the output has another ending: /tmp/a.deb
  // and /tmp/a both give /tmp/a.debug.
  const std::string debugFolder =
      (debugBase.size() > 4 && debugBase.compare(debugBase.size() - 4, 4, ".deb") == 0
           ? debugBase.substr(0, debugBase.size() - 4)
           : debugBase) + ".debug";
  // The destination comes from the agent's own default manifest path, not from an option, so the
  // package installs where the agent looks for its files.
  const std::string folder = oqcPathUtil::GetDirectoryName(kDefaultManifestPath);
  const std::string installed = oqcPathUtil::RemoveSeparator(folder);

  TempFolder temp;
  if (temp.path().empty()) return Fail("cannot create a temporary folder");
  // Staged as dpkg-shlibdeps expects a package's files: debian/NAME.
  const std::string root = temp.path() + "/debian/" + name;
  // installed is an absolute path, so joining it to root without a separator mirrors the target's
  // file system below the staging folder.
  const std::string staged = root + installed;
  if (!CopyProduct(product, staged, error)) return Fail(error);
  std::error_code code;
  // A client reads its last run with tvgpub log: tvgpub goes beside the module it binds.
  if (!IsRegularFile(staged + "/tvgpub")) {
    // The copy is made before the ELF loop, so tvgpub is stripped and counted for dependencies
    // like the product's own binaries. A tvgpub the product already holds is kept.
    fs::copy_file("/proc/self/exe", staged + "/tvgpub", code);
    if (!code) fs::permissions(staged + "/tvgpub", fs::perms(0755), code);
    if (code) return Fail(staged + "/tvgpub: " + code.message());
  }

  // Stripped binaries. The manifest's entries of the files it vouched for are renewed for the
  // stripped bytes; the module's signature covers its bytes, so it is signed again after stripping.
  std::vector<std::string> elfFiles, renewed, debugFiles;
  // The debug files get a temporary folder of their own, outside the staged tree, so they do not
  // end up inside the package.
  TempFolder debugTemp;
  // The list is complete before the loop starts, so temporary files that strip or objcopy make in
  // the staged folders are not picked up.
  for (const std::string& relative : FilesUnder(staged)) {
    const std::string path = staged + "/" + relative;
    if (!IsElf(path)) continue;
    // Recorded before the symbol tests, so files that need no stripping, and a module kept as it
    // is, still contribute their dependencies.
    elfFiles.push_back(path);
    // A shared library (no program interpreter) is loaded, never run: 0644 as Debian installs them.
    std::string headers;
    // Position-independent programs are of type DYN as well, so the type alone would take the
    // execute bit from them; they name an interpreter, which shared libraries normally do not. If
    // readelf fails the mode stays as it was.
    if (RunProgram({"readelf", "-lW", path}, headers) == 0 && headers.find("INTERP") == std::string::npos &&
        headers.find("DYN (") != std::string::npos) {
      fs::permissions(path, fs::perms(0644), code);
    }
    if (!HasSymbols(path)) continue;
    const bool module = relative == kCryptoModuleFileName;
    if (module && !args.Has("--signing-key")) {
      std::fprintf(stderr, "tvgpub: warning: %s keeps its symbols: stripping it would break its signature "
                           "(give --signing-key to strip it and sign it again)\n", relative.c_str());
      continue;
    }
    // Asked of the original in the product folder, because the staged copy is about to change and
    // would no longer match its entry.
    const bool vouched = oqcInstallManifest::CheckIntegrity(product + "/" + relative, sealer.get());
    // The relative path is kept, so lib/x.so gives lib/x.so.debug and files of the same name in
    // different folders do not collide.
    const std::string debugPath = debugTemp.path() + "/" + relative + ".debug";
    if (!StripKeepingDebug(path, debugPath, error)) return Fail(error);
    // The debug file exists only if the binary had debug information, so this test decides what is
    // listed.
    if (IsRegularFile(debugPath)) debugFiles.push_back(relative + ".debug");
    if (module) {
      std::string log;
      // Signing comes after stripping because the signature covers the module's bytes, and before
      // the manifest is renewed because signing changes the file again.
      if (RunTvgsign({"--key", NotAnOption(args.Value("--signing-key")), "--team", tvg::settings::kTeamId,
                      NotAnOption(path)}, log) != 0) {
        return Fail(relative + ": not signed again after stripping (tvgsign failed): " + log);
      }
    }
    // A file the manifest did not vouch for before is not added to it now.
    if (vouched) renewed.push_back(relative);
  }
  if (!renewed.empty()) {
    // Runs this same program as tvgpub --quiet manifest STAGED FILE..., naming only the changed
    // files. The manifest is still in the staged product folder at this point, which is why this
    // has to come before it is moved aside.
    std::vector<std::string> command = {"/proc/self/exe", "--quiet", "manifest", staged};
    command.insert(command.end(), renewed.begin(), renewed.end());
    std::string log;
    if (RunProgram(command, log) != 0) return Fail("the manifest's entries of the stripped files: " + log);
    // Repeats the check made on the product, now on the stripped bytes, since these two files
    // decide whether the installed agent starts.
    for (const char* file : {"tvginst", "7z.so"}) {
      if (!oqcInstallManifest::CheckIntegrity(staged + "/" + file, sealer.get())) {
        return Fail(std::string("the renewed manifest does not vouch for the stripped ") + file);
      }
    }
  }

  // Files updates replace are not dpkg's: shipped aside, put in place by postinst.
  const std::string shipped = root + "/usr/share/" + name;
  fs::create_directories(shipped, code);
  for (const char* file : {kManifestFileName, "tvginst.oqc.7z", "tvginst.oqc.7z.sig"}) {
    // The signature file is not required earlier, so it may be missing; Postinst skips a file that
    // was not shipped.
    if (IsRegularFile(staged + "/" + file)) {
      fs::rename(staged + "/" + file, shipped + "/" + file, code);
      if (!code) fs::permissions(shipped + "/" + file, fs::perms(0644), code);
      if (code) return Fail(shipped + "/" + file + ": " + code.message());
    }
  }
  // Goes from the parent of the product folder up to, but not including, root: for root/a/b/c it
  // sets root/a/b and root/a, and then the path is no longer than root's.
  for (fs::path part = fs::path(staged).parent_path(); part.string().size() > root.size(); part = part.parent_path()) {
    fs::permissions(part, fs::perms(0755), code);
  }

  // Documentation, as Debian wants it for every package.
  const std::string doc = root + "/usr/share/doc/" + name;
  std::string copyright;
  if (args.Has("--copyright")) {
    std::ifstream stream(args.Value("--copyright"), std::ios::binary);
    copyright.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } else {
    // Four digits and the terminating zero fit into the eight bytes; the year is taken in UTC,
    // like the changelog's date.
    char year[8];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    std::strftime(year, sizeof(year), "%Y", &utc);
    copyright = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
                "Upstream-Name: " + name + "\n"
                "Upstream-Contact: " + maintainer + "\n"
                "\n"
                "Files: *\n"
                "Copyright: " + std::string(year) + " " + maintainer + "\n"
                "License: proprietary\n"
                " All rights reserved by the publisher named above. The files may be used only as the\n"
                " publisher's licence terms allow.\n";
  }
  // A version with a Debian revision is a non-native package: changelog.Debian.gz.
  const std::string changelogName = version.find('-') != std::string::npos ? "changelog.Debian" : "changelog";
  // dpkg's changelog format is strict about spacing: the closing line starts with one space before
  // the dashes and has two spaces between the maintainer and the date.
  const std::string changelog = name + " (" + version + ") unstable; urgency=medium\n\n"
                                "  * Package of the product folder, made by tvgpub package.\n\n"
                                " -- " + maintainer + "  " + Rfc2822Now() + "\n";
  std::string log;
  if (!WriteText(doc + "/copyright", copyright, 0644, error) ||
      !WriteText(doc + "/" + changelogName, changelog, 0644, error) ||
      RunProgram({"gzip", "-9n", doc + "/" + changelogName}, log) != 0) {
    // A failed WriteText fills error, while a failed gzip leaves only its output in log, so the
    // emptiness of error tells the two apart.
    return Fail(error.empty() ? "gzip failed: " + log : error);
  }
  // Runs the staged agent after stripping, so a binary that no longer starts stops the build here.
  if (!WriteManualsAndCompletions(root, staged, error)) return Fail(error);
  // The product folder sits where the agent expects it, outside Debian's file-system layout: by design.
  if (!WriteText(root + "/usr/share/lintian/overrides/" + name,
                 "# The product folder sits where the agent expects it, outside Debian's layout.\n" + name +
                     ": non-standard-toplevel-dir\n" + name + ": file-in-unusual-dir\n"
                     "# Not uploaded to Debian: no bug to close.\n" + name + ": initial-upload-closes-no-bugs\n",
                 0644, error)) {
    return Fail(error);
  }

  std::string depends;
  // The work folder is the one above debian, so the ELF files lie below debian/NAME as
  // dpkg-shlibdeps expects.
  if (!ComputeDepends(temp.path(), name, elfFiles, depends, error)) return Fail(error);
  fs::remove_all(temp.path() + "/debian/control", code);

  // dpkg executes the maintainer scripts directly, so they need the execute bit; the unit files
  // are only read.
  if (!WriteText(root + "/DEBIAN/postinst", Postinst(name, installed), 0755, error) ||
      !WriteText(root + "/DEBIAN/prerm", Prerm(), 0755, error) ||
      !WriteText(root + "/DEBIAN/postrm", Postrm(name, installed), 0755, error) ||
      !WriteText(root + "/lib/systemd/system/" + kServiceFile, ServiceUnit(installed), 0644, error) ||
      !WriteText(root + "/lib/systemd/system/" + kTimerFile, TimerUnit(), 0644, error)) {
    return Fail(error);
  }
  // Every folder the package creates: 0755.
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    // Done after the last new folder has been made, so the modes in the package do not depend on
    // the umask of whoever builds it. dpkg-deb also refuses a DEBIAN folder with unsuitable
    // permissions.
    if (it->is_directory() && !it->is_symlink()) fs::permissions(it->path(), fs::perms(0755), code);
  }
  // The iterator visits what is below root but not root itself.
  fs::permissions(root, fs::perms(0755), code);

  // md5sums of every file, for dpkg --verify; the size for Installed-Size.
  std::string md5sums;
  uintmax_t bytes = 0;
  // Runs once the installed files have their final content; changing one after this loop would
  // make dpkg --verify report it.
  for (const std::string& relative : FilesUnder(root)) {
    // DEBIAN holds the package's control data, which is not installed with the files and so counts
    // neither for the checksums nor for the size.
    if (relative.compare(0, 7, "DEBIAN/") == 0) continue;
    std::string sum;
    if (RunProgram({"md5sum", "--", root + "/" + relative}, sum) != 0 || sum.size() < 32) {
      return Fail(root + "/" + relative + ": md5sum failed");
    }
    // md5sum prints 32 hexadecimal digits first. The path is written relative to the package root,
    // without a leading slash, as dpkg expects it.
    md5sums += sum.substr(0, 32) + "  " + relative + "\n";
    bytes += fs::file_size(root + "/" + relative, code);
  }
  // Installed-Size is in units of 1024 bytes, rounded up: 2049 bytes give (2049 + 1023) / 1024 =
  // 3. Depends is left out altogether when no dependency was found. The lines after Description
  // start with a space, which marks them as its continuation.
  const std::string control =
      "Package: " + name + "\n"
      "Version: " + version + "\n"
      "Architecture: " + architecture + "\n"
      "Maintainer: " + maintainer + "\n"
      "Installed-Size: " + std::to_string((bytes + 1023) / 1024) + "\n" +
      (depends.empty() ? std::string() : "Depends: " + depends + "\n") +
      "Section: admin\n"
      "Priority: optional\n"
      "Description: product folder with its update agent tvginst\n"
      " Installs the product folder\n"
      " " + installed + "\n"
      " and a systemd timer that runs its update agent tvginst, which keeps the\n"
      " product up to date from its publisher's server.\n";
  if (!WriteText(root + "/DEBIAN/control", control, 0644, error) ||
      !WriteText(root + "/DEBIAN/md5sums", md5sums, 0644, error)) {
    return Fail(error);
  }
  // Standard output has no folder to create.
  if (output != "-" && !MakeFolders(oqcPathUtil::GetDirectoryName(output), error)) return Fail(error);
  // dpkg-deb writes to the pending path, and Commit is reached only after it succeeded, so a
  // failed build returns before the result is delivered.
  PendingFile pending(output);
  if (!pending.Prepare(error)) return Fail(error);
  // RunProgram appends, so the text left from gzip would otherwise turn up in dpkg-deb's error
  // message.
  log.clear();
  // --root-owner-group records the files as owned by root, so the build needs neither root rights
  // nor fakeroot.
  if (RunProgram({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, pending.path()}, log) != 0) {
    return Fail("dpkg-deb failed: " + log);
  }
  if (!pending.Commit(error)) return Fail(error);
  // The debug information beside the package, replacing an earlier one of the same name.
  fs::remove_all(debugFolder, code);
  if (!debugFiles.empty()) {
    // Copied and not renamed, because the temporary folder may be on another file system than the
    // output.
    fs::copy(debugTemp.path(), debugFolder, fs::copy_options::recursive, code);
    if (!code) fs::permissions(debugFolder, fs::perms(0755), code);
    if (code) return Fail(debugFolder + ": " + code.message());
  }
  // The debug member is null when no debug file was made, and otherwise an object with the folder
  // and its files. Returning here keeps the plain summary below from mixing with the JSON on
  // standard output.
  if (args.Has("--json")) {
    PrintJson(JsonObject().AddString("package", output).AddString("name", name).AddString("version", version)
                  .AddString("architecture", architecture).AddString("installs", installed)
                  .AddString("depends", depends).Add("units", JsonStrings({kServiceFile, kTimerFile}))
                  .Add("debug", debugFiles.empty() ? "null" : JsonObject().AddString("folder", debugFolder)
                                                                 .Add("files", JsonStrings(debugFiles)).Text()),
              "ok");
    return 0;
  }
  // With - the package itself is the standard output: the summary goes to standard error.
  std::fprintf(pending.ToStandardOutput() ? stderr : stdout, "%s: %s %s, installs %s with %s and %s\n", output.c_str(), name.c_str(), version.c_str(),
              installed.c_str(), kServiceFile, kTimerFile);
  // Follows the summary to the same stream, so a package written to standard output stays free of
  // text.
  if (!debugFiles.empty()) {
    std::fprintf(pending.ToStandardOutput() ? stderr : stdout, "debug information: %s\n", debugFolder.c_str());
  }
  return 0;
}

}  // namespace tvgpub
