// The mistakes a publisher can make that ship a broken update while every archive is intact: each is
// refused by tvgpub with its message, and nothing is left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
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

// Swaps only the first occurrence of from. A missing from is recorded as a test failure that
// prints the text searched for, so a case whose edit no longer matches the fixture's description
// can't pass unnoticed with an unmodified text.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE lets the function go on after a failure, and std::string::replace throws when given
  // npos, so the edit needs this guard.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// 1-based line of the first occurrence of needle.
int LineOf(const std::string& text, const std::string& needle) {
  // Counts the newlines before the match: for "a\nb" and "b" the match is at index 2, one newline
  // precedes it, and the result is 2. If needle is absent, at is npos and the size bound ends the
  // loop at the last line.
  const size_t at = text.find(needle);
  int line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

// Each table entry pairs a description, an optional change to the folder and optional arguments
// with a piece of the expected error text. The loop runs every entry against a new Publisher; the
// unmodified description is then published to show that the refusals come from the mistakes and
// not from the fixture.
TEST(TvgpubChecks, EveryShippableMistakeIsRefusedWithItsMessageAndLeavesNothing) {
  const std::string client = "/opt/client";
  // The text is taken from a temporary Publisher and reused with others, so the same client path
  // must be passed to each of them.
  const std::string good = Publisher(client).Description();
  const std::string rules = "<file name=\"rules\" payload=\"next/etc/rules.db\">";
  const std::string engineService = "<service name=\"engine\">";
  // Cuts out the whole manifest service, from its indentation up to the newline before the engine
  // service. engineService has no leading spaces, so the final 2 drops the indentation in front of
  // it; this relies on manifest coming before engine and on a two-space indent.
  const std::string manifestService =
      good.substr(good.find("  <service name=\"manifest\">"),
                  good.find(engineService) - good.find("  <service name=\"manifest\">") - 2);
  // message is a substring of the output, not the whole of it. prepare may be null and alters the
  // publisher's folder before the run. extra is pasted into the shell command unquoted, so it can
  // hold several words or none. out is relative to the publisher's folder, and its default lets
  // most entries leave it off.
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
    // Built anew for each case, so a rewritten manifest or an edited payload does not reach the
    // next one.
    Publisher publisher(client);
    // An ASSERT inside a prepare lambda returns from the lambda alone: the failure is recorded,
    // but this case still runs.
    if (c.prepare) c.prepare(publisher);
    // Taken after prepare, so files it added count as present beforehand, and before update.xml is
    // written, which is why that name is added to the expected list below.
    const std::vector<std::string> before = Names(publisher.dir.path());
    const std::string next = ReadFile(publisher.dir / "next/etc/rules.db");
    WriteFile(publisher.dir / "update.xml", c.description);
    // The cd makes update.xml, the out folder and relative arguments such as other-tvginst resolve
    // inside the publisher's folder.
    const CommandResult result =
        RunCommand("cd " + ShellQuote(publisher.dir.path()) + " && " + ShellQuote(BinDir() + "/tvgpub") +
                       " --quiet publish update.xml " + c.out + " " + c.extra,
                   true);
    EXPECT_EQ(result.status, 1) << result.output;
    // Status 1 alone would also accept a refusal for some unrelated reason; the message ties it to
    // the mistake under test.
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // Only cases run with the default folder and no extra arguments must also name the description
    // file in their output.
    if (c.extra.empty() && c.out == "out") {
      EXPECT_NE(result.output.find("update.xml"), std::string::npos) << "names the description: " << result.output;
    }
    std::vector<std::string> expected = before;
    // The vectors are compared element by element, so a second update.xml entry would make them
    // differ.
    if (std::find(expected.begin(), expected.end(), "update.xml") == expected.end()) expected.push_back("update.xml");
    std::vector<std::string> after = Names(publisher.dir.path());
    // Vector equality depends on order, and update.xml was appended at the end, so both lists are
    // sorted first.
    std::sort(expected.begin(), expected.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected) << "a refused publish leaves nothing behind and removes nothing";
    // Matters most for the case that publishes into next with --force, where replacing the output
    // folder would destroy the payload itself.
    EXPECT_EQ(ReadFile(publisher.dir / "next/etc/rules.db"), next);
    if (Exists(publisher.dir / "out/keep.txt")) {
      EXPECT_EQ(ReadFile(publisher.dir / "out/keep.txt"), "the publisher's notes");
    }
  }

  // The same description without a mistake publishes, and --force then replaces what tvgpub made.
  Publisher publisher(client);
  // Shows that the description the cases are derived from is acceptable, and creates the folder
  // that the forced publish and the plan below work on.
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
  // Erases from the manifest service's indentation up to that of the engine service, leaving the
  // engine service first and the XML well formed. Both positions are worked out before the erase
  // changes the text.
  description.erase(start, description.find("  <service name=\"engine\">") - start);
  const CommandResult allowed = publisher.Publish(description, publisher.dir / "out", "--allow-unvouched");
  ASSERT_EQ(allowed.status, 0) << allowed.output;
  // The permission given to publish does not carry over to the published folder: verify without
  // the option must still report the unvouched file.
  const CommandResult strict = Tvgpub("verify " + ShellQuote(publisher.dir / "out"));
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.output.find("FAIL consistency: engine/scanner: update type 1 (by version) needs a manifest"),
            std::string::npos)
      << strict.output;
  EXPECT_EQ(Tvgpub("verify --allow-unvouched " + ShellQuote(publisher.dir / "out")).status, 0);

  // verify reads the delivered manifest from the published archives: another agent on clients is caught.
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "full").status, 0);
  // Written after the publish, so the agent file differs from the tvginst whose hash the delivered
  // manifest already holds.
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
  // rules.db has just changed, so the manifest must be made again or publish would refuse the
  // payload as edited. --set keeps the raised scanner version, without which publish would refuse
  // the manifest as recording an older one.
  ASSERT_EQ(publisher.Manifest("--set bin/scanner=1.1.0.0").status, 0);
  WriteFile(publisher.dir / "update.xml", publisher.Description());
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    // The parentheses keep the & from sending the cd to the background too, so $! is tvgpub's own
    // process and the loop looks in the right folder. The loop waits up to 400 times 0.05 s, about
    // 20 s, for the first scanner archive in the temporary folder, so the signal lands with
    // something to clean up. A non-interactive shell starts background commands with SIGINT
    // ignored, so the INT round needs tvgpub to set its own handling.
    const CommandResult run = RunCommand(
        "cd " + ShellQuote(publisher.dir.path()) + " && (" + ShellQuote(BinDir() + "/tvgpub") +
        " --quiet publish update.xml out & pid=$!; "
        "for i in $(seq 400); do if ls -d out.tvgpub-*.tmp/pkg/engine/scanner.7z >/dev/null 2>&1; then break; fi; "
        "sleep 0.05; done; kill -" + signal + " $pid; wait $pid; echo status=$?)",
        true);
    // The shell reports 128 plus the signal number: 128 + 2 = 130 for INT and 128 + 15 = 143 for
    // TERM. A publish that finished first would give status=0 and fail here, so the cleanup checks
    // can't pass without an interruption.
    EXPECT_NE(run.output.find("status=" + std::string(signal[0] == 'I' ? "130" : "143")), std::string::npos)
        << "ended by the signal, not finished: " << run.output;
    const std::vector<std::string> left = Names(publisher.dir.path());
    // Matches the middle of the temporary name, out.tvgpub-*.tmp, whatever stands in place of the
    // star.
    for (const std::string& name : left) EXPECT_EQ(name.find(".tvgpub-"), std::string::npos) << name;
    // The final folder must not appear half filled either, and the TERM round reuses this
    // publisher and the same out name.
    EXPECT_FALSE(Exists(publisher.dir / "out"));
  }
}

}  // namespace
