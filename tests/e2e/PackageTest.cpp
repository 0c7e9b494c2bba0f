// The Debian package of a product, installed, upgraded, removed and purged with the real dpkg in a
// throwaway root: a copy-on-write view of this machine (an overlay on a tmpfs, in a private mount
// namespace), so nothing reaches the machine's own files, package database or "/Applications".
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PublisherFixture.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Callers pass arguments as one ready shell string, with paths already through ShellQuote because
// the product folder and the options share one command line. The tests read status 0 as done and 1
// as refused.
CommandResult Tvgpub(const std::string& arguments) {
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments, true);
}

// Runs script (sh) as root inside the throwaway root, with folder visible at /pkg. Status 125: the
// root could not be made here.
CommandResult InThrowawayRoot(const std::string& folder, const std::string& script) {
  // The script travels as a file in folder, which setup.sh bind-mounts at /pkg, so it needs no
  // quoting for the shell and can reach the packages lying beside it. An inside.sh already in
  // folder would be replaced.
  WriteFile(folder + "/inside.sh", script);
  // The order of mounts matters. The tmpfs comes first because an overlay needs its upper and work
  // folders on one filesystem. The overlay of / shows only the root filesystem, so proc and dev
  // are bound in afterwards, and /Applications and /pkg are mounted over the finished view. Only a
  // failure of the tmpfs or overlay mount gives 125; set -e ends the setup with another status
  // when a later step fails.
  const std::string setup =
      "set -e\n"
      "t=$1\n"
      "mount -t tmpfs -o size=1g tvg-throwaway \"$t\" || exit 125\n"
      "mkdir \"$t/upper\" \"$t/work\" \"$t/root\"\n"
      "mount -t overlay overlay -o \"lowerdir=/,upperdir=$t/upper,workdir=$t/work\" \"$t/root\" || exit 125\n"
      "for d in proc dev; do mount --rbind /$d \"$t/root/$d\"; done\n"
      // The machine's own "/Applications", if any, stays out of view: the package meets an empty one.
      "mkdir -p \"$t/root/Applications\" && mount -t tmpfs -o size=512m tvg-applications \"$t/root/Applications\"\n"
      "mkdir -p \"$t/root/pkg\" && mount --bind \"$2\" \"$t/root/pkg\"\n"
      "exec chroot \"$t/root\" /bin/sh -e /pkg/inside.sh\n";
  WriteFile(folder + "/setup.sh", setup);
  TempDir mountPoint;
  // Private propagation keeps the mounts inside the new namespace, and they go away with its last
  // process. The echo turns a failing status into a line of the output, such as status=125, so
  // callers look for it in the text and not in the result's status.
  return RunCommand("unshare --mount --propagation private sh " + ShellQuote(folder + "/setup.sh") + " " +
                        ShellQuote(mountPoint.path()) + " " + ShellQuote(folder) + " || echo status=$?",
                    true);
}

// A product folder as a publisher stages it: the built agent (with its symbols), the signed module,
// the codec, a data file, a policy archive and the manifest; runtime files of this machine beside.
void StageProduct(const std::string& product, const std::string& rules) {
  for (const char* file : {"tvginst", "libtvcf_osx_u.dylib"}) WriteFile(product + "/" + file, ReadFile(BinDir() + "/" + file));
  // The ASSERT macros need a function returning void, and a failure here leaves only StageProduct:
  // the calling test is marked failed but goes on to its next line.
  ASSERT_EQ(chmod((product + "/tvginst").c_str(), 0755), 0);
  WriteFile(product + "/7z.so", ReadFile("/usr/lib/p7zip/7z.so"));
  WriteFile(product + "/etc/rules.db", rules);
  // A real policy signed with this build's key: package refuses one its agent would refuse. Each staging
  // gets its own serial, so that each package ships a policy of its own.
  static int serial = 1000;
  tvge2e::Publisher publisher(product);
  TempDir published;
  // The serial is raised before use, so the first staging in a process publishes 1001 and the next
  // 1002. The output goes to a folder of its own, and only the archive and its signature are then
  // copied into the product.
  const CommandResult policy = publisher.Publish(publisher.Description(), published / "out",
                                                 "--serial " + std::to_string(++serial));
  ASSERT_EQ(policy.status, 0) << policy.output;
  WriteFile(product + "/tvginst.oqc.7z", ReadFile(published / "out/tvginst.oqc.7z"));
  WriteFile(product + "/tvginst.oqc.7z.sig", ReadFile(published / "out/tvginst.oqc.7z.sig"));
  WriteFile(product + "/tvgerr.oqt", "an error log of this machine");  // never packaged
  WriteFile(product + "/tvginst.lock", "");                             // nor listed, nor packaged
  WriteFile(product + "/tvgstatus.txt", "tvgstatus 1\n");
  // The manifest is made last, once the agent, module, codec, rules and policy are in place.
  // Staging the same folder again overwrites these files, so the manifest has to be made anew each
  // time.
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(product)).status, 0);
}

// The leading space lets the option be appended straight to an argument list. The tests that
// install or inspect a package pass it; those that only look for acceptance or refusal leave it
// out.
std::string SigningKeyOption() { return " --signing-key " + ShellQuote(TVG_TEST_SIGNING_KEY); }

// One root and one script carry the package through its whole life, because each step starts from
// what the step before left on disk. The script only prints; the checks are made here afterwards,
// on its output.
TEST(Package, InstallsUpgradesAndRemovesCleanlyWithoutRunningAnUpdate) {
  if (geteuid() != 0) GTEST_SKIP() << "dpkg in a throwaway root needs root";
  TempDir dir;
  const std::string product = dir / "product";
  StageProduct(product, "rules 1\n");
  const CommandResult first = Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --output " +
                                     ShellQuote(dir / "pkg/one.deb") + SigningKeyOption());
  ASSERT_EQ(first.status, 0) << first.output;
  // This copy has to be taken before the next staging overwrites the product's policy. Inside the
  // root, state() compares the installed archive with policy-1.7z and policy-2.7z to tell which
  // package's policy is in place.
  WriteFile(dir / "pkg/policy-1.7z", ReadFile(product + "/tvginst.oqc.7z"));
  StageProduct(product, "rules 2\n");
  WriteFile(dir / "pkg/policy-2.7z", ReadFile(product + "/tvginst.oqc.7z"));
  // Version 1.1-1 sorts above 1.0-1, so dpkg treats two.deb as an upgrade of one.deb. Installing
  // two.deb a second time is then a reinstallation of the same version.
  ASSERT_EQ(Tvgpub("package " + ShellQuote(product) + " --version 1.1-1 --output " + ShellQuote(dir / "pkg/two.deb") +
                   SigningKeyOption()).status, 0);

  // A product whose manifest does not vouch for the agent would never start: not packaged.
  WriteFile(dir / "broken/tvginst", "x");
  WriteFile(dir / "broken/libtvcf_osx_u.dylib", "x");
  WriteFile(dir / "broken/7z.so", "x");
  // With --only, the manifest lists 7z.so and leaves out tvginst, which is the gap the package
  // command has to report. The one-letter files suffice, as the refusal is expected for the
  // manifest.
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(dir / "broken") + " --only 7z.so").status, 0);
  const CommandResult broken = Tvgpub("package " + ShellQuote(dir / "broken") + " --version 1.0");
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("does not vouch for tvginst"), std::string::npos) << broken.output;

  // Each "-- title" line opens a section that is cut out again below, and state() prints the same
  // lines in the same order every time, so the checks can match several lines at once. The script
  // runs under sh -e: a dpkg call that fails ends it and the later sections are missing, while the
  // && and || lists let a probe be false without stopping it.
  const CommandResult run = InThrowawayRoot(dir / "pkg", R"SH(
p="/Applications/Tarvex/Tarvex Guard V1"
state() {
  policy=$(cat "$p/tvginst.oqc.7z" 2>/dev/null || echo none)
  for n in 1 2; do cmp -s "$p/tvginst.oqc.7z" /pkg/policy-$n.7z && policy="the packaged policy rules $n"; done
  echo "rules=$(cat "$p/etc/rules.db" 2>/dev/null || echo none) policy=$policy"
  echo "log=$(test -e "$p/tvgerr.oqt" && echo yes || echo no) work=$(test -e "$p/update" && echo yes || echo no) lock=$(test -e "$p/tvginst.lock" && echo yes || echo no)"
  echo "timer=$(test -L /etc/systemd/system/timers.target.wants/tvginst.timer && echo enabled || echo disabled)"
  echo "units=$(ls /lib/systemd/system/tvginst.service /lib/systemd/system/tvginst.timer 2>/dev/null | wc -l)"
  echo "status=$(dpkg-query -W -f='${Status}' tvginst 2>/dev/null || echo unknown)"
}
dpkg -i /pkg/one.deb >/dev/null
echo "-- installed"; state
systemd-analyze verify /lib/systemd/system/tvginst.service /lib/systemd/system/tvginst.timer && echo "verify=ok"
dpkg --verify tvginst && echo "md5sums=ok"
echo "owner=$(dpkg -S "$p/tvginfo.oqc" >/dev/null 2>&1 && echo dpkg || echo none)"
echo "stripped=$(readelf -S "$p/tvginst" | grep -c -e '\.symtab' -e '\.debug_info') debuglink=$(readelf -S "$p/tvginst" | grep -c gnu_debuglink)"
"$p/tvginst" 2>/dev/null; echo "agent runs: $("$p/tvginst" --status)"
# The client reads its last run with the packaged tvgpub, which tells a failure from a success.
out=$("$p/tvgpub" log "$p" 2>&1) && echo "client log 0: $out" || echo "client log $?: $out"
cp "$p/tvgstatus.txt" /tmp/failed-status
printf 'tvgstatus 1\nstarted 2026-12-18T04:00:00.120Z\nduration_ms 5\nresult ok\n' > "$p/tvgstatus.txt"
out=$("$p/tvgpub" log "$p" 2>&1) && echo "client log 0: $out" || echo "client log $?: $out"
cp /tmp/failed-status "$p/tvgstatus.txt"
for f in /usr/share/man/man8/tvginst.8.gz /usr/share/man/man1/tvgpub.1.gz \
         /usr/share/bash-completion/completions/tvginst /usr/share/bash-completion/completions/tvgpub; do
  test -f "$f" && echo "shipped $f"
done
echo "completes: $(bash -c '. /usr/share/bash-completion/completions/tvgpub; COMP_WORDS=(tvgpub publish x --dry); COMP_CWORD=3; _tvgpub; echo "${COMPREPLY[*]}"')"
zcat /usr/share/man/man1/tvgpub.1.gz > /tmp/tvgpub.1
echo "man: sections=$(grep -c '^\.SH COMMANDS' /tmp/tvgpub.1) option=$(grep -q 'allow\\-untrusted\\-key' /tmp/tvgpub.1 && echo yes)"
# An update replaces the policy archive; the upgrade must not put the packaged one back. The manifest
# is still the one the first package placed: the upgrade's replaces it.
echo "the update's policy" > "$p/tvginst.oqc.7z"
dpkg -i /pkg/two.deb >/dev/null
echo "-- upgraded"; state
"$p/tvginst" 2>/dev/null; echo "agent runs: $("$p/tvginst" --status)"
dpkg -i /pkg/two.deb >/dev/null
echo "-- reinstalled"; state
dpkg -r tvginst >/dev/null
echo "-- removed"; state
dpkg --purge tvginst >/dev/null
echo "-- purged"; state
echo "applications=$(ls -A /Applications 2>/dev/null | wc -l) record=$(ls -A /var/lib/tvginst 2>/dev/null | wc -l)"
)SH");
  // A machine that forbids the tmpfs or overlay mount, as many containers do, skips the test. Any
  // other failure of the setup goes on to the checks and fails them with the whole output shown.
  if (run.output.find("status=125") != std::string::npos) GTEST_SKIP() << "no throwaway root here: " << run.output;
  const std::string& out = run.output;
  // A section runs from its title up to the newline before the next "-- " line: "installed" ends
  // where "-- upgraded" begins. For the last one, "purged", find gives npos and substr stops at
  // the end of the text. A title that was never printed gives an empty string, which fails the
  // checks that look for something in it.
  const auto section = [&out](const std::string& title) {
    const size_t start = out.find("-- " + title);
    return start == std::string::npos ? std::string() : out.substr(start, out.find("\n-- ", start + 1) - start);
  };
  EXPECT_NE(section("installed").find("rules=rules 1 policy=the packaged policy rules 1\n"), std::string::npos) << out;
  EXPECT_NE(section("installed").find("log=no work=no lock=no\ntimer=enabled\nunits=2\nstatus=install ok installed"),
            std::string::npos)
      << "installed and enabled, the machine's runtime files left out, no update run:\n" << out;
  EXPECT_NE(out.find("verify=ok"), std::string::npos) << out;
  EXPECT_NE(out.find("md5sums=ok"), std::string::npos) << out;
  EXPECT_NE(out.find("owner=none"), std::string::npos) << "the manifest is not dpkg's to replace:\n" << out;
  // Both figures are counts of matching section lines: 0 means that neither .symtab nor
  // .debug_info is left in the agent, and 1 that it has its .gnu_debuglink section, which names
  // the separate debug file.
  EXPECT_NE(out.find("stripped=0 debuglink=1"), std::string::npos) << out;
  // The stripped agent starts (the renewed manifest vouches for it) and accepts the packaged policy;
  // nothing serves its update here.
  EXPECT_NE(section("installed").find("agent runs: last run "), std::string::npos) << out;
  EXPECT_NE(section("installed").find("CUrl_error"), std::string::npos) << out;
  EXPECT_NE(section("installed").find("accepted policy "), std::string::npos) << out;
  // tvgpub log works on the client, beside the module it binds, and tells failure (1) from success (0).
  EXPECT_NE(section("installed").find("client log 1: last run "), std::string::npos) << out;
  EXPECT_NE(section("installed").find("run failed after"), std::string::npos) << out;
  // This time comes from a status file that the script writes by hand with the result ok. The real
  // record of the failed run is kept in /tmp meanwhile and put back afterwards.
  EXPECT_NE(section("installed").find("client log 0: last run 2026-12-18T04:00:00.120Z"), std::string::npos) << out;
  for (const char* file : {"/usr/share/man/man8/tvginst.8.gz", "/usr/share/man/man1/tvgpub.1.gz",
                           "/usr/share/bash-completion/completions/tvginst",
                           "/usr/share/bash-completion/completions/tvgpub"}) {
    EXPECT_NE(section("installed").find(std::string("shipped ") + file + "\n"), std::string::npos) << out;
  }
  // The script sets COMP_WORDS and COMP_CWORD as bash would for "tvgpub publish x --dry" with the
  // cursor on the last word. The newline after --dry-run makes sure that it is the only completion
  // offered.
  EXPECT_NE(section("installed").find("completes: --dry-run\n"), std::string::npos) << out;
  // The page's source writes these hyphens as \-, hence the escapes in the script's pattern.
  EXPECT_NE(section("installed").find("man: sections=1 option=yes"), std::string::npos) << out;
  // The two values must part ways here: the rules come from the second package, while the policy
  // is still the text the script wrote over the archive before upgrading.
  EXPECT_NE(section("upgraded").find("rules=rules 2 policy=the update's policy\n"), std::string::npos) << out;
  EXPECT_NE(section("upgraded").find("timer=enabled\nunits=2\nstatus=install ok installed"), std::string::npos) << out;
  EXPECT_NE(section("upgraded").find("agent runs: last run "), std::string::npos) << out;
  // An empty section would also pass this check for absence, so it counts only together with the
  // line above, which shows that the agent ran after the upgrade.
  EXPECT_EQ(section("upgraded").find("check integrity fail"), std::string::npos) << out;
  EXPECT_NE(section("reinstalled").find("policy=the update's policy\n"), std::string::npos) << out;
  // Removal is held only to the rules file and the units. What becomes of the policy and the
  // timer's link is checked after the purge.
  EXPECT_NE(section("removed").find("rules=none "), std::string::npos) << out;
  EXPECT_NE(section("removed").find("units=0"), std::string::npos) << out;
  EXPECT_NE(section("purged").find("rules=none policy=none\n"), std::string::npos) << out;
  // state() prints unknown when dpkg-query fails, so after the purge dpkg must no longer know the
  // package at all.
  EXPECT_NE(section("purged").find("timer=disabled\nunits=0\nstatus=unknown"), std::string::npos) << out;
  // The root began with an empty /Applications, so 0 entries means that the parent folders the
  // package made are gone too. A folder that does not exist also counts as 0.
  EXPECT_NE(out.find("applications=0 record=0"), std::string::npos) << "purge leaves nothing of the product:\n" << out;
}

// The package is only read and unpacked with dpkg-deb, never installed, so this test needs no
// root.
TEST(Package, FollowsDebianConventionsAndLintianFindsNoFault) {
  TempDir dir;
  const std::string product = dir / "product";
  StageProduct(product, "rules 1\n");
  const CommandResult made = Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --json --output " +
                                    ShellQuote(dir / "out/tvginst_1.0-1_amd64.deb") + SigningKeyOption());
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string deb = dir / "out/tvginst_1.0-1_amd64.deb";

  const CommandResult control = RunCommand("dpkg-deb -f " + ShellQuote(deb) + " Depends", true);
  for (const char* library : {"libc6", "libcurl4", "libtinyxml2.6.2v5", "libssl3", "libsystemd0", "libuuid1", "libstdc++6"}) {
    EXPECT_NE(control.output.find(library), std::string::npos) << library << " in Depends: " << control.output;
  }
  const CommandResult listing = RunCommand("dpkg-deb -c " + ShellQuote(deb), true);
  for (const char* file : {"./usr/share/doc/tvginst/copyright", "./usr/share/doc/tvginst/changelog.Debian.gz",
                           "./usr/share/tvginst/tvginfo.oqc", "./usr/share/tvginst/tvginst.oqc.7z"}) {
    EXPECT_NE(listing.output.find(file), std::string::npos) << file << "\n" << listing.output;
  }
  // The first two names carry the end of the product folder's path, because the package does ship
  // both files, under /usr/share/tvginst. In the product folder they would belong to dpkg, which
  // would replace them on every upgrade. The other three are runtime files and may appear nowhere.
  for (const char* file : {"V1/tvginfo.oqc", "V1/tvginst.oqc.7z", "tvgerr.oqt", "tvginst.lock", "tvgstatus.txt"}) {
    EXPECT_EQ(listing.output.find(file), std::string::npos) << file << "\n" << listing.output;
  }
  // The newline ends the match at the agent's own name, so a longer file name that starts with
  // tvginst cannot stand in for it.
  EXPECT_NE(RunCommand("dpkg-deb --info " + ShellQuote(deb) + " md5sums", true).output.find("Guard V1/tvginst\n"),
            std::string::npos);
  // The debug information of the stripped agent and module, beside the package.
  for (const char* file : {"tvginst.debug", "libtvcf_osx_u.dylib.debug"}) {
    // The folder of debug files takes the package's name with .deb replaced by .debug, so it
    // follows from the --output path given above.
    const std::string path = dir / (std::string("out/tvginst_1.0-1_amd64.debug/") + file);
    EXPECT_NE(RunCommand("readelf -S " + ShellQuote(path), true).output.find(".debug_info"), std::string::npos) << path;
  }
  // The module, stripped, carries a valid signature again.
  const CommandResult unpacked = RunCommand("dpkg-deb -x " + ShellQuote(deb) + " " + ShellQuote(dir / "x"), true);
  ASSERT_EQ(unpacked.status, 0) << unpacked.output;
  const std::string module = dir / "x/Applications/Tarvex/Tarvex Guard V1/libtvcf_osx_u.dylib";
  // The printed count is compared and not the status, since grep -c exits with 1 when it counts 0
  // lines.
  EXPECT_EQ(RunCommand("readelf -S " + ShellQuote(module) + " | grep -c -e symtab -e debug_info", true).output, "0\n");
  const CommandResult signature = Tvgpub("verify-signature " + ShellQuote(module));
  EXPECT_EQ(signature.status, 0) << signature.output;

  // The service's exposure as systemd rates it, from the unit file alone (no running systemd needed).
  const CommandResult security = RunCommand(
      "systemd-analyze security --offline=true " + ShellQuote(dir / "x/lib/systemd/system/tvginst.service") + " 2>&1",
      true);
  const size_t level = security.output.find("Overall exposure level for tvginst.service: ");
  ASSERT_NE(level, std::string::npos) << security.output;
  // The phrase searched for is 44 characters long, so the number starts at level + 44. std::stod
  // stops at the first character that is no part of it: "2.1 OK" gives 2.1, which is within 3.5. A
  // lower figure means less exposure, so a unit that loses hardening settings can push this over
  // the limit.
  const double exposure = std::stod(security.output.substr(level + 44));
  EXPECT_LE(exposure, 3.5) << security.output;
  // These are plain substring searches, so "User=" also rules out DynamicUser=. The unit is known
  // to be readable by now, as systemd-analyze has just rated it.
  for (const char* setting : {"SuccessExitStatus", "KillMode=process", "User="}) {
    EXPECT_EQ(ReadFile(dir / "x/lib/systemd/system/tvginst.service").find(setting), std::string::npos) << setting;
  }

  // Lintian comes last so that a machine without it still runs all the checks above before the
  // skip.
  if (RunCommand("command -v lintian").status != 0) GTEST_SKIP() << "lintian is not installed (scripts/setup-deps.sh)";
  // Errors and warnings only; the tags the product folder's place brings are overridden in the package.
  const CommandResult lintian = RunCommand("lintian --no-tag-display-limit " + ShellQuote(deb) + " 2>&1", true);
  std::string faults;
  // Splits the output into lines. For "N: x\nW: y\n" (10 characters) the starts are 0, 5 and 10:
  // the first line is passed over, the second kept, and 10 ends the loop. A last line without a
  // newline sets start to npos, which ends it as well.
  for (size_t start = 0; start < lintian.output.size();) {
    const size_t end = lintian.output.find('\n', start);
    const std::string line = lintian.output.substr(start, end - start);
    if (line.compare(0, 3, "E: ") == 0 || line.compare(0, 3, "W: ") == 0) faults += line + "\n";
    start = end == std::string::npos ? end : end + 1;
  }
  EXPECT_EQ(faults, "") << lintian.output;
}

// A package whose agent refuses its own policy would install a product that never updates.
TEST(Package, RefusesAProductWithoutAPolicyItsAgentAccepts) {
  TempDir dir;
  const std::string product = dir / "product";
  StageProduct(product, "rules 1\n");
  const std::string key = dir / "other.pem";
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(key)).status, 0);
  tvge2e::Publisher publisher(product);
  // The option lets the publisher sign with a key the agent does not trust. The result stays
  // outside the product until the second case copies it in.
  ASSERT_EQ(publisher.Publish(publisher.Description(), dir / "other",
                              "--allow-untrusted-key --policy-key " + ShellQuote(key)).status, 0);
  // The good pair is kept so that the same product can be packaged at the end, which shows that
  // the refusals came from the policy alone.
  const std::string good = ReadFile(product + "/tvginst.oqc.7z");
  const std::string goodSignature = ReadFile(product + "/tvginst.oqc.7z.sig");
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* message;
  } cases[] = {
      {"no policy", [&] { std::remove((product + "/tvginst.oqc.7z").c_str()); }, "holds no tvginst.oqc.7z"},
      {"signed with another key",
       [&] {
         WriteFile(product + "/tvginst.oqc.7z", ReadFile(dir / "other/tvginst.oqc.7z"));
         WriteFile(product + "/tvginst.oqc.7z.sig", ReadFile(dir / "other/tvginst.oqc.7z.sig"));
       },
       "signature invalid"},
      {"not an archive", [&] { WriteFile(product + "/tvginst.oqc.7z", "not a policy"); }, "tvginst.oqc.7z"},
  };
  // The cases build on each other: the first removes the archive, the second writes both archive
  // and signature, and the third replaces only the archive, beside the signature the second one
  // left. A new case has to set every policy file it depends on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const CommandResult made = Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --output " +
                                      ShellQuote(dir / "out.deb"));
    EXPECT_EQ(made.status, 1) << made.output;
    EXPECT_NE(made.output.find(c.message), std::string::npos) << made.output;
    EXPECT_NE(made.output.find("the installed agent would"), std::string::npos) << made.output;
    // A refusal must leave no package behind. The same path is used for the good package below, so
    // its existence there is the work of that last call.
    EXPECT_FALSE(tvgtest::Exists(dir / "out.deb"));
  }
  WriteFile(product + "/tvginst.oqc.7z", good);
  WriteFile(product + "/tvginst.oqc.7z.sig", goodSignature);
  const CommandResult made =
      Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --output " + ShellQuote(dir / "out.deb"));
  EXPECT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(tvgtest::Exists(dir / "out.deb"));
  // The warning is expected only where the build has a development key beside it; elsewhere its
  // presence or absence is not checked.
  if (tvgtest::Exists(BinDir() + "/../dev-keys/policy-signing.pem")) {
    EXPECT_NE(made.output.find("WARNING: the packaged agent trusts policy documents with the DEVELOPMENT policy key"),
              std::string::npos)
        << made.output;
  }
}

TEST(Package, RefusesSetIdAndWorldWritableFiles) {
  const struct {
    const char* what;
    const char* path;
    mode_t mode;
    const char* message;
  } cases[] = {
      {"set-user-ID helper", "bin/helper", 04755, "set-user-ID or set-group-ID: refused"},
      {"set-group-ID program", "bin/helper", 02755, "set-user-ID or set-group-ID: refused"},
      {"world-writable program", "bin/helper", 0777, "writable by every user: refused"},
      {"world-writable folder", "bin", 0777, "writable by every user: refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case stages a product of its own, so that no mode set by one case is still there for
    // the next.
    TempDir dir;
    const std::string product = dir / "product";
    StageProduct(product, "rules\n");
    WriteFile(product + "/bin/helper", "#!/bin/sh\n");
    // The mode is set after the file is written, because writing to a file can clear its set-ID
    // bits. Unlike the mode given when a file is created, chmod's is not cut by the umask, so 0777
    // really lets every user write.
    ASSERT_EQ(chmod((product + "/" + c.path).c_str(), c.mode), 0);
    const CommandResult made = Tvgpub("package " + ShellQuote(product) + " --version 1.0-1 --output " +
                                      ShellQuote(dir / "out/x.deb"));
    EXPECT_EQ(made.status, 1);
    // The message must name the very entry at fault by its path within the product: the last case
    // expects "bin: writable by every user: refused", for the folder and not for the helper in it.
    EXPECT_NE(made.output.find(std::string(c.path) + ": " + c.message), std::string::npos) << made.output;
    EXPECT_FALSE(tvgtest::Exists(dir / "out/x.deb"));
  }
}

}  // namespace
