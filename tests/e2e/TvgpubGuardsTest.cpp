// The publications every client would refuse are refused by tvgpub before anything is written: a
// serial that does not rise above the previous publication's, a key the agents do not trust. A dry
// run checks the same and writes nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
#include "support/BuildSettings.h"
#include "support/TestSupport.h"

namespace {

using tvge2e::Publisher;
using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::WriteFile;

// Runs tvgpub end to end on small publications and checks what it refuses: exit status 0 means
// accepted, 1 refused. Each test makes its own Publisher, publishes into folders under
// publisher.dir, then looks at the exit status, the printed text (Says is a case-sensitive
// substring search) and the files on disk. Where a refusal is expected, a similar run that
// succeeds stands beside it, so a broken set-up cannot pass for a refusal. Steps build on one
// another: a later serial is judged against the publication an earlier step left.
bool Says(const CommandResult& result, const std::string& text) { return result.output.find(text) != std::string::npos; }

TEST(TvgpubGuards, ASerialNotAboveThePreviousPublicationIsRefusedAndLeavesItInPlace) {
  Publisher publisher("/opt/client");
  const std::string out = publisher.dir / "out";
  ASSERT_EQ(publisher.Publish(publisher.Description(), out, "--serial 100").status, 0);
  const std::string before = ReadFile(out + "/tvginst.oqc.7z");
  // Equal is refused too, since a new serial must be strictly above 100. 0 has to give the same
  // message, so it counts as a plain number and not as a request for a default.
  for (const char* serial : {"100", "99", "0"}) {
    SCOPED_TRACE(serial);
    // Without --force the existing folder would be reason enough to refuse; with it, the refusal
    // can only be put down to the serial.
    const CommandResult again = publisher.Publish(publisher.Description(), out, std::string("--force --serial ") + serial);
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_TRUE(Says(again, "is not above 100")) << again.output;
    EXPECT_EQ(ReadFile(out + "/tvginst.oqc.7z"), before);
  }
  // The lineage named by --previous counts for a new folder too.
  const CommandResult elsewhere =
      publisher.Publish(publisher.Description(), publisher.dir / "next-out", "--serial 50 --previous " + ShellQuote(out));
  EXPECT_EQ(elsewhere.status, 1) << elsewhere.output;
  EXPECT_TRUE(Says(elsewhere, "is not above 100")) << elsewhere.output;
  // The check comes before the output folder is created, so a refusal leaves no empty folder
  // behind.
  EXPECT_FALSE(Exists(publisher.dir / "next-out"));

  // 101 is the lowest serial that passes. The changed bytes also show that the comparison with
  // before would have noticed a replaced policy.
  const CommandResult higher = publisher.Publish(publisher.Description(), out, "--force --serial 101");
  EXPECT_EQ(higher.status, 0) << higher.output;
  EXPECT_NE(ReadFile(out + "/tvginst.oqc.7z"), before);
}

TEST(TvgpubGuards, AKeyTheAgentsDoNotTrustIsRefusedUnlessAllowed) {
  Publisher publisher("/opt/client");
  const std::string key = publisher.dir / "other.pem";
  // A freshly generated key cannot match the one built into the agents.
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(key)).status, 0);
  const CommandResult refused =
      publisher.Publish(publisher.Description(), publisher.dir / "out", "--policy-key " + ShellQuote(key));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Says(refused, "not the one this build's agents trust")) << refused.output;
  EXPECT_FALSE(Exists(publisher.dir / "out"));

  // The same folder works without --force because the refused run did not create it.
  const CommandResult allowed = publisher.Publish(publisher.Description(), publisher.dir / "out",
                                                  "--allow-untrusted-key --policy-key " + ShellQuote(key));
  EXPECT_EQ(allowed.status, 0) << allowed.output;
  EXPECT_TRUE(Says(allowed, "WARNING: the published documents signed with a key this build's agents do not trust"))
      << allowed.output;
  // The DEVELOPMENT warning belongs to the development key, not to just any untrusted one.
  EXPECT_FALSE(Says(allowed, "DEVELOPMENT")) << allowed.output;

  // show checks what the agent checks: the signature, not only the seal.
  const CommandResult shown = tvge2e::Tvgpub("show " + ShellQuote(publisher.dir / "out/tvginst.oqc.7z"));
  // --allow-untrusted-key affects publishing only: show still fails on the signature, yet prints
  // the policy's content.
  EXPECT_EQ(shown.status, 1) << shown.output;
  EXPECT_TRUE(Says(shown, "tvginst.oqc.7z.sig: product ")) << shown.output;
  EXPECT_TRUE(Says(shown, "signature invalid")) << shown.output;
  EXPECT_TRUE(Says(shown, "<oqUpdate")) << shown.output;
  // The control: with no --policy-key the signature is valid and show exits with 0.
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "trusted").status, 0);
  const CommandResult good = tvge2e::Tvgpub("show --json " + ShellQuote(publisher.dir / "trusted/tvginst.oqc.7z"));
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_TRUE(Says(good, "\"signature\": \"valid\"")) << good.output;
}

TEST(TvgpubGuards, TheDevelopmentKeyIsNamedLoudly) {
  if (!Exists(BinDir() + "/../dev-keys/policy-signing.pem")) GTEST_SKIP() << "this build has its own policy keys";
  Publisher publisher("/opt/client");
  const CommandResult made = publisher.Publish(publisher.Description(), publisher.dir / "out");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_TRUE(Says(made, "WARNING: the published documents signed with the DEVELOPMENT policy key")) << made.output;
}

TEST(TvgpubGuards, ADryRunChecksEverythingAndWritesNothing) {
  Publisher publisher("/opt/client");
  const std::string out = publisher.dir / "out";
  const CommandResult dry = publisher.Publish(publisher.Description(), out, "--dry-run --serial 7");
  EXPECT_EQ(dry.status, 0) << dry.output;
  EXPECT_TRUE(Says(dry, "dry run: would publish")) << dry.output;
  EXPECT_TRUE(Says(dry, "serial 7")) << dry.output;
  EXPECT_FALSE(Exists(out));

  // Serial 7 is still free because the dry run recorded nothing; had it left a publication, 7
  // would not be above 7.
  ASSERT_EQ(publisher.Publish(publisher.Description(), out, "--serial 7").status, 0);
  const CommandResult stale = publisher.Publish(publisher.Description(), out, "--dry-run --force --serial 7 --json");
  EXPECT_EQ(stale.status, 1) << stale.output;
  // Either JSON spacing is accepted, with or without a blank after the colon.
  EXPECT_TRUE(Says(stale, "\"status\": \"fail\"") || Says(stale, "\"status\":\"fail\"")) << stale.output;
  EXPECT_TRUE(Says(stale, "is not above 7")) << stale.output;
}

// plan reads the serials the client recorded: an update below them is one the agent refuses.
TEST(TvgpubGuards, PlanFailsWhereTheClientsRecordedSerialIsHigher) {
  Publisher publisher("/opt/client");
  ASSERT_EQ(publisher.Publish(publisher.Description(), publisher.dir / "out", "--serial 100").status, 0);
  const std::string product = publisher.dir / "next";
  const std::string plan = "plan " + ShellQuote(product) + " " + ShellQuote(publisher.dir / "out");
  struct Case {
    // nullptr means no state file is written at all.
    const char* state;
    int status;
    const char* says;
  };
  // The case without a state must stay first, because the file written by a later case is never
  // removed, only overwritten. An equal serial passes here (100 against 100), unlike in publish;
  // 101 fails because 100 is below it.
  for (const Case& c : std::vector<Case>{
           {nullptr, 0, "start-up:"},
           {"tvgstate 1\npolicy 100\n", 0, "start-up:"},
           {"tvgstate 1\npolicy 101\n", 1, "policy tvginst.oqc: serial 100 below 101"},
           {"tvgstate 1\npolicy 5\nredirection 9 nowhere\n", 0, "start-up:"},
           {"not a state", 1, "tvgstate.oqc: unreadable"},
       }) {
    SCOPED_TRACE(c.state == nullptr ? "no state" : c.state);
    // The text is sealed even for "not a state", so that case fails on its content and not for
    // want of a seal.
    if (c.state != nullptr) WriteFile(product + "/tvgstate.oqc", tvgtest::Seal(c.state));
    const CommandResult result = tvge2e::Tvgpub(plan);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(Says(result, c.says)) << result.output;
    if (c.status != 0) {
      EXPECT_FALSE(Says(result, ": installs")) << result.output;
    }
  }
}

}  // namespace
