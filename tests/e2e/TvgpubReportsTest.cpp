// What tvgpub's reports say against what the real agent then does, the served update checked through
// the agent's own fetch, and the machine-readable form of every report.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
#include "tvg/tvgSettings.h"
#include "support/NginxServer.h"
#include "support/PrivateApplications.h"
#include "support/TestSupport.h"

namespace {

using tvge2e::InstallAgent;
using tvge2e::Names;
using tvge2e::Publisher;
using tvge2e::Tvgpub;
using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// plan says, file by file, what the real tvginst then does. The product sits at the default folder
// (type-1 files are checked against the manifest there), in a private /Applications.
TEST(TvgpubPlan, AgreesFileByFileWithWhatTheAgentThenDoes) {
  // The test runs twice. The outer process starts the same test again by name in a child with a
  // private /Applications and turns the child's result, a skip included, into its own. The child
  // finds InPrivateApplications() true and goes on to the body below.
  if (!tvgtest::InPrivateApplications()) {
    const tvgtest::ChildRun child = tvgtest::RunWithPrivateApplications(tvgtest::CurrentTestName());
    if (child.skipped) GTEST_SKIP() << "no private /Applications: " << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    return;
  }
  const std::string product = "/Applications/Tarvex/Tarvex Guard V1";
  InstallAgent(product);
  WriteFile(product + "/bin/scanner", "#!/bin/sh\necho scanner 1.0\n");
  WriteFile(product + "/etc/rules.db", "rules 2\n");  // already what the update delivers
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(product)).status, 0);

  Publisher publisher(product);
  const CommandResult published = publisher.Publish(publisher.Description(), publisher.dir / "out",
                                                    "--update-url " + ShellQuote("file://" + publisher.dir / "out/"));
  ASSERT_EQ(published.status, 0) << published.output;
  // The agent starts from the policy archive in its own folder. The .sig belongs to exactly these
  // bytes, so both come from the same publish.
  WriteFile(product + "/tvginst.oqc.7z", ReadFile(publisher.dir / "out/tvginst.oqc.7z"));
  WriteFile(product + "/tvginst.oqc.7z.sig", ReadFile(publisher.dir / "out/tvginst.oqc.7z.sig"));

  // One file's row in the plan: its name in the description, its destination below the product
  // folder with the leading slash, whether it is to be installed, and the reason as the JSON
  // report words it.
  struct Expected {
    const char* file;
    const char* destination;
    bool install;
    const char* reason;
  };
  // Runs one round: take both plans and a snapshot of the files, run the agent, then compare. The
  // plans must come first, since the agent's run changes the state they describe. scripts holds
  // the script lines expected, each ended by a newline. An ASSERT that fails in here leaves the
  // lambda, not the test.
  const auto check = [&](const std::vector<Expected>& files, const std::string& scripts) {
    const CommandResult plan = Tvgpub("plan " + ShellQuote(product) + " " + ShellQuote(publisher.dir / "out"));
    ASSERT_EQ(plan.status, 0) << plan.output;
    const CommandResult json = Tvgpub("plan --json " + ShellQuote(product) + " " + ShellQuote(publisher.dir / "out"));
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"startup\": \"ok\""), std::string::npos) << json.output;
    // Contents alone would not show a file replaced by an identical one. A file put in place by a
    // rename has another inode, so the two together tell an untouched file from one delivered
    // again.
    std::vector<std::string> contents, inodes;
    for (const Expected& e : files) {
      contents.push_back(ReadFile(product + e.destination));
      struct stat info {};
      stat((product + e.destination).c_str(), &info);
      inodes.push_back(std::to_string(info.st_ino));
    }
    // Lines left by an earlier round would be counted as this round's.
    std::remove((product + "/scripts.log").c_str());
    ASSERT_EQ(RunCommand(ShellQuote(product + "/tvginst"), true).status, 0);
    const CommandResult log = Tvgpub("log " + ShellQuote(product));
    EXPECT_EQ(log.status, 0) << log.output;
    for (size_t i = 0; i < files.size(); ++i) {
      const Expected& e = files[i];
      SCOPED_TRACE(e.file);
      const std::string row = std::string(e.install ? "install" : "leave") + " ";
      // The text report may part action and name in two ways. For leave, this search takes two
      // blanks after the word and the next one takes four, which pads leave (5 letters) to the
      // width of install (7) plus two. For install both look for the same text.
      const size_t at = plan.output.find(row + " " + e.file);
      const size_t at2 = plan.output.find(std::string(e.install ? "install" : "leave  ") + "  " + e.file);
      EXPECT_TRUE(at != std::string::npos || at2 != std::string::npos) << plan.output;
      EXPECT_NE(json.output.find("\"name\": \"" + std::string(e.file) + "\", \"destination\": \"" + product +
                                 e.destination + "\", \"updateType\": "),
                std::string::npos);
      const size_t object = json.output.find("\"name\": \"" + std::string(e.file) + "\"");
      // Cuts the report down to this file's object, from its name to the next closing brace, so
      // that another file's action or reason cannot satisfy the checks below.
      const std::string rest = json.output.substr(object, json.output.find('}', object) - object);
      EXPECT_NE(rest.find(std::string("\"action\": \"") + (e.install ? "install" : "leave") + "\""), std::string::npos)
          << rest;
      EXPECT_NE(rest.find(std::string("\"reason\": \"") + e.reason + "\""), std::string::npos) << rest;
      struct stat info {};
      stat((product + e.destination).c_str(), &info);
      const bool replaced = std::to_string(info.st_ino) != inodes[i] || ReadFile(product + e.destination) != contents[i];
      EXPECT_EQ(replaced, e.install) << "the agent did what plan said";
    }
    // Script lines run in the background: give them a moment, then each planned line has run.
    size_t lines = 0;
    for (char c : scripts) lines += c == '\n';
    std::string ran;
    // Waits at most 50 times 100 ms, 5 seconds. With lines expected it stops once they are there.
    // With none expected it goes on for ten waits, about a second, so that a script that runs
    // against the plan has time to show up.
    for (int i = 0; i < 50; ++i) {
      ran = ReadFile(product + "/scripts.log");
      if (static_cast<size_t>(std::count(ran.begin(), ran.end(), '\n')) >= lines && (lines > 0 || i >= 10)) break;
      usleep(100000);
    }
    EXPECT_EQ(static_cast<size_t>(std::count(ran.begin(), ran.end(), '\n')), lines) << ran;
    // Looks for each script line in the text plan. Stepping to end + 1 relies on the newline after
    // the last line: without it end would be npos and start would wrap to 0.
    for (size_t start = 0; start < scripts.size();) {
      const size_t end = scripts.find('\n', start);
      EXPECT_NE(plan.output.find(scripts.substr(start, end - start)), std::string::npos) << plan.output;
      start = end + 1;
    }
  };
  // First: the manifest and the scanner are out of date, the rules are current.
  check({{"manifest", "/tvginfo.oqc", true, "digest differs"},
         {"scanner", "/bin/scanner", true, "version older"},
         {"rules", "/etc/rules.db", false, "nothing"}},
        "service engine onEnter: echo engine 2>&1\nfile engine/scanner onLeave: echo scanner\n");
  EXPECT_EQ(ReadFile(product + "/bin/scanner"), ReadFile(publisher.dir / "next/bin/scanner"));
  // Then: the delivered manifest records the new scanner, so nothing is left to do.
  check({{"manifest", "/tvginfo.oqc", false, "nothing"},
         {"scanner", "/bin/scanner", false, "nothing"},
         {"rules", "/etc/rules.db", false, "nothing"}},
        "");
}

// verify --url fetches what is served the way the agent does and catches what a web server got wrong.
TEST(TvgpubVerifyUrl, CatchesAMissingTruncatedOrReplacedArchiveOnTheServer) {
  tvgtest::NginxServer nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  Publisher publisher("/opt/client");
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "out", "--update-url " + nginx.Url("/")).status, 0);
  // The /. copies what is in the folder, not the folder itself, so that pkg/engine/rules.7z lies
  // right below the server's root, where the update URL leads.
  ASSERT_EQ(RunCommand("cp -r " + ShellQuote(publisher.dir / "out") + "/. " + ShellQuote(nginx.Root())).status, 0);
  const std::string url = nginx.Url("/");
  const CommandResult served = Tvgpub("verify --url " + ShellQuote(url));
  ASSERT_EQ(served.status, 0) << served.output;
  EXPECT_NE(served.output.find("3 file(s) in 2 service(s): all verified"), std::string::npos) << served.output;
  // Log lines hold method, path and status between bars. nginx answers a POST for a static file
  // with 405, so the GET with 200 is the fetch that brought the archive.
  bool posted = false, got = false;
  for (const std::string& line : nginx.AccessLog()) {
    posted = posted || (line.find("|POST|/pkg/engine/rules.7z|405|") != std::string::npos);
    got = got || (line.find("|GET|/pkg/engine/rules.7z|200|") != std::string::npos);
  }
  EXPECT_TRUE(posted && got) << "fetched as the agent fetches: POST, then GET";

  const std::string archive = nginx.Root() + "/pkg/engine/rules.7z";
  const std::string original = ReadFile(archive);
  std::string replaced = original;
  // Inverting all bits is sure to change the byte, whatever it was, and keeps the length. The size
  // check then passes and the SHA-256 has to catch it.
  replaced[replaced.size() / 2] = static_cast<char>(~replaced[replaced.size() / 2]);
  // Each case damages the served folder and gives the text verify must print. For a missing
  // archive that is its whole address; for a wrong size or digest the expected text has "..." in
  // place of the path.
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string message;
  } cases[] = {
      {"missing", [&] { std::remove(archive.c_str()); }, "FAIL engine/rules: " + url + "pkg/engine/rules.7z: archive missing"},
      {"truncated", [&] { WriteFile(archive, original.substr(0, original.size() - 1)); },
       "FAIL engine/rules: " + url + "...: archive size " + std::to_string(original.size() - 1)},
      {"replaced", [&] { WriteFile(archive, replaced); }, "FAIL engine/rules: " + url + "...: archive SHA-256"},
      {"policy missing", [&] { std::remove((nginx.Root() + "/tvginst.oqc.7z").c_str()); }, "tvginst.oqc.7z: the agent could not fetch it"},
  };
  // The order counts: after each case only the archive is put back, so the case that removes the
  // policy must be the last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const CommandResult result = Tvgpub("verify --url " + ShellQuote(url));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    WriteFile(archive, original);
  }
}

// A file archive is bounded by its own published size, as the agent bounds it, not by the cap of policy
// and redirection documents (16 MiB): a 17 MiB archive served by nginx verifies, and one byte more than
// its published size does not.
TEST(TvgpubVerifyUrl, FileArchivesAreBoundedByTheirPublishedSize) {
  tvgtest::NginxServer nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  Publisher publisher("/opt/client");
  WriteFile(publisher.dir / "big.bin", tvgtest::RandomBytes(17u << 20, 17));  // random: 7z cannot shrink it
  const std::string description =
      "<oqUpdate>\n"
      "  <service name=\"big\">\n"
      "    <file name=\"blob\" payload=\"big.bin\">\n"
      "      <destination>/opt/client/big.bin</destination><updateType>2</updateType>\n"
      "    </file>\n"
      "  </service>\n"
      "</oqUpdate>\n";
  const CommandResult published =
      publisher.Publish(description, publisher.dir / "out", "--update-url " + ShellQuote(nginx.Url("/")));
  ASSERT_EQ(published.status, 0) << published.output;
  ASSERT_EQ(RunCommand("cp -r " + ShellQuote(publisher.dir / "out") + "/. " + ShellQuote(nginx.Root())).status, 0);
  const std::string archive = nginx.Root() + "/pkg/big/blob.7z";
  // Guards the test's point: the archive itself must exceed 16 MiB (16,777,216 bytes), and 17 MiB
  // is 17,825,792. Had 7z shrunk it, a cap of 16 MiB would go unnoticed.
  ASSERT_GT(tvgtest::ReadFile(archive).size(), 17u << 20);

  const CommandResult served = Tvgpub("verify --url " + ShellQuote(nginx.Url("/")));
  EXPECT_EQ(served.status, 0) << served.output;
  EXPECT_NE(served.output.find("1 file(s) in 1 service(s): all verified"), std::string::npos) << served.output;

  // The published bytes stay as they are and one more follows them, so the archive is whole but
  // too long.
  ASSERT_EQ(RunCommand("printf x >> " + ShellQuote(archive)).status, 0);
  const CommandResult longer = Tvgpub("verify --url " + ShellQuote(nginx.Url("/")));
  EXPECT_EQ(longer.status, 1) << longer.output;
  EXPECT_NE(longer.output.find("FAIL big/blob: "), std::string::npos) << longer.output;
}

// Every report has a machine-readable form that says the same as the text.
TEST(TvgpubJson, ReportsHaveAJsonForm) {
  Publisher publisher("/opt/client");
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "out").status, 0);
  // Each row is a command line, fragments its output must contain and the exit status. publish
  // goes to a new folder, again, because out exists already and would be refused without --force.
  // The manifest row comes last because it rewrites the manifest that an earlier row shows.
  const struct {
    std::string arguments;
    std::vector<std::string> members;
    int status;
  } cases[] = {
      {"verify --json " + ShellQuote(publisher.dir / "out"), {"\"verified\": true", "\"who\": \"engine/scanner\""}, 0},
      {"manifest --show --json " + ShellQuote(publisher.dir / "next/tvginfo.oqc"),
       {"\"version\": \"0001.0000.0000.0000\"", "\"name\": \"bin/scanner\", \"version\": \"0001.0001.0000.0000\""}, 0},
      {"log --json " + ShellQuote(publisher.dir / "next"), {"\"exists\": false", "\"records\": []"}, 0},
      {"show --json " + ShellQuote(publisher.dir / "out/tvginst.oqc.7z"), {"\"name\": \"tvginst.oqc\"", "<oqUpdate"}, 0},
      {"plan --json " + ShellQuote(publisher.dir / "next") + " " + ShellQuote(publisher.dir / "out"),
       {"\"startup\": \"ok\"", "\"name\": \"engine\", \"selected\": true"}, 0},
      {"publish --json " + ShellQuote(publisher.dir / "update.xml") + " " + ShellQuote(publisher.dir / "again"),
       {"\"files\": 3", "\"services\": 2"}, 0},
      {"manifest --json " + ShellQuote(publisher.dir / "next") + " --set bin/scanner=1.1.0.0",
       {"\"files\": [", "\"bin/scanner\""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Standard output alone: warnings (the development key's) go to standard error.
    const CommandResult result = RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    // One JSON value, checked by an independent parser.
    WriteFile(publisher.dir / "report.json", result.output);
    // json.tool exits with an error on malformed input and on anything after the first value, so a
    // stray line of text would fail here. The fragments below could not show that.
    EXPECT_EQ(RunCommand("python3 -m json.tool " + ShellQuote(publisher.dir / "report.json") + " >/dev/null").status, 0)
        << result.output;
    for (const std::string& member : c.members) EXPECT_NE(result.output.find(member), std::string::npos) << result.output;
  }
  // Names with quotes, backslashes and control characters come back unchanged through a JSON parser.
  const std::string odd = "odd \"name\\\twith\x01controls";
  // The file has to exist before the manifest is written: with no file named on its command line,
  // manifest lists the whole folder and so picks it up.
  WriteFile(publisher.dir / ("next/" + odd), "odd file");
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(publisher.dir / "next") + " --set bin/scanner=1.1.0.0").status, 0);
  const CommandResult shownJson = Tvgpub("manifest --show --json " + ShellQuote(publisher.dir / "next/tvginfo.oqc"));
  WriteFile(publisher.dir / "odd.json", shownJson.output);
  // Counts, over all folders in the report, the entries whose parsed name equals the second
  // argument. The expected 1 means the name came through unchanged and was listed once. As an
  // argument it stays out of the Python source, where it would need escaping again.
  const CommandResult names = RunCommand(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(sum(f[\"name\"] == sys.argv[2] for g in d[\"folders\"] for f in g[\"files\"]))' " +
      ShellQuote(publisher.dir / "odd.json") + " " + ShellQuote(odd));
  EXPECT_EQ(names.output, "1\n") << shownJson.output;

  // show prints the document the agent will read.
  const CommandResult shown = Tvgpub("show " + ShellQuote(publisher.dir / "out/tvginst.oqc.7z"));
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("<service name=\"engine\">"), std::string::npos) << shown.output;
  // ... after what its signature file says and whether the agent trusts it.
  EXPECT_EQ(0u, shown.output.find("-- tvginst.oqc.7z.sig: product " + std::string(tvg::settings::kProductId) +
                                  ", role policy, place tvginst.oqc.7z, 1 signature(s): ok --\n"))
      << shown.output;
  EXPECT_EQ(Tvgpub("show " + ShellQuote(publisher.dir / "next/tvginst")).status, 1);
}

}  // namespace
