// The Debian package of a product, installed, upgraded, removed and purged with the real dpkg in a
// throwaway root: a copy-on-write view of this machine (an overlay on a tmpfs, in a private mount
// namespace), so nothing reaches the machine's own files, package database or "/Applications".
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

CommandResult Tvgpub(const std::string& arguments) {
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments, true);
}

// Runs script (sh) as root inside the throwaway root, with folder visible at /pkg. Status 125: the
// root could not be made here.
CommandResult InThrowawayRoot(const std::string& folder, const std::string& script) {
  WriteFile(folder + "/inside.sh", script);
  const std::string setup =
      "set -e\n"
      "t=$1\n"
      "mount -t tmpfs -o size=256m tvg-throwaway \"$t\" || exit 125\n"
      "mkdir \"$t/upper\" \"$t/work\" \"$t/root\"\n"
      "mount -t overlay overlay -o \"lowerdir=/,upperdir=$t/upper,workdir=$t/work\" \"$t/root\" || exit 125\n"
      "for d in proc dev; do mount --rbind /$d \"$t/root/$d\"; done\n"
      // The machine's own "/Applications", if any, stays out of view: the package meets an empty one.
      "mkdir -p \"$t/root/Applications\" && mount -t tmpfs -o size=64m tvg-applications \"$t/root/Applications\"\n"
      "mkdir -p \"$t/root/pkg\" && mount --bind \"$2\" \"$t/root/pkg\"\n"
      "exec chroot \"$t/root\" /bin/sh -e /pkg/inside.sh\n";
  WriteFile(folder + "/setup.sh", setup);
  TempDir mountPoint;
  return RunCommand("unshare --mount --propagation private sh " + ShellQuote(folder + "/setup.sh") + " " +
                        ShellQuote(mountPoint.path()) + " " + ShellQuote(folder) + " || echo status=$?",
                    true);
}

TEST(Package, InstallsUpgradesAndRemovesCleanlyWithoutRunningAnUpdate) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg in a throwaway root needs root";
  TempDir dir;
  const std::string product = dir / "product";
  for (const char* file : {"tvginst", "libtvcf_osx_u.dylib"}) WriteFile(product + "/" + file, ReadFile(BinDir() + "/" + file));
  ASSERT_EQ(chmod((product + "/tvginst").c_str(), 0755), 0);
  WriteFile(product + "/7z.so", ReadFile("/usr/lib/p7zip/7z.so"));
  WriteFile(product + "/etc/rules.db", "rules 1\n");
  WriteFile(product + "/tvgerr.oqt", "an error log of this machine");  // never packaged
  WriteFile(product + "/tvginst.lock", "");                             // nor listed, nor packaged
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(product)).status, 0);
  const CommandResult first = Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --output " +
                                     ShellQuote(dir / "pkg/one.deb"));
  ASSERT_EQ(first.status, 0) << first.output;
  WriteFile(product + "/etc/rules.db", "rules 2\n");
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(product)).status, 0);
  ASSERT_EQ(Tvgpub("package " + ShellQuote(product) + " --version 1.1-1 --output " + ShellQuote(dir / "pkg/two.deb")).status, 0);

  // A product whose manifest does not vouch for the agent would never start: not packaged.
  WriteFile(dir / "broken/tvginst", "x");
  WriteFile(dir / "broken/libtvcf_osx_u.dylib", "x");
  WriteFile(dir / "broken/7z.so", "x");
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(dir / "broken") + " --only 7z.so").status, 0);
  const CommandResult broken = Tvgpub("package " + ShellQuote(dir / "broken") + " --version 1.0");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("does not vouch for tvginst"), std::string::npos) << broken.output;

  const CommandResult run = InThrowawayRoot(dir / "pkg", R"SH(
p="/Applications/Tarvex/Tarvex Guard V1"
state() {
  echo "rules=$(cat "$p/etc/rules.db" 2>/dev/null || echo none)"
  echo "log=$(test -e "$p/tvgerr.oqt" && echo yes || echo no) work=$(test -e "$p/update" && echo yes || echo no) lock=$(test -e "$p/tvginst.lock" && echo yes || echo no)"
  echo "timer=$(test -L /etc/systemd/system/timers.target.wants/tvginst.timer && echo enabled || echo disabled)"
  echo "units=$(ls /lib/systemd/system/tvginst.service /lib/systemd/system/tvginst.timer 2>/dev/null | wc -l)"
  echo "status=$(dpkg-query -W -f='${Status}' tvginst 2>/dev/null || echo unknown)"
}
dpkg -i /pkg/one.deb >/dev/null
echo "-- installed"; state
systemd-analyze verify /lib/systemd/system/tvginst.service /lib/systemd/system/tvginst.timer && echo "verify=ok"
"$p/tvginst"; echo "agent runs: log=$(test -e "$p/tvgerr.oqt" && echo yes || echo no)"
dpkg -i /pkg/two.deb >/dev/null
echo "-- upgraded"; state
dpkg -r tvginst >/dev/null
echo "-- removed"; state
dpkg --purge tvginst >/dev/null
echo "-- purged"; state
echo "applications=$(ls -A /Applications 2>/dev/null | wc -l)"
)SH");
  if (run.output.find("status=125") != std::string::npos) GTEST_SKIP() << "no throwaway root here: " << run.output;
  const std::string& out = run.output;
  const auto section = [&out](const std::string& title) {
    const size_t start = out.find("-- " + title);
    return start == std::string::npos ? std::string() : out.substr(start, out.find("\n-- ", start + 1) - start);
  };
  EXPECT_NE(section("installed").find("rules=rules 1\nlog=no work=no lock=no\ntimer=enabled\nunits=2\nstatus=install ok installed"),
            std::string::npos)
      << "installed and enabled, the machine's error log left out, no update run:\n" << out;
  EXPECT_NE(out.find("verify=ok"), std::string::npos) << out;
  // The installed agent starts (its manifest vouches for it); with no policy yet it only logs that.
  EXPECT_NE(out.find("agent runs: log=yes"), std::string::npos) << out;
  EXPECT_NE(section("upgraded").find("rules=rules 2\n"), std::string::npos) << out;
  EXPECT_NE(section("upgraded").find("timer=enabled\nunits=2\nstatus=install ok installed"), std::string::npos) << out;
  EXPECT_NE(section("removed").find("rules=none\n"), std::string::npos) << out;
  EXPECT_NE(section("removed").find("timer=disabled\nunits=0"), std::string::npos) << out;
  EXPECT_NE(section("purged").find("status=unknown"), std::string::npos) << out;
  EXPECT_NE(out.find("applications=0"), std::string::npos) << "purge leaves nothing of the product:\n" << out;
}

}  // namespace
