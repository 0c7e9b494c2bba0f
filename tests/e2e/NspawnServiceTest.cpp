// The package under a real systemd: Debian 12 booted in a systemd-nspawn container (tests/e2e/
// nspawn-service.sh), the package installed with dpkg, the timer's schedule, the hardened service
// run against an update served by nginx on the host's loopback (the container shares the host's
// network), a $updaterestart$ and a background script line inside that run, then a failing run: what
// systemctl, the journal and tvginst --status report each time. Label nspawn: the first run builds the
// container's root (a few minutes, cached), later runs take about a minute.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Delivery;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;

const char kFolder[] = "/Applications/Tarvex/Tarvex Guard V1";

// Where the container's root is kept between runs: $TVG_NSPAWN_CACHE, else /var/cache/tvg-nspawn.
std::string CacheFolder() {
  const char* cache = std::getenv("TVG_NSPAWN_CACHE");
  return cache != nullptr && *cache != '\0' ? cache : "/var/cache/tvg-nspawn";
}

const char kInside[] = R"SH(
p="/Applications/Tarvex/Tarvex Guard V1"
# systemctl answers once the manager's socket is up; then the boot is waited for.
for i in $(seq 1 300); do [ -n "$(systemctl is-system-running 2>/dev/null)" ] && break; sleep 0.2; done
timeout 120 systemctl is-system-running --wait >/dev/null 2>&1
echo "booted=$(systemctl is-system-running)"
dpkg -i /pkg/tvginst.deb >/dev/null 2>&1; echo "dpkg=$?"
dpkg --verify tvginst && echo "verify=ok"
echo "timer=$(systemctl is-enabled tvginst.timer)/$(systemctl is-active tvginst.timer)"
echo "calendar=$(systemctl show tvginst.timer -p TimersCalendar --value)"
echo "next=$(systemctl show tvginst.timer -p NextElapseUSecRealtime --value)"
echo "service=$(systemctl is-active tvginst.service)"
echo "exposure=$(systemd-analyze security tvginst.service 2>/dev/null | tail -n 1)"

echo "-- first run"
systemctl start tvginst.service; echo "start=$?"
echo "result=$(systemctl show tvginst.service -p Result --value)"
echo "data=$(cat "$p/data/a.dat" 2>/dev/null || echo none)"
echo "late=$(cat "$p/late.txt" 2>/dev/null || echo none)"
"$p/tvginst" --status; echo "status=$?"
journalctl -u tvginst.service -o cat --no-pager | grep '^tvginst: ' | sed 's/^/journal: /'

echo "-- failing run"
echo "not an archive" > "$p/tvginst.oqc.7z"
systemctl start tvginst.service >/dev/null 2>&1; echo "start=$?"
echo "result=$(systemctl show tvginst.service -p Result --value) state=$(systemctl is-failed tvginst.service)"
"$p/tvginst" --status; echo "status=$?"
journalctl -u tvginst.service -o cat --no-pager | grep '^tvginst: ' | tail -n 1 | sed 's/^/journal: /'
echo "-- end"
)SH";

TEST(Nspawn, TheServiceUnderSystemdReportsEachRunAndItsTimerIsScheduled) {
  if (geteuid() != 0) GTEST_SKIP() << "systemd-nspawn needs root";
#ifdef TVG_SANITIZED_BUILD
  GTEST_SKIP() << "a sanitized agent cannot run in the container: its Debian root has no sanitizer runtime";
#endif
  TempDir dir;
  tvgtest::NginxServer nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  const std::string folder = kFolder;

  // The product: an update of one file over HTTP; the service's onLeave restarts the agent, and a
  // line of the run's onLeave ends after the agent.
  Product product(dir / "product", tvgtest::BuildKeys());
  product.Install();
  Delivery file("a", "delivered over loopback", folder + "/data/a.dat", 2, tvgtest::ArchivePassword());
  nginx.PutFile("pkg/a.7z", file.archive);
  file.source = nginx.Url("/pkg/a.7z");
  product.WritePolicy(PolicyXml(
      "<retryCount>2</retryCount>",
      "<service name=\"s\">" + file.Xml() + "<onLeave><script>$updaterestart$</script></onLeave></service>"
      "<onLeave><script>sleep 2; echo late &gt; '" + folder + "/late.txt'</script></onLeave>"));
  const CommandResult packaged =
      RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet package " + ShellQuote(product.Folder()) +
                     " --version 1.0-1 --output " + ShellQuote(dir / "pkg/tvginst.deb") + " --signing-key " +
                     ShellQuote(TVG_TEST_SIGNING_KEY),
                 true);
  ASSERT_EQ(packaged.status, 0) << packaged.output;
  tvgtest::WriteFile(dir / "pkg/inside.sh", kInside);

  const CommandResult run = RunCommand(ShellQuote(tvgtest::TestSourceDir() + "/e2e/nspawn-service.sh") + " " +
                                           ShellQuote(CacheFolder()) + " " + ShellQuote(dir / "pkg") +
                                           " /pkg/inside.sh 2>&1",
                                       true);
  if (run.status == 77) GTEST_SKIP() << run.output;
  const std::string& out = run.output;
  const auto section = [&out](const std::string& title) {
    const size_t start = out.find("-- " + title);
    return start == std::string::npos ? std::string() : out.substr(start, out.find("\n-- ", start + 1) - start);
  };
  EXPECT_NE(out.find("booted=running"), std::string::npos) << out;
  EXPECT_NE(out.find("dpkg=0\nverify=ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("timer=enabled/active\n"), std::string::npos) << out;
  EXPECT_NE(out.find("calendar={ OnCalendar=*-*-* 00,06,12,18:00:00 ; next_elapse="), std::string::npos) << out;
  EXPECT_EQ(out.find("next=\n"), std::string::npos) << "the timer has a next run:\n" << out;
  EXPECT_NE(out.find("service=inactive\n"), std::string::npos) << "installing runs no update:\n" << out;
  EXPECT_NE(out.find("exposure=→ Overall exposure level for tvginst.service: "), std::string::npos) << out;

  // The run with its restart: one success, the successor's record, nothing left behind.
  const std::string first = section("first run");
  EXPECT_NE(first.find("start=0\nresult=success\n"), std::string::npos) << out;
  EXPECT_NE(first.find("data=delivered over loopback\n"), std::string::npos) << out;
  EXPECT_NE(first.find("late=late\n"), std::string::npos) << "the background line ran to its end:\n" << out;
  EXPECT_NE(first.find(": run ok in "), std::string::npos) << out;
  EXPECT_NE(first.find("status=0\n"), std::string::npos) << out;
  EXPECT_NE(first.find("journal: tvginst: run ok in "), std::string::npos) << out;

  const std::string failing = section("failing run");
  EXPECT_NE(failing.find("start=1\nresult=exit-code state=failed\n"), std::string::npos) << out;
  EXPECT_NE(failing.find(": run failed after "), std::string::npos) << out;
  EXPECT_NE(failing.find("status=1\n"), std::string::npos) << out;
  EXPECT_NE(failing.find("journal: tvginst: run failed after "), std::string::npos) << out;
  EXPECT_NE(out.find("-- end"), std::string::npos) << out;
  EXPECT_EQ(run.status, 0) << out;
}

}  // namespace
