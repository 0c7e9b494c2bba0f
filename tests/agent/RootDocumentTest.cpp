// The root document's strict reader and writer, the stored root's text, and the checks of a next root,
// with keys and signatures made by OpenSSL from the format's description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/OpenSslReference.h"
#include "support/TestSupport.h"
#include "trust/oqRootOfTrust.h"

namespace {

using tvgtest::ShellQuote;
using tvgtest::TempDir;

// Tests the root document's reader, writer and next-root check on text put together here, while
// OpenSSL supplies the keys, key ids and signatures, so the code under test is not checked against
// itself. SetUp makes three fresh key pairs for each test, Text puts a valid head before a set of
// role lines, and Signatures signs the finished text. A signature covers one exact text, so a case
// has to build its text first and sign it afterwards.
class RootDocumentTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes googletest skip the test body, so no case runs with a key missing.
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) {
      ASSERT_EQ(tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(Key(name))).status, 0);
    }
  }
  std::string Key(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::string Hex(const std::string& name) const { return tvgtest::ToHex(tvgtest::OpenSslEd25519PublicKey(Key(name))); }
  // Version and roles are raw strings, so a case can put in a malformed value such as +2 while the
  // rest stays well formed.
  std::string Text(const std::string& version, const std::string& roles) const {
    return "tvg-root 1\nproduct tvg-agent\nversion " + version + "\nexpires 2099-01-01T00:00:00Z\n" + roles;
  }
  // Roots need both a and b (2 of 2), a policy only c (1 of 1).
  std::string Roles() const {
    return "role root 2\nkey " + Hex("a") + "\nkey " + Hex("b") + "\nrole policy 1\nkey " + Hex("c") + "\n";
  }
  std::string Signatures(const std::string& text, const std::vector<std::string>& keys) const {
    // The length 12 takes in the literal's terminating NUL after its 11 characters; without it the
    // signed bytes would differ. The input is 12 + 32 = 44 bytes: this prefix, then the raw
    // SHA-256 of the text, not its hex form.
    const std::string input = std::string("tvg-root/v1", 12) + tvgtest::FromHex(tvgtest::Sha256Hex(text));
    std::string out = "tvg-root-signature 1\n";
    // Repeated names are kept, which lets a case present the same key's signature twice.
    for (const std::string& key : keys) {
      out += "ed25519 " + tvgtest::ToHex(tvgtest::OpenSslEd25519KeyId(Key(key))) + " " +
             tvgtest::ToHex(tvgtest::OpenSslEd25519Sign(Key(key), input)) + "\n";
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(RootDocumentTest, ReaderTakesExactlyTheFormAndWriterGivesItBack) {
  const std::string good = Text("2", Roles());
  oqsRoot root;
  ASSERT_TRUE(oqfParseRoot(good, root));
  EXPECT_EQ(2u, root.version);
  EXPECT_EQ(2u, root.root.threshold);
  EXPECT_EQ(2u, root.root.keys.size());
  EXPECT_EQ(tvgtest::OpenSslEd25519PublicKey(Key("c")), root.policy.keys.at(0));
  // The writer must return the very same bytes: signatures cover the text's hash, so one changed
  // byte would void them.
  EXPECT_EQ(good, oqfFormatRoot(root));

  const std::string a = "key " + Hex("a") + "\n";
  struct Case {
    const char* what;
    std::string text;
  };
  // "tvg-root 1" is 10 characters, so substr(10) keeps all that follows the header. The short key
  // loses two hex digits, which leaves 31 bytes instead of 32. Key a standing in both roles is not
  // what gets a text refused: the next-root test accepts a root with c in both.
  const Case refused[] = {
      {"no final newline", good.substr(0, good.size() - 1)},
      {"another header", "tvg-root 2" + good.substr(10)},
      {"version 0", Text("0", Roles())},
      {"version with a sign", Text("+2", Roles())},
      {"roles swapped", Text("2", "role policy 1\nkey " + Hex("c") + "\nrole root 1\n" + a)},
      {"a third role", Text("2", Roles() + "role refresh 1\n" + a)},
      {"a key twice in a role", Text("2", "role root 1\n" + a + a + "role policy 1\n" + a)},
      {"threshold above the keys", Text("2", "role root 2\n" + a + "role policy 1\n" + a)},
      {"threshold 0", Text("2", "role root 0\n" + a + "role policy 1\n" + a)},
      {"uppercase hex", Text("2", "role root 1\nkey " + std::string(64, 'A') + "\nrole policy 1\n" + a)},
      {"a short key", Text("2", "role root 1\nkey " + Hex("a").substr(2) + "\nrole policy 1\n" + a)},
      {"a trailing line", good + "\n"},
      {"carriage returns", Text("2", "role root 1\r\n" + a + "role policy 1\n" + a)},
      {"over the size cap", good + std::string(kMaxRootFileSize, '#') + "\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    oqsRoot read;
    EXPECT_FALSE(oqfParseRoot(c.text, read));
  }
}

TEST_F(RootDocumentTest, StoredRootKeepsTheUpdateUrlEscaped) {
  oqsRoot root;
  ASSERT_TRUE(oqfParseRoot(Text("3", Roles()), root));
  // Unescaped, the newline would end the url line early and the bare % would read as the start of
  // an escape.
  for (const std::string& url : {std::string(), std::string("https://updates.example.invalid/a%b\nc/")}) {
    SCOPED_TRACE(url);
    const std::string text = oqfFormatStoredRoot(root, url);
    oqsRoot read;
    // Starts as a value that neither URL has, so the empty one passes only if the parser assigns
    // it.
    std::string readUrl = "unchanged";
    ASSERT_TRUE(oqfParseStoredRoot(text, read, readUrl));
    EXPECT_EQ(url, readUrl);
    EXPECT_EQ(root.text, read.text);
  }
  oqsRoot read;
  std::string url;
  EXPECT_FALSE(oqfParseStoredRoot(root.text, read, url)) << "no header";
  // An empty URL survives storing in the loop above, so the writer has to express it in some other
  // way than this bare url line.
  EXPECT_FALSE(oqfParseStoredRoot("tvgroot 1\nurl \n" + root.text, read, url)) << "an empty URL";
  EXPECT_FALSE(oqfParseStoredRoot("tvgroot 1\nurl a%zz\n" + root.text, read, url)) << "a bad escape";
}

TEST_F(RootDocumentTest, NextRootNeedsBothThresholdsAndTheNextVersion) {
  // Root 1: a and b sign roots (2 of 2). Root 2 hands the role to c alone.
  oqsRoot trusted;
  ASSERT_TRUE(oqfParseRoot(Text("1", Roles()), trusted));
  const std::string next = Text("2", "role root 1\nkey " + Hex("c") + "\nrole policy 1\nkey " + Hex("c") + "\n");
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> signers;
    const char* reason;  // "" when accepted
  };
  // The old root asks for a and b, the new one for c. A repeated a counts once, so a, a, c falls
  // short of 2. The version cases keep the old roles, so a and b satisfy both roots and only the
  // number can fail: 1 or 3 where 1 + 1 = 2 is due.
  const Case cases[] = {
      {"both thresholds", next, {"a", "b", "c"}, ""},
      {"one of two old keys", next, {"a", "c"}, "signature invalid"},
      {"one old key twice", next, {"a", "a", "c"}, "signature invalid"},
      {"without its own key", next, {"a", "b"}, "not signed by its own keys"},
      {"a replayed version", Text("1", Roles()), {"a", "b"}, "version 1 instead of 2"},
      {"a skipped version", Text("3", Roles()), {"a", "b"}, "version 3 instead of 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oqsRoot accepted;
    std::string reason;
    const bool ok = oqfCheckNextRoot(trusted, c.text, Signatures(c.text, c.signers), accepted, reason);
    EXPECT_EQ(std::string(c.reason).empty(), ok);
    EXPECT_EQ(c.reason, reason);
    if (ok) {
      EXPECT_EQ(2u, accepted.version);
    }
  }
  // The signatures of one root do not carry over to another text.
  oqsRoot accepted;
  std::string reason;
  EXPECT_FALSE(oqfCheckNextRoot(trusted, next + "\n", Signatures(next, {"a", "b", "c"}), accepted, reason));
  // The extra newline breaks the strict form too, yet the reason given is the signature, so that
  // check comes before a bad form is reported.
  EXPECT_EQ("signature invalid", reason);
}

}  // namespace
