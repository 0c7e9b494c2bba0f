// The real agent walking the chain of roots: versions followed one after another (beside its policy and
// at the policy's update URL), a key a newer root left out no longer counting, thresholds counting
// distinct valid signatures for roots and documents, roots refused for their signatures, version,
// product or form, an expired newest root, a replayed older root, and endless or oversized root
// responses cut off. Roots are made here from the format's description with OpenSSL, independently of
// the agent's code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/BuildSettings.h"
#include "support/HostileHttpServer.h"
#include "support/NginxServer.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

using tvgtest::Delivery;
using tvgtest::Exists;
using tvgtest::Product;
using tvgtest::ReadFile;
using tvgtest::TempDir;

namespace {

const char kFuture[] = "2099-01-01T00:00:00Z";

struct RootContent {
  unsigned long long version;
  std::vector<std::string> rootKeys;  // private key paths; the root names their public halves
  unsigned rootThreshold;
  std::vector<std::string> policyKeys;
  unsigned policyThreshold;
  std::string expires = kFuture;
  std::string product = tvg::settings::kProductId;
};

std::string RootText(const RootContent& root) {
  std::string text = "tvg-root 1\nproduct " + root.product + "\nversion " + std::to_string(root.version) +
                     "\nexpires " + root.expires + "\n";
  text += "role root " + std::to_string(root.rootThreshold) + "\n";
  for (const std::string& key : root.rootKeys) text += "key " + tvgtest::ToHex(tvgtest::OpenSslEd25519PublicKey(key)) + "\n";
  text += "role policy " + std::to_string(root.policyThreshold) + "\n";
  for (const std::string& key : root.policyKeys) text += "key " + tvgtest::ToHex(tvgtest::OpenSslEd25519PublicKey(key)) + "\n";
  return text;
}

// The detached signature file of a root: each key signs "tvg-root/v1", a zero byte and the root's SHA-256.
std::string RootSignatures(const std::string& text, const std::vector<std::string>& keys) {
  const std::string input = std::string("tvg-root/v1", 12) + tvgtest::FromHex(tvgtest::Sha256Hex(text));
  std::string out = "tvg-root-signature 1\n";
  for (const std::string& key : keys) {
    out += "ed25519 " + tvgtest::ToHex(tvgtest::OpenSslEd25519KeyId(key)) + " " +
           tvgtest::ToHex(tvgtest::OpenSslEd25519Sign(key, input)) + "\n";
  }
  return out;
}

struct SignedRoot {
  std::string text;
  std::string signatures;
};

SignedRoot MakeRoot(const RootContent& root, const std::vector<std::string>& signers) {
  const std::string text = RootText(root);
  return {text, RootSignatures(text, signers)};
}

std::string PolicyWithUrl(const std::string& updateUrl, const std::string& body = "") {
  return tvgtest::PolicyXml("<retryCount>1</retryCount>" +
                                (updateUrl.empty() ? std::string() : "<updateUrl>" + updateUrl + "</updateUrl>"),
                            body);
}

class RootOfTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not verify policy signatures";
    if (tvg::settings::kRootDocumentSize != 0) GTEST_SKIP() << "the tests start from the build's default root";
    ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
    for (const char* name : {"a", "b", "c", "p1", "p2", "p3", "r1", "r2", "r3", "x"}) {
      const std::string path = dir_ / (std::string(name) + ".pem");
      ASSERT_EQ(0, tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + tvgtest::ShellQuote(path)).status);
    }
  }

  std::string Key(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::string Url() const { return nginx_.Url("/"); }

  void ServeRoot(unsigned long long version, const SignedRoot& root) {
    nginx_.PutFile("root/" + std::to_string(version) + ".root", root.text);
    nginx_.PutFile("root/" + std::to_string(version) + ".root.sig", root.signatures);
  }
  void RemoveServedRoot(unsigned long long version) {
    for (const char* suffix : {".root", ".root.sig"}) {
      unlink((nginx_.Root() + "/root/" + std::to_string(version) + suffix).c_str());
    }
  }

  // Writes the policy archive beside the agent with its detached signature by each key of keys.
  static void WritePolicySignedBy(Product& product, const std::string& xml, const std::vector<std::string>& keys) {
    const tvgtest::SignedArchive policy = tvgtest::SignDocument("tvginst.oqc", xml, "policy", "tvginst.oqc.7z",
                                                                tvgtest::BuildKeys());
    tvgtest::WriteFile(product / "tvginst.oqc.7z", policy.archive);
    tvgtest::WriteFile(product / "tvginst.oqc.7z.sig", tvgtest::ArchiveSignature(policy.archive, "policy", "tvginst.oqc.7z",
                                                                               tvgtest::BuildKeys(), "", keys));
  }

  // Serves a redirection document at /lists/<name>.oqc.7z signed by keys; its URL.
  std::string ServeRedirection(const std::string& xml, const std::string& name, const std::vector<std::string>& keys) {
    const std::string url = nginx_.Url("/lists/" + name + ".oqc.7z");
    const tvgtest::SignedArchive document = tvgtest::SignDocument(name + ".oqc", xml, "redirection", url, tvgtest::BuildKeys());
    nginx_.PutFile("lists/" + name + ".oqc.7z", document.archive);
    nginx_.PutFile("lists/" + name + ".oqc.7z.sig",
                   tvgtest::ArchiveSignature(document.archive, "redirection", url, tvgtest::BuildKeys(), "", keys));
    return url;
  }

  // The root the agent stored (without the update URL it remembers), "" when it stored none.
  static std::string StoredRoot(const Product& product) {
    std::string plain;
    if (!Exists(product / "tvgroot.oqc")) return "";
    EXPECT_TRUE(product.Unseal(ReadFile(product / "tvgroot.oqc"), plain));
    const size_t root = plain.find("tvg-root 1\n");
    return root == std::string::npos ? plain : plain.substr(root);
  }
  static std::string PolicyRefused(const std::string& reason) {
    return "[Path]:[WORK/tvginst.oqc], [Policy][tvginst.oqc][" + reason + "]\n";
  }
  // A run's outcome: "" for success, else the error log, its work folder (which a failed run leaves
  // for inspection, so the next takes another) written WORK.
  static std::string RunOutcome(const Product& product) {
    unlink((product / "tvgerr.oqt").c_str());
    product.Run();
    std::string log = product.HasErrorLog() ? product.ErrorLog() : std::string();
    const std::string prefix = "[Path]:[" + product.Folder() + "/";
    const size_t end = log.find("/tvginst.oqc]");
    if (log.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos) {
      log.replace(8, end - 8, "WORK");
    }
    return log;
  }

  TempDir dir_;
  std::string dev_ = tvgtest::BuildKeys().policySigningKey;  // root 1's only key, for both roles
  tvgtest::NginxServer nginx_;
};

TEST_F(RootOfTrustTest, ChainIsWalkedBesideThePolicyThenAtTheUpdateUrlAndStored) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  // Each root hands the root role to new keys; the policy key stays.
  const SignedRoot root2 = MakeRoot({2, {Key("a")}, 1, {dev_}, 1}, {dev_, Key("a")});
  const SignedRoot root3 = MakeRoot({3, {Key("b"), Key("c")}, 2, {dev_, Key("p1")}, 1}, {Key("a"), Key("b"), Key("c")});
  // Root 2 was delivered into the agent's folder; root 3 lies on the server only.
  tvgtest::WriteFile(product / "root/2.root", root2.text);
  tvgtest::WriteFile(product / "root/2.root.sig", root2.signatures);
  ServeRoot(3, root3);
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});

  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ(root3.text, StoredRoot(product));
  const std::vector<std::string> fetched = nginx_.Requests("/root/4.root", 0, 1);
  EXPECT_FALSE(fetched.empty()) << "the walk asks for the version after the newest";

  // Root 3 names p1 for the policy role: a policy signed by p1 alone now passes, also once the server
  // no longer serves the chain (the stored root is the one that counts).
  RemoveServedRoot(3);
  unlink((product / "root/2.root").c_str());
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {Key("p1")});
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ(root3.text, StoredRoot(product));
}

TEST_F(RootOfTrustTest, KeyRemovedByANewerRootCountsUntilThatRootIsSeen) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  Delivery r("r", "redirected", dir_ / "installed/r.dat", 3, tvgtest::ArchivePassword());
  nginx_.PutFile("pkg/r.7z", r.archive);
  r.source = nginx_.Url("/pkg/r.7z");
  const std::string redirection = "<fileRedirection>" + r.Xml() + "</fileRedirection>";
  const auto policyNaming = [&](const std::string& list) {
    return PolicyWithUrl(Url(), "<service name=\"s\"><fileRedirection><source>" + list +
                                    "</source></fileRedirection></service>");
  };

  // Before root 2: the development key signs the policy and the redirection, and both are accepted.
  const std::string byDev = ServeRedirection(redirection, "dev", {dev_});
  WritePolicySignedBy(product, policyNaming(byDev), {dev_});
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ("redirected", ReadFile(r.destination));
  unlink(r.destination.c_str());

  // Root 2 replaces the policy key by p1 (a leak answered by rotation): the same policy is refused.
  ServeRoot(2, MakeRoot({2, {Key("r1")}, 1, {Key("p1")}, 1}, {dev_, Key("r1")}));
  EXPECT_EQ(PolicyRefused("signature invalid"), RunOutcome(product));
  EXPECT_FALSE(Exists(r.destination));

  // A policy by the new key is accepted, and a redirection still signed by the old key is refused.
  WritePolicySignedBy(product, policyNaming(byDev), {Key("p1")});
  EXPECT_EQ("[Path]:[WORK/tvginst.oqc], [Redirection][" + byDev + "][signature invalid]\n",
            RunOutcome(product));
  EXPECT_FALSE(Exists(r.destination));
  const std::string byP1 = ServeRedirection(redirection, "p1", {Key("p1")});
  WritePolicySignedBy(product, policyNaming(byP1), {Key("p1")});
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ("redirected", ReadFile(r.destination));

  // The revocation outlives the served root: the old key stays out.
  RemoveServedRoot(2);
  WritePolicySignedBy(product, policyNaming(byP1), {dev_});
  EXPECT_EQ(PolicyRefused("signature invalid"), RunOutcome(product));
}

TEST_F(RootOfTrustTest, PolicyByANewKeyIsJudgedAfterTheLastUpdateUrlWasWalked) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  EXPECT_EQ("", RunOutcome(product));
  // The rotation and a policy by the new key arrive together: root 1 alone would refuse that policy,
  // but the agent first walks the update URL its last accepted policy named.
  ServeRoot(2, MakeRoot({2, {Key("r1")}, 1, {Key("p1")}, 1}, {dev_, Key("r1")}));
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {Key("p1")});
  EXPECT_EQ("", RunOutcome(product));
  std::string stored;
  ASSERT_TRUE(product.Unseal(ReadFile(product / "tvgroot.oqc"), stored));
  EXPECT_EQ("tvgroot 1\nurl " + Url() + "\n" + RootText({2, {Key("r1")}, 1, {Key("p1")}, 1}), stored);
}

TEST_F(RootOfTrustTest, ClientWhosePolicyKeyWasRevokedTakesThePolicyRepublishedAtTheUpdateUrl) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  EXPECT_EQ("", RunOutcome(product));

  // After the leak: root 2 revokes the old key and the publisher republishes under the new one.
  ServeRoot(2, MakeRoot({2, {Key("r1")}, 1, {Key("p1")}, 1}, {dev_, Key("r1")}));
  Delivery f("f", "after the leak", dir_ / "installed/f.dat", 3, tvgtest::ArchivePassword());
  nginx_.PutFile("pkg/f.7z", f.archive);
  f.source = nginx_.Url("/pkg/f.7z");
  const std::string republished = PolicyWithUrl(Url(), "<service name=\"s\">" + f.Xml() + "</service>");
  const tvgtest::SignedArchive archive =
      tvgtest::SignDocument("tvginst.oqc", republished, "policy", "tvginst.oqc.7z", tvgtest::BuildKeys());
  nginx_.PutFile("tvginst.oqc.7z", archive.archive);
  nginx_.PutFile("tvginst.oqc.7z.sig", tvgtest::ArchiveSignature(archive.archive, "policy", "tvginst.oqc.7z",
                                                                  tvgtest::BuildKeys(), "", {Key("p1")}));
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ("after the leak", ReadFile(f.destination));

  // One signed by the revoked key is no way back, at the update URL either.
  nginx_.PutFile("tvginst.oqc.7z.sig", tvgtest::ArchiveSignature(archive.archive, "policy", "tvginst.oqc.7z",
                                                                  tvgtest::BuildKeys(), "", {dev_}));
  EXPECT_EQ(PolicyRefused("signature invalid"), RunOutcome(product));
}

TEST_F(RootOfTrustTest, ThresholdsCountDistinctValidSignaturesOfTheRolesKeys) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  const std::vector<std::string> rootKeys = {Key("r1"), Key("r2"), Key("r3")};
  const std::vector<std::string> policyKeys = {Key("p1"), Key("p2"), Key("p3")};
  // The installed policy, by root 1's key, is accepted and makes the agent walk its update URL.
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  EXPECT_EQ("", RunOutcome(product));
  ServeRoot(2, MakeRoot({2, rootKeys, 2, policyKeys, 2}, {dev_, Key("r1"), Key("r3")}));

  struct Case {
    const char* what;
    std::vector<std::string> signers;
    bool accepted;
  };
  const Case documents[] = {
      {"one of two", {Key("p2")}, false},
      {"the same key twice", {Key("p1"), Key("p1")}, false},
      {"one policy key and an unknown key", {Key("p1"), Key("x")}, false},
      {"one policy key and a root key", {Key("p1"), Key("r1")}, false},
      {"two policy keys", {Key("p1"), Key("p3")}, true},
      {"two policy keys among others", {Key("x"), Key("p3"), dev_, Key("p2")}, true},
  };
  for (const Case& c : documents) {
    SCOPED_TRACE(c.what);
    WritePolicySignedBy(product, PolicyWithUrl(Url()), c.signers);
    EXPECT_EQ(c.accepted ? "" : PolicyRefused("signature invalid"), RunOutcome(product));
  }

  // Root 3 needs two of root 2's three root keys as well: one is not enough, however often it signs.
  const RootContent content3{3, rootKeys, 2, policyKeys, 1};
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {Key("p1"), Key("p2")});
  ServeRoot(3, MakeRoot(content3, {Key("r2")}));
  EXPECT_EQ("[Root][root 3][signature invalid]\n", RunOutcome(product));
  ServeRoot(3, MakeRoot(content3, {Key("r2"), Key("r2"), Key("x")}));
  EXPECT_EQ("[Root][root 3][signature invalid]\n", RunOutcome(product));
  EXPECT_EQ(RootText({2, rootKeys, 2, policyKeys, 2}), StoredRoot(product));
  ServeRoot(3, MakeRoot(content3, {Key("r2"), Key("r1")}));
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ(RootText(content3), StoredRoot(product));
}

TEST_F(RootOfTrustTest, RefusedRootFailsTheRunAndChangesNothing) {
  const RootContent good{2, {Key("a")}, 1, {dev_}, 1};
  RootContent otherProduct = good;
  otherProduct.product = "another-product";
  RootContent skipsAVersion = good;
  skipsAVersion.version = 3;
  const std::string goodText = RootText(good);
  std::string noKeys = goodText.substr(0, goodText.find("role policy")) + "role policy 1\n";
  std::string zeroThreshold = goodText;
  zeroThreshold.replace(zeroThreshold.find("role root 1"), 11, "role root 0");
  struct Case {
    const char* what;
    SignedRoot root;
    std::string message;
  };
  const Case cases[] = {
      {"signed only by its new keys", MakeRoot(good, {Key("a")}), "[Root][root 2][signature invalid]"},
      {"signed only by the old keys", MakeRoot(good, {dev_}), "[Root][root 2][not signed by its own keys]"},
      {"signed by an unknown key", MakeRoot(good, {Key("x")}), "[Root][root 2][signature invalid]"},
      {"no signature file", {goodText, ""}, "[Root][root 2][signature missing]"},
      {"a signature file of no signature", {goodText, "tvg-root-signature 1\n"}, "[Root][root 2][signature invalid]"},
      {"changed after signing", {goodText + "\n", MakeRoot(good, {dev_, Key("a")}).signatures},
       "[Root][root 2][signature invalid]"},
      {"another product's", MakeRoot(otherProduct, {dev_, Key("a")}), "[Root][root 2][signed for another product]"},
      {"the wrong version", MakeRoot(skipsAVersion, {dev_, Key("a")}), "[Root][root 2][version 3 instead of 2]"},
      {"a role without keys", {noKeys, RootSignatures(noKeys, {dev_, Key("a")})}, "[Root][root 2][unreadable]"},
      {"a threshold of 0", {zeroThreshold, RootSignatures(zeroThreshold, {dev_, Key("a")})},
       "[Root][root 2][unreadable]"},
  };
  const std::string trace = dir_ / "trace.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Product product(dir / "product", tvgtest::BuildKeys());
    product.Install();
    WritePolicySignedBy(product, PolicyWithUrl(Url(), "<onEnter><script>echo ran &gt;&gt; " + trace +
                                                          "; :</script></onEnter>"),
                        {dev_});
    RemoveServedRoot(2);
    nginx_.PutFile("root/2.root", c.root.text);
    if (!c.root.signatures.empty()) nginx_.PutFile("root/2.root.sig", c.root.signatures);
    EXPECT_EQ(c.message + "\n", RunOutcome(product));
    EXPECT_EQ("", StoredRoot(product));
    EXPECT_FALSE(Exists(trace)) << "no script of the policy runs";
  }
}

TEST_F(RootOfTrustTest, ExpiredNewestRootFailsTheRunUntilANewerOneArrives) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  RootContent expired{2, {Key("a")}, 1, {dev_}, 1};
  expired.expires = "2001-01-01T00:00:00Z";
  ServeRoot(2, MakeRoot(expired, {dev_, Key("a")}));
  EXPECT_EQ("[Root][root 2][expired 2001-01-01T00:00:00Z]\n", RunOutcome(product));
  // It was genuine, so it is kept: root 3 must come from its keys.
  EXPECT_EQ(RootText(expired), StoredRoot(product));
  ServeRoot(3, MakeRoot({3, {Key("a")}, 1, {dev_}, 1}, {Key("a")}));
  EXPECT_EQ("", RunOutcome(product));
}

TEST_F(RootOfTrustTest, DamagedStoredRootFailsTheRunClosed) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  ServeRoot(2, MakeRoot({2, {Key("a")}, 1, {dev_}, 1}, {dev_, Key("a")}));
  EXPECT_EQ("", RunOutcome(product));
  // Falling back to the built-in root would undo every revocation since: the run stops instead.
  const std::string damaged = product.Seal("tvgroot 1\ntvg-root 1\nversion x\n");
  for (const std::string& bytes : {damaged, std::string("not sealed")}) {
    tvgtest::WriteFile(product / "tvgroot.oqc", bytes);
    EXPECT_EQ("[Root][tvgroot.oqc][unreadable]\n", RunOutcome(product));
    EXPECT_EQ(bytes, ReadFile(product / "tvgroot.oqc")) << "never reset silently";
  }
}

TEST_F(RootOfTrustTest, ReplayedLowerVersionIsRefused) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  // Roots 2 and 3 keep the same root key, so root 2's signature is still a valid one under root 3.
  const SignedRoot root2 = MakeRoot({2, {Key("a")}, 1, {dev_}, 1}, {dev_, Key("a")});
  const SignedRoot root3 = MakeRoot({3, {Key("a")}, 1, {dev_, Key("p1")}, 1}, {Key("a")});
  ServeRoot(2, root2);
  ServeRoot(3, root3);
  EXPECT_EQ("", RunOutcome(product));
  ASSERT_EQ(root3.text, StoredRoot(product));

  ServeRoot(4, root2);
  EXPECT_EQ("[Root][root 4][version 2 instead of 4]\n", RunOutcome(product));
  EXPECT_EQ(root3.text, StoredRoot(product));
  ServeRoot(4, root3);
  EXPECT_EQ("[Root][root 4][version 3 instead of 4]\n", RunOutcome(product));
  EXPECT_EQ(root3.text, StoredRoot(product));
}

TEST_F(RootOfTrustTest, EndlessOrOversizedRootIsCutOff) {
  // An endless answer at the update URL: the agent stops reading at the cap.
  {
    tvgtest::HostileHttpServer endless(tvgtest::HostileHttpServer::kEndless, 0, 60);
    ASSERT_TRUE(endless.Start());
    Product product(dir_ / "endless", tvgtest::BuildKeys());
    product.Install();
    WritePolicySignedBy(product, PolicyWithUrl(endless.Url("/")), {dev_});
    EXPECT_EQ("[Root][root 2][too large]\n", RunOutcome(product));
    EXPECT_LT(endless.BytesSent(), 16u << 20) << "the transfer was cut off";
    EXPECT_EQ("", StoredRoot(product));
  }
  // An oversized root beside the policy: refused by its size, unread.
  {
    Product product(dir_ / "oversized", tvgtest::BuildKeys());
    product.Install();
    WritePolicySignedBy(product, PolicyWithUrl(""), {dev_});
    const SignedRoot root2 = MakeRoot({2, {Key("a")}, 1, {dev_}, 1}, {dev_, Key("a")});
    tvgtest::WriteFile(product / "root/2.root", root2.text + std::string(65536, '#'));
    tvgtest::WriteFile(product / "root/2.root.sig", root2.signatures);
    EXPECT_EQ("[Root][root 2][too large]\n", RunOutcome(product));
    EXPECT_EQ("", StoredRoot(product));
  }
}

TEST_F(RootOfTrustTest, OneRunFollowsABoundedNumberOfRoots) {
  Product product(dir_ / "product", tvgtest::BuildKeys());
  product.Install();
  WritePolicySignedBy(product, PolicyWithUrl(Url()), {dev_});
  // 70 roots, each signed by the one before it and itself: one run takes 64, the next the rest.
  std::vector<std::string> texts(71);
  for (unsigned version = 2; version <= 70; ++version) {
    const std::string signer = version == 2 ? dev_ : Key(version % 2 == 0 ? "a" : "b");
    const std::string own = Key(version % 2 == 0 ? "b" : "a");
    const SignedRoot root = MakeRoot({version, {own}, 1, {dev_}, 1}, {signer, own});
    texts[version] = root.text;
    ServeRoot(version, root);
  }
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ(texts[65], StoredRoot(product));
  EXPECT_EQ("", RunOutcome(product));
  EXPECT_EQ(texts[70], StoredRoot(product));
}

}  // namespace
