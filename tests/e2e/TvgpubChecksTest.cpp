// The mistakes a publisher can make that ship a broken update while every archive is intact: each is
// refused by tvgpub with its message, and nothing is left behind. Also what the new reports say
// against what the real agent then does, and the served update checked through the agent's fetch.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/NginxServer.h"
#include "support/PrivateApplications.h"
#include "support/TestSupport.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

CommandResult Tvgpub(const std::string& arguments) {
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments, true);
}

// A product folder with the built agent, its module and the system's codec library.
void InstallAgent(const std::string& folder) {
  WriteFile(folder + "/tvginst", ReadFile(BinDir() + "/tvginst"));
  WriteFile(folder + "/libtvcf_osx_u.dylib", ReadFile(BinDir() + "/libtvcf_osx_u.dylib"));
  WriteFile(folder + "/7z.so", ReadFile("/usr/lib/p7zip/7z.so"));
  ASSERT_EQ(chmod((folder + "/tvginst").c_str(), 0755), 0);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  const CommandResult listing = RunCommand("ls -A " + ShellQuote(folder));
  size_t start = 0;
  while (start < listing.output.size()) {
    const size_t end = listing.output.find('\n', start);
    names.push_back(listing.output.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

// The publisher's side: the product as it should be after the update (next/), its manifest with the
// scanner's new version, and a description delivering that manifest first and the files after it.
class Publisher {
 public:
  explicit Publisher(std::string client) : client_(std::move(client)) {
    InstallAgent(dir / "next");
    WriteFile(dir / "next/bin/scanner", "#!/bin/sh\necho scanner 1.1\n");
    WriteFile(dir / "next/etc/rules.db", "rules 2\n");
    Manifest("--set bin/scanner=1.1.0.0");
  }

  CommandResult Manifest(const std::string& arguments) {
    return Tvgpub("manifest " + ShellQuote(dir / "next") + " " + arguments);
  }

  std::string Description() const {
    return "<oqUpdate>\n"
           "  <policy><updateUrl>http://127.0.0.1:1/</updateUrl></policy>\n"
           "  <service name=\"manifest\">\n"
           "    <file name=\"manifest\" payload=\"next/tvginfo.oqc\">\n"
           "      <destination>" + client_ + "/tvginfo.oqc</destination><updateType>2</updateType>\n"
           "    </file>\n"
           "  </service>\n"
           "  <service name=\"engine\">\n"
           "    <onEnter><script>echo engine 2&gt;&amp;1 &gt;&gt; '" + client_ + "/scripts.log'</script></onEnter>\n"
           "    <file name=\"scanner\" payload=\"next/bin/scanner\">\n"
           "      <version>1.1.0.0</version><destination>" + client_ + "/bin/scanner</destination>\n"
           "      <updateType>1</updateType>\n"
           "      <onLeave><script>echo scanner &gt;&gt; '" + client_ + "/scripts.log'</script></onLeave>\n"
           "    </file>\n"
           "    <file name=\"rules\" payload=\"next/etc/rules.db\">\n"
           "      <destination>" + client_ + "/etc/rules.db</destination><updateType>2</updateType>\n"
           "    </file>\n"
           "  </service>\n"
           "</oqUpdate>\n";
  }

  CommandResult Publish(const std::string& description, const std::string& out, const std::string& extra = "") {
    WriteFile(dir / "update.xml", description);
    return Tvgpub("publish " + ShellQuote(dir / "update.xml") + " " + ShellQuote(out) + " " + extra);
  }

  TempDir dir;

 private:
  std::string client_;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// 1-based line of the first occurrence of needle.
int LineOf(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

TEST(TvgpubChecks, EveryShippableMistakeIsRefusedWithItsMessageAndLeavesNothing) {
  const std::string client = "/opt/client";
  const std::string good = Publisher(client).Description();
  const std::string rules = "<file name=\"rules\" payload=\"next/etc/rules.db\">";
  const std::string engineService = "<service name=\"engine\">";
  const std::string manifestService =
      good.substr(good.find("  <service name=\"manifest\">"),
                  good.find(engineService) - good.find("  <service name=\"manifest\">") - 2);
  struct Case {
    const char* what;
    std::string description;
    std::string message;
    std::function<void(Publisher&)> prepare;
    std::string extra;
    std::string out = "out";
  } cases[] = {
      // Reading: a conforming parser, names as the agent reads them, sources below the published folder.
      {"bare ampersand", Replace(good, "2&gt;&amp;1", "2>&1"),
       ":" + std::to_string(LineOf(good, "2&gt;&amp;1")) + ":", nullptr, ""},
      {"unclosed element", Replace(good, "</service>\n  <service", "\n  <service"), "not well-formed", nullptr, ""},
      {"mis-cased service", Replace(Replace(good, engineService, "<Service name=\"engine\">"), "  </service>\n</oqUpdate>",
                                    "  </Service>\n</oqUpdate>"),
       ":" + std::to_string(LineOf(good, engineService)) + ": <oqUpdate>: unknown element <Service> (names are "
       "case-sensitive: did you mean <service>?)", nullptr, ""},
      {"mis-cased file", Replace(Replace(good, rules, "<File name=\"rules\" payload=\"next/etc/rules.db\">"),
                                 "<updateType>2</updateType>\n    </file>\n  </service>\n</oqUpdate>",
                                 "<updateType>2</updateType>\n    </File>\n  </service>\n</oqUpdate>"),
       "unknown element <File>", nullptr, ""},
      {"mis-cased onLeave", Replace(Replace(good, "<onLeave><script>echo scanner", "<onleave><script>echo scanner"),
                                    "scripts.log'</script></onLeave>", "scripts.log'</script></onleave>"),
       "did you mean <onLeave>?", nullptr, ""},
      {"misspelt script", Replace(Replace(good, "<script>echo engine", "<scirpt>echo engine"),
                                  "scripts.log'</script></onEnter>", "scripts.log'</scirpt></onEnter>"),
       "<onEnter>: unknown element <scirpt>", nullptr, ""},
      {"mis-cased attribute", Replace(good, "<file name=\"rules\"", "<file Name=\"rules\""),
       "<file>: unknown attribute Name (names are case-sensitive: did you mean name?)", nullptr, ""},
      {"misspelt destination", Replace(good, "<destination>" + client + "/etc/rules.db</destination>",
                                       "<destnation>" + client + "/etc/rules.db</destnation>"),
       "unknown element <destnation>", nullptr, ""},
      {"element given twice", Replace(good, "<version>1.1.0.0</version>", "<version>1.1.0.0</version><version>1.2.0.0</version>"),
       "<version> given twice", nullptr, ""},
      {"absolute source", Replace(good, rules, rules + "<source>/pkg/rules.7z</source>"),
       "<source> /pkg/rules.7z must be a relative path", nullptr, ""},
      {"source leaving the folder", Replace(good, rules, rules + "<source>pkg/../../rules.7z</source>"),
       "without \"..\"", nullptr, ""},
      {"no update type", Replace(good, "<updateType>2</updateType>\n    </file>\n  </service>\n</oqUpdate>",
                                 "\n    </file>\n  </service>\n</oqUpdate>"),
       "<file name=\"rules\">: needs an <updateType>", nullptr, ""},
      // What the delivered manifest vouches for.
      {"manifest without tvginst", good, "the delivered manifest does not list tvginst",
       [](Publisher& p) { ASSERT_EQ(p.Manifest("--only 7z.so bin/scanner etc/rules.db --set bin/scanner=1.1.0.0").status, 0); }, ""},
      {"manifest without the codec", good, "the delivered manifest does not list 7z.so",
       [](Publisher& p) { ASSERT_EQ(p.Manifest("--only tvginst bin/scanner etc/rules.db --set bin/scanner=1.1.0.0").status, 0); }, ""},
      {"clients run another tvginst", good, "the delivered manifest lists tvginst with SHA-256",
       [](Publisher& p) { WriteFile(p.dir / "other-tvginst", "another agent build"); }, "--agent other-tvginst"},
      {"payload edited after the manifest", good, "(changed after tvgpub manifest?)",
       [](Publisher& p) { WriteFile(p.dir / "next/etc/rules.db", "rules 2, edited\n"); }, ""},
      {"version raise forgotten", good, "records version 0001.0000.0000.0000 for " + client + "/bin/scanner, older than "
       "the 0001.0001.0000.0000 delivered",
       [](Publisher& p) { ASSERT_EQ(p.Manifest("").status, 0); }, ""},
      {"type 1 without a manifest service", Replace(good, manifestService, ""),
       "update type 1 (by version) needs a manifest delivered in an earlier service", nullptr, ""},
      {"manifest in the same service", Replace(Replace(good, manifestService, ""), engineService + "\n",
                                               engineService + "\n" + manifestService.substr(manifestService.find("    <file"),
                                               manifestService.find("  </service>") - manifestService.find("    <file"))),
       "needs a manifest delivered in an earlier service", nullptr, ""},
      // Where the update is written.
      {"out folder holds the description", good, "holds the description", nullptr, "--force", "."},
      {"out folder holds a payload", good, "holds the payload", nullptr, "--force", "next"},
      {"force over a folder tvgpub did not publish", good, "--force replaces only a folder tvgpub published",
       [](Publisher& p) { WriteFile(p.dir / "out/keep.txt", "the publisher's notes"); }, "--force"},
      {"update URL the agent cannot fetch", good, "updateUrl ftp://example.org/: expected a URL", nullptr,
       "--update-url ftp://example.org/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Publisher publisher(client);
    if (c.prepare) c.prepare(publisher);
    const std::vector<std::string> before = Names(publisher.dir.path());
    const std::string next = ReadFile(publisher.dir / "next/etc/rules.db");
    WriteFile(publisher.dir / "update.xml", c.description);
    const CommandResult result =
        RunCommand("cd " + ShellQuote(publisher.dir.path()) + " && " + ShellQuote(BinDir() + "/tvgpub") +
                       " --quiet publish update.xml " + c.out + " " + c.extra,
                   true);
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    if (c.extra.empty() && c.out == "out") {
      EXPECT_NE(result.output.find("update.xml"), std::string::npos) << "names the description: " << result.output;
    }
    std::vector<std::string> expected = before;
    if (std::find(expected.begin(), expected.end(), "update.xml") == expected.end()) expected.push_back("update.xml");
    std::vector<std::string> after = Names(publisher.dir.path());
    std::sort(expected.begin(), expected.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected) << "a refused publish leaves nothing behind and removes nothing";
    EXPECT_EQ(ReadFile(publisher.dir / "next/etc/rules.db"), next);
    if (Exists(publisher.dir / "out/keep.txt")) {
      EXPECT_EQ(ReadFile(publisher.dir / "out/keep.txt"), "the publisher's notes");
    }
  }

  // The same description without a mistake publishes, and --force then replaces what tvgpub made.
  Publisher publisher(client);
  const CommandResult published = publisher.Publish(good, publisher.dir / "out");
  ASSERT_EQ(published.status, 0) << published.output;
  EXPECT_TRUE(Exists(publisher.dir / "out/.tvgpub-published"));
  EXPECT_EQ(publisher.Publish(good, publisher.dir / "out", "--force").status, 0);
  // "&" written as &amp; arrives at the agent's reader as "&".
  const CommandResult plan = Tvgpub("plan " + ShellQuote(publisher.dir / "next") + " " + ShellQuote(publisher.dir / "out"));
  ASSERT_EQ(plan.status, 0) << plan.output;
  EXPECT_NE(plan.output.find("echo engine 2>&1 >> '" + client + "/scripts.log'"), std::string::npos) << plan.output;
}

// Type-1 files the installed manifest already vouches for are the one case with a real reason to
// publish without a manifest service: publish and verify both need to be told.
TEST(TvgpubChecks, UnvouchedType1FilesPassOnlyWhenAllowedAndVerifyChecksTheSame) {
  Publisher publisher("/opt/client");
  std::string description = publisher.Description();
  const size_t start = description.find("  <service name=\"manifest\">");
  description.erase(start, description.find("  <service name=\"engine\">") - start);
  const CommandResult allowed = publisher.Publish(description, publisher.dir / "out", "--allow-unvouched");
  ASSERT_EQ(allowed.status, 0) << allowed.output;
  const CommandResult strict = Tvgpub("verify " + ShellQuote(publisher.dir / "out"));
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.output.find("FAIL consistency: engine/scanner: update type 1 (by version) needs a manifest"),
            std::string::npos)
      << strict.output;
  EXPECT_EQ(Tvgpub("verify --allow-unvouched " + ShellQuote(publisher.dir / "out")).status, 0);

  // verify reads the delivered manifest from the published archives: another agent on clients is caught.
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "full").status, 0);
  WriteFile(publisher.dir / "other-tvginst", "another agent build");
  const CommandResult other = Tvgpub("verify --agent " + ShellQuote(publisher.dir / "other-tvginst") + " " +
                                     ShellQuote(publisher.dir / "full"));
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.output.find("the delivered manifest lists tvginst with SHA-256"), std::string::npos) << other.output;
}

TEST(TvgpubChecks, AnInterruptedPublishLeavesNoTemporaryFolder) {
  Publisher publisher("/opt/client");
  // A payload large enough that packing it takes a while.
  ASSERT_EQ(RunCommand("head -c 48000000 /dev/urandom > " + ShellQuote(publisher.dir / "next/etc/rules.db")).status, 0);
  ASSERT_EQ(publisher.Manifest("--set bin/scanner=1.1.0.0").status, 0);
  WriteFile(publisher.dir / "update.xml", publisher.Description());
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    const CommandResult run = RunCommand(
        "cd " + ShellQuote(publisher.dir.path()) + " && (" + ShellQuote(BinDir() + "/tvgpub") +
        " --quiet publish update.xml out & pid=$!; "
        "for i in $(seq 400); do if ls -d out.tvgpub-*.tmp/pkg/engine/scanner.7z >/dev/null 2>&1; then break; fi; "
        "sleep 0.05; done; kill -" + signal + " $pid; wait $pid; echo status=$?)",
        true);
    EXPECT_NE(run.output.find("status=" + std::string(signal[0] == 'I' ? "130" : "143")), std::string::npos)
        << "ended by the signal, not finished: " << run.output;
    const std::vector<std::string> left = Names(publisher.dir.path());
    for (const std::string& name : left) EXPECT_EQ(name.find(".tvgpub-"), std::string::npos) << name;
    EXPECT_FALSE(Exists(publisher.dir / "out"));
  }
}

// plan says, file by file, what the real tvginst then does. The product sits at the default folder
// (type-1 files are checked against the manifest there), in a private /Applications.
TEST(TvgpubPlan, AgreesFileByFileWithWhatTheAgentThenDoes) {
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
  WriteFile(product + "/tvginst.oqc.7z", ReadFile(publisher.dir / "out/tvginst.oqc.7z"));

  struct Expected {
    const char* file;
    const char* destination;
    bool install;
    const char* reason;
  };
  const auto check = [&](const std::vector<Expected>& files, const std::string& scripts) {
    const CommandResult plan = Tvgpub("plan " + ShellQuote(product) + " " + ShellQuote(publisher.dir / "out"));
    ASSERT_EQ(plan.status, 0) << plan.output;
    const CommandResult json = Tvgpub("plan --json " + ShellQuote(product) + " " + ShellQuote(publisher.dir / "out"));
    ASSERT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"startup\": \"ok\""), std::string::npos) << json.output;
    std::vector<std::string> contents, inodes;
    for (const Expected& e : files) {
      contents.push_back(ReadFile(product + e.destination));
      struct stat info {};
      stat((product + e.destination).c_str(), &info);
      inodes.push_back(std::to_string(info.st_ino));
    }
    std::remove((product + "/scripts.log").c_str());
    ASSERT_EQ(RunCommand(ShellQuote(product + "/tvginst"), true).status, 0);
    const CommandResult log = Tvgpub("log " + ShellQuote(product));
    EXPECT_EQ(log.status, 0) << log.output;
    for (size_t i = 0; i < files.size(); ++i) {
      const Expected& e = files[i];
      SCOPED_TRACE(e.file);
      const std::string row = std::string(e.install ? "install" : "leave") + " ";
      const size_t at = plan.output.find(row + " " + e.file);
      const size_t at2 = plan.output.find(std::string(e.install ? "install" : "leave  ") + "  " + e.file);
      EXPECT_TRUE(at != std::string::npos || at2 != std::string::npos) << plan.output;
      EXPECT_NE(json.output.find("\"name\": \"" + std::string(e.file) + "\", \"destination\": \"" + product +
                                 e.destination + "\", \"updateType\": "),
                std::string::npos);
      const size_t object = json.output.find("\"name\": \"" + std::string(e.file) + "\"");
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
    for (int i = 0; i < 50; ++i) {
      ran = ReadFile(product + "/scripts.log");
      if (static_cast<size_t>(std::count(ran.begin(), ran.end(), '\n')) >= lines && (lines > 0 || i >= 10)) break;
      usleep(100000);
    }
    EXPECT_EQ(static_cast<size_t>(std::count(ran.begin(), ran.end(), '\n')), lines) << ran;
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
  ASSERT_EQ(RunCommand("cp -r " + ShellQuote(publisher.dir / "out") + "/. " + ShellQuote(nginx.Root())).status, 0);
  const std::string url = nginx.Url("/");
  const CommandResult served = Tvgpub("verify --url " + ShellQuote(url));
  ASSERT_EQ(served.status, 0) << served.output;
  EXPECT_NE(served.output.find("3 file(s) in 2 service(s): all verified"), std::string::npos) << served.output;
  bool posted = false, got = false;
  for (const std::string& line : nginx.AccessLog()) {
    posted = posted || (line.find("|POST|/pkg/engine/rules.7z|405|") != std::string::npos);
    got = got || (line.find("|GET|/pkg/engine/rules.7z|200|") != std::string::npos);
  }
  EXPECT_TRUE(posted && got) << "fetched as the agent fetches: POST, then GET";

  const std::string archive = nginx.Root() + "/pkg/engine/rules.7z";
  const std::string original = ReadFile(archive);
  std::string replaced = original;
  replaced[replaced.size() / 2] = static_cast<char>(~replaced[replaced.size() / 2]);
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const CommandResult result = Tvgpub("verify --url " + ShellQuote(url));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    WriteFile(archive, original);
  }
}

// Every report has a machine-readable form that says the same as the text.
TEST(TvgpubJson, ReportsHaveAJsonForm) {
  Publisher publisher("/opt/client");
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "out").status, 0);
  const struct {
    std::string arguments;
    std::vector<std::string> members;
    int status;
  } cases[] = {
      {"verify --json " + ShellQuote(publisher.dir / "out"), {"\"verified\": true", "\"who\": \"engine/scanner\""}, 0},
      {"manifest --show --json " + ShellQuote(publisher.dir / "next/tvginfo.oqc"),
       {"\"version\": \"0001.0000.0000.0000\"", "\"name\": \"bin/scanner\", \"version\": \"0001.0001.0000.0000\""}, 0},
      {"log --json " + ShellQuote(publisher.dir / "next"), {"\"exists\": false", "\"records\": []"}, 0},
      {"show --json " + ShellQuote(publisher.dir / "out/tvginst.oqc.7z"), {"\"name\": \"tvginst.oqc\"", "<oqUpdate>"}, 0},
      {"plan --json " + ShellQuote(publisher.dir / "next") + " " + ShellQuote(publisher.dir / "out"),
       {"\"startup\": \"ok\"", "\"name\": \"engine\", \"selected\": true"}, 0},
      {"publish --json " + ShellQuote(publisher.dir / "update.xml") + " " + ShellQuote(publisher.dir / "again"),
       {"\"files\": 3", "\"services\": 2"}, 0},
      {"manifest --json " + ShellQuote(publisher.dir / "next") + " --set bin/scanner=1.1.0.0",
       {"\"files\": [", "\"bin/scanner\""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult result = Tvgpub(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    // One JSON value, checked by an independent parser.
    WriteFile(publisher.dir / "report.json", result.output);
    EXPECT_EQ(RunCommand("python3 -m json.tool " + ShellQuote(publisher.dir / "report.json") + " >/dev/null").status, 0)
        << result.output;
    for (const std::string& member : c.members) EXPECT_NE(result.output.find(member), std::string::npos) << result.output;
  }
  // Names with quotes, backslashes and control characters come back unchanged through a JSON parser.
  const std::string odd = "odd \"name\\\twith\x01controls";
  WriteFile(publisher.dir / ("next/" + odd), "odd file");
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(publisher.dir / "next") + " --set bin/scanner=1.1.0.0").status, 0);
  const CommandResult shownJson = Tvgpub("manifest --show --json " + ShellQuote(publisher.dir / "next/tvginfo.oqc"));
  WriteFile(publisher.dir / "odd.json", shownJson.output);
  const CommandResult names = RunCommand(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(sum(f[\"name\"] == sys.argv[2] for g in d[\"folders\"] for f in g[\"files\"]))' " +
      ShellQuote(publisher.dir / "odd.json") + " " + ShellQuote(odd));
  EXPECT_EQ(names.output, "1\n") << shownJson.output;

  // show prints the document the agent will read.
  const CommandResult shown = Tvgpub("show " + ShellQuote(publisher.dir / "out/tvginst.oqc.7z"));
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("<service name=\"engine\">"), std::string::npos) << shown.output;
  EXPECT_EQ(Tvgpub("show " + ShellQuote(publisher.dir / "next/tvginst")).status, 1);
}

}  // namespace
