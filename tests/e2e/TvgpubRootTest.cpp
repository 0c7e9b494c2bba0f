// tvgpub's side of the root of trust: a draft edited, signed by each holder alone and merged, the
// chain checked as the agent walks it; publish judging its keys by the newest root (several
// --policy-key for a threshold) and publishing the chain; verify and refresh against that chain.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PublisherFixture.h"
#include "support/BuildSettings.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace {

using tvge2e::Publisher;
using tvge2e::Tvgpub;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;

bool Says(const CommandResult& result, const std::string& text) { return result.output.find(text) != std::string::npos; }

// Gives each test its own folder with fresh keys: r1 to r3 for the root role, p1 and p2 for the
// policy role, and x, which no role names. old_ is the build's policy signing key, which root 1
// names in both roles.
class TvgpubRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running. With another root built in, the
    // version 2 and the key counts expected below would not hold.
    if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not sign policy documents";
    if (tvg::settings::kRootDocumentSize != 0) GTEST_SKIP() << "the tests start from the build's default root";
    for (const char* name : {"r1", "r2", "r3", "p1", "p2", "x"}) {
      ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(Key(name))).status, 0);
    }
  }
  // The tests put this path into command lines unquoted, so the folder's own path must hold no
  // blanks.
  std::string Key(const std::string& name) const { return publisher_.dir / (name + ".pem"); }
  std::string Roots() const { return publisher_.dir / "roots"; }
  CommandResult Root(const std::string& arguments) { return Tvgpub("root " + arguments); }

  // Root 2 under the build's root 1: root keys r1 r2 r3 (2 of 3), policy keys p1 p2 (2 of 2), the old key
  // gone from both roles; signed by the old key and by r1 and r2, each alone, then merged.
  void MakeRoot2() {
    // The order of the edits matters. The new keys go in first, since a role must keep at least
    // one key, and the thresholds go up after them, since a threshold may not exceed the role's
    // keys. The root role goes from 1 key to 4, then to 3 without the old one; the policy role
    // from 1 to 3, then to 2. Signing follows the last edit, because an edit drops the signatures.
    const std::string draft = ShellQuote(Roots() + "/2.root");
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(Roots())).status, 0);
    ASSERT_EQ(Root("builtin " + ShellQuote(Roots() + "/1.root")).status, 0);
    ASSERT_EQ(Root("next " + ShellQuote(Roots() + "/1.root") + " " + draft).status, 0);
    for (const char* key : {"r1", "r2", "r3"}) ASSERT_EQ(Root("add-key " + draft + " root " + Key(key)).status, 0);
    for (const char* key : {"p1", "p2"}) ASSERT_EQ(Root("add-key " + draft + " policy " + Key(key)).status, 0);
    ASSERT_EQ(Root("remove-key " + draft + " root " + ShellQuote(old_)).status, 0);
    ASSERT_EQ(Root("remove-key " + draft + " policy " + ShellQuote(old_)).status, 0);
    ASSERT_EQ(Root("threshold " + draft + " root 2").status, 0);
    ASSERT_EQ(Root("threshold " + draft + " policy 2").status, 0);
    // Each holder signs a separate copy. The signatures land in r1.root.sig and r2.root.sig and
    // first meet in merge.
    for (const char* holder : {"r1", "r2"}) {
      const std::string copy = publisher_.dir / (std::string(holder) + ".root");
      ASSERT_EQ(RunCommand("cp " + draft + " " + ShellQuote(copy)).status, 0);
      ASSERT_EQ(Root("sign " + ShellQuote(copy) + " --key " + Key(holder)).status, 0);
    }
    // The old key signs the draft itself, which creates the 2.root.sig that merge adds the other
    // two to. Its signature is needed because root 1, the root before this one, names no other
    // root key.
    ASSERT_EQ(Root("sign " + draft + " --key " + ShellQuote(old_)).status, 0);
    ASSERT_EQ(Root("merge " + draft + " " + ShellQuote(publisher_.dir / "r1.root.sig") + " " +
                   ShellQuote(publisher_.dir / "r2.root.sig"))
                  .status,
              0);
  }

  Publisher publisher_{"/opt/client"};
  std::string old_ = tvgtest::BuildKeys().policySigningKey;
};

TEST_F(TvgpubRootTest, DraftIsEditedSignedByEachHolderMergedAndVerified) {
  MakeRoot2();
  const std::string text = ReadFile(Roots() + "/2.root");
  EXPECT_EQ(0u, text.find("tvg-root 1\nproduct " + std::string(tvg::settings::kProductId) + "\nversion 2\nexpires "));
  EXPECT_NE(text.find("\nrole root 2\nkey "), std::string::npos) << text;
  EXPECT_NE(text.find("\nrole policy 2\nkey "), std::string::npos) << text;
  // merge must keep the signature already in 2.root.sig: one header line, then one line each for
  // the old key, r1 and r2.
  const std::string signatures = ReadFile(Roots() + "/2.root.sig");
  EXPECT_EQ(4, std::count(signatures.begin(), signatures.end(), '\n')) << "the header and three signatures";

  const CommandResult verified = Root("verify " + ShellQuote(Roots()));
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The old key fills root 1's side, r1 and r2 fill root 2's own threshold. r3 has not signed,
  // hence 2 of 3.
  EXPECT_TRUE(Says(verified, "root 2: accepted (previous root keys 1 of 1 (needs 1), own root keys 2 of 3 (needs 2)"))
      << verified.output;

  // An edit after signing drops the signatures: they covered the old bytes.
  ASSERT_EQ(Root("expires " + ShellQuote(Roots() + "/2.root") + " 2098-01-01T00:00:00Z").status, 0);
  EXPECT_FALSE(Exists(Roots() + "/2.root.sig"));
  // One new holder is not enough for a threshold of two, nor the new holders without the old root key.
  ASSERT_EQ(Root("sign " + ShellQuote(Roots() + "/2.root") + " --key " + ShellQuote(old_) + " --key " + Key("r3")).status, 0);
  CommandResult refused = Root("verify " + ShellQuote(Roots()));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Says(refused, "root 2: refused: not signed by its own keys (previous root keys 1 of 1 (needs 1), own root keys 1 of 3 (needs 2))"))
      << refused.output;
  // With the signature file gone, the old key's signature cannot count here. r1 and r2 meet root
  // 2's own threshold, so the refusal must come from the 0 of 1 on root 1's side.
  std::remove((Roots() + "/2.root.sig").c_str());
  ASSERT_EQ(Root("sign " + ShellQuote(Roots() + "/2.root") + " --key " + Key("r1") + " --key " + Key("r2")).status, 0);
  refused = Root("verify " + ShellQuote(Roots()));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Says(refused, "root 2: refused: signature invalid (previous root keys 0 of 1 (needs 1)")) << refused.output;
}

TEST_F(TvgpubRootTest, EditsThatWouldLeaveARoleUnableToActAreRefused) {
  const std::string draft = ShellQuote(publisher_.dir / "draft.root");
  // One key in each role is the smallest draft allowed. It puts both limits one step away: no key
  // can be removed, and no threshold but 1 is valid.
  ASSERT_EQ(Root("init " + draft + " --root-key " + Key("r1") + " --policy-key " + Key("p1")).status, 0);
  // Status 1 stands for an edit that was understood and refused, 2 for a command line with a word
  // that has no meaning there, such as the role refresh.
  struct Case {
    const char* what;
    std::string arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"threshold above the keys", "threshold " + draft + " root 2", 1, "must be 1 to the role's 1 keys"},
      {"threshold zero", "threshold " + draft + " policy 0", 1, "must be 1 to the role's 1 keys"},
      {"last key of a role", "remove-key " + draft + " policy " + Key("p1"), 1, "keeps at least one key"},
      {"a key twice", "add-key " + draft + " root " + Key("r1"), 1, "already a root key"},
      {"a key the role lacks", "remove-key " + draft + " root " + Key("x"), 1, "not a root key"},
      {"an unknown role", "add-key " + draft + " refresh " + Key("x"), 2, "ROLE: root or policy"},
      {"an expiry past", "expires " + draft + " 2001-01-01T00:00:00Z", 1, "has already passed"},
      {"init without keys", "init " + ShellQuote(publisher_.dir / "empty.root"), 1, "each role needs 1 to 32 keys"},
  };
  // Each refused edit must leave these bytes as they are, which also keeps the cases independent
  // of each other.
  const std::string before = ReadFile(publisher_.dir / "draft.root");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult result = Root(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.output;
    EXPECT_TRUE(Says(result, c.says)) << result.output;
    EXPECT_EQ(before, ReadFile(publisher_.dir / "draft.root"));
  }
  EXPECT_FALSE(Exists(publisher_.dir / "empty.root"));
}

TEST_F(TvgpubRootTest, PublishJudgesItsKeysByTheNewestRootAndPublishesTheChain) {
  MakeRoot2();
  const std::string out = publisher_.dir / "out";
  const std::string roots = " --roots " + ShellQuote(Roots());
  // Root 2 asks for both policy keys; the old key no longer counts.
  CommandResult refused = publisher_.Publish(publisher_.Description(), out, roots + " --policy-key " + Key("p1"));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Says(refused, "1 of root 2's policy keys sign, and it needs 2")) << refused.output;
  refused = publisher_.Publish(publisher_.Description(), out, roots + " --policy-key " + ShellQuote(old_));
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Says(refused, "not the one this build's agents trust (root 2 does not name it")) << refused.output;
  // Both refusals must come before the folder is made. The publish below relies on that too, as it
  // is given no --force.
  EXPECT_FALSE(Exists(out));

  const CommandResult published =
      publisher_.Publish(publisher_.Description(), out, roots + " --policy-key " + Key("p1") + " --policy-key " + Key("p2"));
  ASSERT_EQ(published.status, 0) << published.output;
  // The root is copied byte for byte, since its signatures cover the exact bytes.
  EXPECT_EQ(ReadFile(Roots() + "/2.root"), ReadFile(out + "/root/2.root"));
  EXPECT_EQ(ReadFile(Roots() + "/2.root.sig"), ReadFile(out + "/root/2.root.sig"));
  EXPECT_FALSE(Exists(out + "/root/1.root")) << "agents carry root 1 already";
  CommandResult verified = Tvgpub("verify " + ShellQuote(out));
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_TRUE(Says(verified, "ok   root 2: policy keys 2, threshold 2")) << verified.output;

  // Refreshed with one key, the documents fall below the threshold, and verify says so.
  ASSERT_EQ(Tvgpub("refresh " + ShellQuote(out) + " --policy-key " + Key("p1")).status, 0);
  verified = Tvgpub("verify " + ShellQuote(out));
  EXPECT_EQ(verified.status, 1) << verified.output;
  EXPECT_TRUE(Says(verified, "signature invalid: 1 valid signature(s) by the policy keys of root 2, which needs 2"))
      << verified.output;
  // The same two policy keys as at publishing, in the other order: their number counts, not their
  // sequence.
  ASSERT_EQ(Tvgpub("refresh " + ShellQuote(out) + " --policy-key " + Key("p2") + " --policy-key " + Key("p1")).status, 0);
  verified = Tvgpub("verify " + ShellQuote(out));
  EXPECT_EQ(verified.status, 0) << verified.output;

  // A damaged chain stops verify before any document is judged.
  const std::string text = ReadFile(out + "/root/2.root");
  // One added newline changes the signed bytes, so the signatures of root 2 no longer fit.
  tvgtest::WriteFile(out + "/root/2.root", text + "\n");
  verified = Tvgpub("verify " + ShellQuote(out));
  EXPECT_EQ(verified.status, 1) << verified.output;
  EXPECT_TRUE(Says(verified, "[Root][root 2][signature invalid]")) << verified.output;
}

}  // namespace
