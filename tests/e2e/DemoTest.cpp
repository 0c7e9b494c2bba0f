// The demo command, run against this build tree, must show what its report promises.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/OpenSslReference.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::ShellQuote;

// The report section that starts with title, up to the next section.
std::string Section(const std::string& report, const std::string& title) {
  const size_t start = report.find(title);
  if (start == std::string::npos) return std::string();
  const size_t end = report.find("\n-- ", start + title.size());
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The demo installs at the default product folder, in a private "/Applications" of its own (the demo
// sets that up itself), so the machine's "/Applications" is never created, changed or removed.
TEST(Demo, RunsEndToEndAndReportsEachRun) {
  if (geteuid() != 0) GTEST_SKIP() << "the demo's private /Applications needs root";
  tvgtest::TempDir dir;
  const std::string out = dir / "demo-out";
  const tvgtest::CommandResult demo = tvgtest::RunCommand(
      "TVG_DEMO_SKIP_SETUP=1 TVG_DEMO_SKIP_BUILD=1 TVG_DEMO_BUILD_DIR=" + ShellQuote(tvgtest::BinDir() + "/..") +
          " bash " + ShellQuote(tvgtest::TestSourceDir() + "/../scripts/demo.sh") + " " + ShellQuote(out),
      true);
  if (demo.status == 125) GTEST_SKIP() << "no private /Applications for the demo: " << demo.output;
  ASSERT_EQ(demo.status, 0) << demo.output;
  const std::string report = tvgtest::ReadFile(out + "/report.txt");
  EXPECT_NE(report.find("verified:  5 file(s) in 2 service(s): all verified"), std::string::npos) << report;
  // The signature check of both signed documents, as tvgpub verify reports it.
  for (const char* document : {"policy tvginst.oqc", "redirection lists/extras.oqc.7z"}) {
    const size_t at = report.find(std::string("  ok   ") + document);
    ASSERT_NE(at, std::string::npos) << document << "\n" << report;
    EXPECT_NE(report.substr(at, report.find('\n', at) - at).find("signature valid, serial 200, expires "),
              std::string::npos) << document;
  }

  const std::string first = Section(report, "-- first run");
  for (const char* line : {"bin/scanner          1", "etc/signatures.db    2", "tvginfo.oqc          2",
                           "etc/status.txt       3     (absent)"}) {
    const size_t at = first.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << first;
    EXPECT_NE(first.substr(at, first.find('\n', at) - at).find("updated"), std::string::npos) << line;
  }
  EXPECT_NE(first.find("0001.0000.0000.0000 -> 0001.0001.0000.0000"), std::string::npos) << first;
  EXPECT_NE(first.find("file scanner onLeave: demo scanner 1.1"), std::string::npos) << first;
  EXPECT_NE(first.find("$del$ removed"), std::string::npos) << first;
  EXPECT_NE(first.find("no error log"), std::string::npos) << first;
  EXPECT_NE(first.find("etc/extras.txt       2"), std::string::npos) << first;
  EXPECT_NE(first.find("tvgstate.oqc (recorded as each document is accepted):\n  policy 200\n  redirection 200 http://"),
            std::string::npos) << first;

  const std::string second = Section(report, "-- second run");
  EXPECT_EQ(second.find("updated"), std::string::npos) << second;
  EXPECT_NE(second.find("replaced by the same content (type 3: always)"), std::string::npos) << second;
  EXPECT_NE(second.find("archives fetched from nginx:\n  /pkg/engine/status.7z\nredirection documents fetched"),
            std::string::npos) << second;
  EXPECT_NE(second.find("no error log"), std::string::npos) << second;

  const std::string third = Section(report, "-- third run");
  // The archive is one byte longer than its published zipSize: the transfer stops at the cap, and the
  // archive fails its size check with the length the server announced.
  const std::string archive = out + "/published/pkg/engine/status.7z";  // whole again after the run
  const std::string damagedSize = std::to_string(tvgtest::ReadFile(archive).size() + 1);
  EXPECT_NE(third.find("etc/status.7z]:[ZipFileSize][" + damagedSize + "]"), std::string::npos) << third;
  EXPECT_EQ(third.find("[CUrl_error]"), std::string::npos) << third;

  // The replayed older redirection document is refused before anything is fetched or run.
  const std::string fourth = Section(report, "-- fourth run");
  EXPECT_NE(fourth.find("/lists/extras.oqc.7z][serial 100 below 200]"), std::string::npos) << fourth;
  EXPECT_EQ(fourth.find("updated"), std::string::npos) << fourth;
  EXPECT_NE(fourth.find("script lines run:\nerror log:"), std::string::npos) << fourth;
  EXPECT_NE(fourth.find("  policy 200\n  redirection 200 "), std::string::npos) << fourth;

  // Genuine documents out of place: swapped in from another redirection, or of another product.
  const std::string fifth = Section(report, "-- fifth run");
  EXPECT_NE(fifth.find("/lists/extras.oqc.7z][signed for another place]"), std::string::npos) << fifth;
  EXPECT_EQ(fifth.find("updated"), std::string::npos) << fifth;
  const std::string sixth = Section(report, "-- sixth run");
  EXPECT_NE(sixth.find("/lists/extras.oqc.7z][signed for another product]"), std::string::npos) << sixth;
  EXPECT_EQ(sixth.find("updated"), std::string::npos) << sixth;
  EXPECT_NE(sixth.find("  policy 200\n  redirection 200 "), std::string::npos) << sixth;

  // One rotation: root 2 replaces the policy key. The agent walks it, takes the update republished under
  // the new key, and from then on refuses a document signed with the old one, whatever its serial.
  EXPECT_NE(report.find("root 2: accepted (previous root keys 1 of 1 (needs 1), own root keys 1 of 1 (needs 1)"),
            std::string::npos) << report;
  const std::string seventh = Section(report, "-- seventh run");
  EXPECT_NE(seventh.find("no error log"), std::string::npos) << seventh;
  EXPECT_NE(seventh.find("  policy 300\n  redirection 300 "), std::string::npos) << seventh;
  EXPECT_NE(seventh.find("root the agent holds: version 2"), std::string::npos) << seventh;
  const std::string eighth = Section(report, "-- eighth run");
  EXPECT_NE(eighth.find("/lists/extras.oqc.7z][signature invalid]"), std::string::npos) << eighth;
  EXPECT_EQ(eighth.find("updated"), std::string::npos) << eighth;
  EXPECT_NE(eighth.find("  policy 300\n  redirection 300 "), std::string::npos) << eighth;
  // The daily database: day 1 from its full archive, day 2 from the delta alone, with the bytes saved.
  const std::string ninth = Section(report, "-- ninth run");
  EXPECT_NE(ninth.find("  /db/pkg/database/daily.7z "), std::string::npos) << ninth;
  const std::string tenth = Section(report, "-- tenth run");
  EXPECT_NE(tenth.find("rebuilt from delta deltas/pkg/database/daily."), std::string::npos) << tenth;
  EXPECT_NE(tenth.find("fetched from nginx (path, bytes):\n  /db/deltas/pkg/database/daily."), std::string::npos)
      << tenth;
  EXPECT_EQ(tenth.find("daily.7z"), std::string::npos) << "the archive stays on the server: " << tenth;
  EXPECT_NE(report.find("tvgpub plan:\n    install  daily"), std::string::npos) << report;
  EXPECT_NE(report.find("by delta deltas/pkg/database/daily."), std::string::npos) << report;
  const size_t saved = report.find("bytes saved: the delta is ");
  ASSERT_NE(saved, std::string::npos) << report;
  const std::string day2 = tvgtest::ReadFile(out + "/installed-product/etc/daily.db");
  EXPECT_EQ(tvgtest::Sha256Hex(day2).substr(0, 16), tenth.substr(tenth.find("etc/daily.db now: ") + 18, 16));
  // At most a twentieth of the archive travels.
  const unsigned long long delta = std::stoull(report.substr(saved + 26));
  const unsigned long long full = std::stoull(report.substr(report.find("where the full archive is ", saved) + 26));
  EXPECT_LT(delta * 20, full) << report.substr(saved);

  // The product folder is handed back as a copy in the demo's folder; the one the agent used lay in a
  // private "/Applications", never in the machine's own.
  EXPECT_TRUE(tvgtest::Exists(out + "/installed-product/bin/scanner"));
  EXPECT_NE(report.find("in a private /Applications (a tmpfs of this demo's own mount namespace)"), std::string::npos)
      << report;
}

}  // namespace
