// The policy reader against sealed policy documents and redirection archives made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "BoundModule.h"
#include "FakeConsoleUser.h"
#include "manifest/oqcFileSealer.h"
#include "module/oqcCryptoModule.h"
#include "platform/oqcPlatformFacility.h"
#include "policy/oqPolicyLocation.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/OpenSslReference.h"
#include "support/TestSupport.h"

using oq::cmn::oqUInt32;
using oq::cmn::platform::oqcConsoleUser;
using oq::cmn::platform::oqcScopedFacility;
using tvgtest::TempDir;

namespace {

using tvgtest::PolicyXml;
using tvgtest::kCodecLibrary;

// A file element whose required children all hold usable values unless changed.
struct FileElement {
  // The name goes into the attribute as it is given, and an empty name leaves the attribute out
  // entirely.
  explicit FileElement(std::string entryName) : name(std::move(entryName)) {}

  std::string name;
  // The map keeps its keys sorted, so Xml() writes the children alphabetically from destination to
  // zipSize, whatever order they are listed in here. A test changes one by assigning to its key,
  // and the others keep usable values.
  std::map<std::string, std::string> children{
      {"version", "1.0.0.1"}, {"size", "10"},           {"zipSize", "20"},  {"hash", "AB01"},
      {"zipHash", "cd02"},    {"source", "pkg/f.7z"},   {"destination", "/opt/t/f"}, {"updateType", "2"}};
  // Names listed here produce no element at all. That differs from a child with empty text: the
  // reader answers the first with "not found node" and the second with "not found node value".
  std::set<std::string> omitted;
  std::string inner;  // further content (script lists) placed before the required children

  // Nothing is escaped on the way out, so names, values and inner must already be valid inside
  // XML. Tests use this to nest whole script lists and delta elements through inner.
  std::string Xml() const {
    std::string xml = name.empty() ? "<file>" : "<file name=\"" + name + "\">";
    xml += inner;
    for (const auto& child : children) {
      if (omitted.count(child.first) != 0) continue;
      xml += "<" + child.first + ">" + child.second + "</" + child.first + ">";
    }
    return xml + "</file>";
  }
};

// Names come back in the order the reader stored the entries and in their stored spelling, so one
// comparison checks order, letter case and duplicates together.
std::vector<std::string> FileNames(const oqsUpdateService& service) {
  std::vector<std::string> names;
  for (const oqsUpdateFile& file : service.files) names.push_back(file.name);
  return names;
}

std::vector<std::string> ServiceNames(const oqsUpdatePolicy& policy) {
  std::vector<std::string> names;
  for (const oqsUpdateService& service : policy.services) names.push_back(service.name);
  return names;
}

using Lines = std::vector<std::string>;

// Opens all the elements before closing any, so the depth equals the argument: Nested(2) gives
// <n><n></n></n>. Depth 0 gives an empty string.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<n>";
  for (int i = 0; i < depth; ++i) text += "</n>";
  return text;
}

// Each test gets a fresh folder and a fresh engine. Tests that load more than one policy mostly
// build further engines of their own, so that an error or policy from one load cannot pass for the
// result of the next.
class PolicyReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = tvgtest::BoundModule();
    ASSERT_NE(nullptr, module_) << "the built crypto module could not be bound";
    // The engine derives its work folder from the last argument: the program path
    // <dir>/agent/tvginst leads to <dir>/agent/update/install/temp. The check below pins that
    // down, because later tests look for unpacked and deleted files there.
    engine_.Init(module_, false, kCodecLibrary, dir_ / "agent/tvginst");
    ASSERT_EQ(dir_.path() + "/agent/update/install/temp", engine_.workFolder);
  }

  // Seals text into path and signs it (path + ".sig") with the build's policy key.
  std::string Seal(const std::string& text, const std::string& path) {
    // The helper returns a value, so it has to use EXPECT: the ASSERT macros of GoogleTest return
    // without a value and compile only in functions returning void.
    oqcFileSealer sealer(module_);
    EXPECT_TRUE(sealer.SealStringToFile(tvgtest::WithExpiry(text), path));
    // The signature covers the sealed bytes on disk, so signing has to follow sealing. In the
    // other order there would be no finished file to sign.
    tvgtest::SignDocument(path);
    return path;
  }

  // Every call writes the same file and loads it into the fixture's engine. The result is 0 on
  // success, and after a failure engine_.policyError may hold a description.
  oqUInt32 Load(const std::string& xml) { return engine_.LoadPolicy(Seal(xml, dir_ / "tvginst.oqc")); }

  // Packs content under `document`, with its signature by signingKey (none when empty) beside it, into
  // the password-protected archive folder/document.7z; the URL that reaches it.
  // The archive's signature file is for the place `place` (default: the URL returned).
  std::string Pack(const std::string& folder, const std::string& document, const std::string& content,
                   const std::string& signingKey = tvgtest::PolicySigningKey(), const std::string& place = "") {
    // The steps depend on each other: the document must exist before it is signed, both must exist
    // before they are packed, and the archive signature is computed from the finished archive's
    // bytes. Changing the content later means packing and signing again.
    tvgtest::WriteFile(folder + "/" + document, content);
    std::vector<std::string> names = {document};
    if (!signingKey.empty()) {
      tvgtest::SignDocument(folder + "/" + document, signingKey);
      names.push_back(document + ".sig");
    }
    const std::string archive = folder + "/" + document + ".7z";
    tvgtest::Make7zFromFolder(archive, folder, names, tvgtest::ArchivePassword());
    // Signed for the place a policy names it by: its URL, as the tests write it in <source>.
    if (!signingKey.empty()) {
      // The place is part of what is signed. A policy that names the archive by a relative source
      // or with a token therefore needs that exact text passed as place, since the file URL would
      // not match it.
      tvgtest::WriteFile(archive + ".sig", tvgtest::ArchiveSignature(tvgtest::ReadFile(archive), "redirection",
                                                                     place.empty() ? "file://" + archive : place,
                                                                     tvgtest::BuildKeys(), "", {signingKey}));
    }
    return "file://" + archive;
  }

  // A sealed redirection document listing the given file elements, packed as folder/document.7z.
  std::string PackRedirection(const std::string& folder, const std::string& document, const std::string& files,
                              const std::string& place = "") {
    // The sealed text is made in a separate folder, so the site folder receives only what Pack
    // puts there. Pack then writes the same bytes again under the document's final name and signs
    // them.
    TempDir staging;
    oqcFileSealer sealer(module_);
    std::string sealed = staging / "sealed";
    EXPECT_TRUE(sealer.SealStringToFile(tvgtest::WithExpiry("<fileRedirection>" + files + "</fileRedirection>"), sealed));
    return Pack(folder, document, tvgtest::ReadFile(sealed), tvgtest::PolicySigningKey(), place);
  }

  // Members are destroyed in reverse order, so the folder outlives the engine that works inside
  // it.
  TempDir dir_;
  // Obtained in SetUp and handed on to sealers and engines. The fixture does not delete it.
  oqcCryptoModule* module_ = nullptr;
  oqcUpdateEngine engine_;
};

TEST_F(PolicyReaderTest, ReadsHeaderScriptsServicesAndEntries) {
  TempDir home;
  tvgtest::FakeConsoleUser user("alice", home.path());
  // The facility is given a pointer to user, so user is declared first: locals are destroyed in
  // reverse order, and the replacement ends before the object it points to.
  oqcScopedFacility<oqcConsoleUser> console(&user);

  FileElement plain{"a.bin"};
  plain.children["source"] = "/update/$kversion$/a.bin.7z";
  plain.children["destination"] = "/opt/t/a.bin";
  plain.children["updateType"] = "1";
  // Larger than 4294967295, so the value survives only if the size is parsed and stored in more
  // than 32 bits.
  plain.children["size"] = "123456789012";
  plain.inner = "<onEnter><script>pre a</script></onEnter><onLeave><script>post a</script></onLeave>";
  FileElement home_file{"b.cfg"};
  home_file.children["destination"] = "$loghome$/Library/b.cfg";
  FileElement unknown_token{"c.cfg"};
  unknown_token.children["destination"] = "$other$/opt/c.cfg";
  unknown_token.children["source"] = "https://example.invalid/$kversion$/c.7z";

  // The first argument holds the header values and the second the scripts and services that follow
  // them. The script lists mix in a comment, an empty element and differently named elements to
  // show which of them yield a line.
  const std::string xml = PolicyXml(
      "<updateUrl>http://127.0.0.1/base</updateUrl><follow>2</follow><hash>-3</hash>"
      "<retryCount>4</retryCount><min_os>10.15</min_os><max_os>11</max_os>",
      "<onEnter><script>first</script><!-- note --><other>second</other><blank/><x>third</x></onEnter>"
      "<service name=\"Core\"><onEnter><script>enter core</script></onEnter>" +
          plain.Xml() + home_file.Xml() + unknown_token.Xml() +
          "<onLeave><script>leave core</script></onLeave></service>"
          "<onLeave><script>last</script></onLeave>");
  ASSERT_EQ(0u, Load(xml)) << engine_.policyError;
  const oqsUpdatePolicy& policy = *engine_.policy;

  EXPECT_EQ("http://127.0.0.1/base", policy.updateUrl);
  // The text is 2, so a number other than 1 also turns the flag on.
  EXPECT_TRUE(policy.follow);
  EXPECT_EQ(-3, policy.hash);
  EXPECT_EQ(4, policy.retryCount);
  // The dot disappears and the digits run together: 10.15 becomes 1015.
  EXPECT_EQ(1015, policy.min_os);
  EXPECT_EQ(11, policy.max_os);
  // The script element and every later sibling element with text give one line each.
  EXPECT_EQ((Lines{"first", "second", "third"}), policy.onEnter);
  EXPECT_EQ((Lines{"last"}), policy.onLeave);

  ASSERT_EQ(1u, policy.services.size());
  const oqsUpdateService& core = policy.services[0];
  EXPECT_EQ("Core", core.name);
  // Reading a policy marks nothing for update. The services and entries arrive unselected, and
  // selecting is left to a later step.
  EXPECT_FALSE(core.selected);
  EXPECT_EQ((Lines{"enter core"}), core.onEnter);
  EXPECT_EQ((Lines{"leave core"}), core.onLeave);
  // This has to stop the test on failure, because the lines below index files 0 to 2.
  ASSERT_EQ((Lines{"a.bin", "b.cfg", "c.cfg"}), FileNames(core));

  // Taken from the machine that runs the test, so the expected sources follow its kernel version
  // and no fixed number is built in.
  const std::string kernel = oqfGetKernelMajorVersion();
  const oqsUpdateFile& a = core.files[0];
  EXPECT_EQ("1.0.0.1", a.version);
  EXPECT_EQ(123456789012LL, a.size);
  EXPECT_EQ(20, a.zipSize);
  EXPECT_EQ("AB01", a.hash);
  EXPECT_EQ("cd02", a.zipHash);
  EXPECT_EQ("update/" + kernel + "/a.bin.7z", a.source);  // leading '/' gone, kernel substituted
  EXPECT_EQ("/opt/t/a.bin", a.destination);
  EXPECT_EQ(1, a.updateType);
  EXPECT_FALSE(a.selected);
  EXPECT_EQ((Lines{"pre a"}), a.onEnter);
  EXPECT_EQ((Lines{"post a"}), a.onLeave);

  // The $loghome$ token is replaced by the home folder of the user at the console, here the
  // temporary folder given to the fake user above.
  EXPECT_EQ(home.path() + "/Library/b.cfg", core.files[1].destination);
  EXPECT_EQ("/opt/c.cfg", core.files[2].destination);  // an unknown token drops out
  // The token is replaced in a full URL too, and the rest of the URL stays as written. Only a
  // leading slash is ever cut, and this source has none.
  EXPECT_EQ("https://example.invalid/" + kernel + "/c.7z", core.files[2].source);
}

TEST_F(PolicyReaderTest, AbsentHeaderValuesReadAsZero) {
  // No retryCount: the run will select but neither download nor install anything.
  ASSERT_EQ(0u, Load(PolicyXml("<follow></follow><min_os>abc</min_os>", "")));
  const oqsUpdatePolicy& policy = *engine_.policy;
  EXPECT_EQ("", policy.updateUrl);
  // Three kinds of useless value end alike: follow is present but empty, min_os holds text that is
  // no number, and retryCount and max_os are absent. None of them makes the load fail.
  EXPECT_FALSE(policy.follow);
  EXPECT_EQ(0, policy.retryCount);
  EXPECT_EQ(0, policy.min_os);
  EXPECT_EQ(0, policy.max_os);
  EXPECT_TRUE(policy.services.empty());
  EXPECT_TRUE(policy.onEnter.empty());
}

TEST_F(PolicyReaderTest, RepeatedServicesAndEntriesMergeAcrossTheOverrideSection) {
  FileElement a1{"a1"};
  FileElement a2{"a2"};
  a2.children["version"] = "2.0";
  a2.inner = "<onEnter><script>a2 enter</script></onEnter>";
  FileElement b1{"b1"};
  // Redefinition: the empty version keeps 2.0, the rest is new.
  FileElement a2_again{"A2"};
  a2_again.children["version"] = "";
  a2_again.children["hash"] = "FFEE";
  FileElement a3{"a3"};
  FileElement b2{"b2"};
  // Stands in a second override section. Its service must not appear in the result, which shows
  // that only the first such section is read.
  FileElement ignored{"ignored"};

  const std::string xml = PolicyXml(
      "<updateUrl>http://root/</updateUrl><retryCount>3</retryCount><min_os>10.15</min_os>",
      "<onEnter><script>root enter</script></onEnter>"
      "<service name=\"A\"><onEnter><script>A enter</script></onEnter>" +
          a1.Xml() + a2.Xml() +
          "</service>"
          "<Service name=\"B\">" +  // later siblings match the element name in any case
          b1.Xml() +
          "</Service>"
          "<service name=\"a\">" +
          a2_again.Xml() + a3.Xml() +
          "</service>"
          "<customer><policy><updateUrl>http://customer/</updateUrl></policy>"
          "<onEnter><empty>no script element</empty></onEnter>"
          "<service name=\"b\">" +
          b2.Xml() +
          "<onLeave><script>b leave</script></onLeave></service></customer>"
          "<customer><service name=\"ignored\">" +
          ignored.Xml() + "</service></customer>");
  ASSERT_EQ(0u, Load(xml)) << engine_.policyError;
  const oqsUpdatePolicy& policy = *engine_.policy;

  // Each name once, where its last definition stands, under the last spelling.
  ASSERT_EQ((Lines{"a", "b"}), ServiceNames(policy));
  // Traced through the document: A and B are read, then "a" replaces A and moves behind B, giving
  // B, a. The override section then redefines "b", which moves to the end and gives a, b.
  const oqsUpdateService& a = policy.services[0];
  // Within the service the same rule applies to entries. A2 takes over from a2 behind a1, and a3
  // follows it, so a1 survives although the second definition of the service does not mention it.
  ASSERT_EQ((Lines{"a1", "A2", "a3"}), FileNames(a));
  EXPECT_EQ((Lines{"A enter"}), a.onEnter);  // kept: the redefinition has no onEnter
  const oqsUpdateFile& redefined = a.files[1];
  EXPECT_EQ("2.0", redefined.version);
  EXPECT_EQ("FFEE", redefined.hash);
  EXPECT_EQ((Lines{"a2 enter"}), redefined.onEnter);
  // The override section adds b2 to the service without repeating b1. A redefined service is
  // merged with the earlier one and does not replace its list of entries.
  EXPECT_EQ((Lines{"b1", "b2"}), FileNames(policy.services[1]));
  EXPECT_EQ((Lines{"b leave"}), policy.services[1].onLeave);

  // The override section's header replaces what it names; its onEnter without a script element
  // empties the list.
  EXPECT_EQ("http://customer/", policy.updateUrl);
  EXPECT_EQ(3, policy.retryCount);
  // The override header has no min_os, and the value from the first header, 1015, does not
  // survive. The retry count of 3 does, although it is left out in the same way.
  EXPECT_EQ(0, policy.min_os);
  EXPECT_TRUE(policy.onEnter.empty());
}

TEST_F(PolicyReaderTest, RejectsEntriesWithMissingOrEmptyRequiredValues) {
  struct Case {
    const char* what;
    std::string element;  // the required child changed
    // Chooses between leaving the element out and giving it the text in value. When this is true,
    // value is not used.
    bool omit;
    std::string value;
    std::string error;
  };
  // Some values only become empty on the way through the reader: "/" loses its leading slash, and
  // "$nothing$" is an unknown token that drops out. Numbers count as absent when they are zero, as
  // with updateType 0, or not purely numeric, as with 12kB. Each case breaks one child only, so
  // the message must name exactly that one.
  const Case cases[] = {
      {"no updateType", "updateType", true, "", "<file name=\"f\">, not found node <updateType>"},
      {"updateType 0", "updateType", false, "0", "<file name=\"f\">, not found node value <updateType>"},
      {"no version", "version", true, "", "<file name=\"f\">, not found node <version>"},
      {"empty version", "version", false, "", "<file name=\"f\">, not found node value <version>"},
      {"size not a number", "size", false, "12kB", "<file name=\"f\">, not found node value <size>"},
      {"empty zipHash", "zipHash", false, "", "<file name=\"f\">, not found node value <zipHash>"},
      {"source only a slash", "source", false, "/", "<file name=\"f\">, not found node value <source>"},
      {"destination only a token", "destination", false, "$nothing$",
       "<file name=\"f\">, not found node value <destination>"},
      {"no zipSize", "zipSize", true, "", "<file name=\"f\">, not found node <zipSize>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine per case keeps the previous case's policyError from satisfying the comparison
    // below.
    oqcUpdateEngine engine;
    engine.Init(module_, false, kCodecLibrary, dir_ / "agent/tvginst");
    FileElement file{"f"};
    if (c.omit) file.omitted.insert(c.element);
    else file.children[c.element] = c.value;
    // 12 is the result for a policy whose content cannot be used. One bad entry refuses the whole
    // document, not just that entry.
    EXPECT_EQ(12u, engine.LoadPolicy(Seal(PolicyXml("", "<service name=\"s\">" + file.Xml() + "</service>"),
                                          dir_ / "tvginst.oqc")));
    EXPECT_EQ(c.error, engine.policyError);
  }
}

TEST_F(PolicyReaderTest, RedefinedEntryWithEmptySourceIsRejectedWhileEmptyVersionIsKept) {
  FileElement first{"f"};
  // The names differ only in letter case, so this is a redefinition of the same entry and not a
  // second one.
  FileElement keepsVersion{"F"};
  keepsVersion.children["version"] = "";
  ASSERT_EQ(0u, Load(PolicyXml("", "<service name=\"s\">" + first.Xml() + keepsVersion.Xml() + "</service>")))
      << engine_.policyError;
  // An empty version is an error in a first definition, but here there is an earlier value to fall
  // back on.
  EXPECT_EQ("1.0.0.1", engine_.policy->services[0].files[0].version);

  oqcUpdateEngine engine;
  engine.Init(module_, false, kCodecLibrary, dir_ / "agent/tvginst");
  FileElement emptySource{"f"};
  emptySource.children["source"] = "";
  // The redefinition comes from the override section this time and under a service spelled "S". An
  // earlier usable source does not help: empty text is accepted for version but not for source.
  EXPECT_EQ(12u, engine.LoadPolicy(Seal(PolicyXml("", "<service name=\"s\">" + first.Xml() + "</service>"
                                                   "<customer><service name=\"S\">" +
                                                       emptySource.Xml() + "</service></customer>"),
                                        dir_ / "p2.oqc")));
  EXPECT_EQ("<file name=\"f\">, not found node value <source>", engine.policyError);
}

TEST_F(PolicyReaderTest, UnreadableDocumentsFailWithoutDescription) {
  struct Case {
    const char* what;
    std::string text;
    // Decides only whether the text goes through the sealer. The file is signed either way.
    bool sealed;
  };
  // The unsealed case carries a valid policy text, so only the missing seal can fail it. The
  // others are sealed and signed properly and fail on their XML: wrong structure, nesting too
  // deep, or a byte 0xF2, which in UTF-8 begins a four-byte character. The deep cases must end in
  // an ordinary error result and not in a crash.
  const Case cases[] = {
      {"plain text, not sealed", PolicyXml("", ""), false},
      {"sealed, not XML", "policy", true},
      {"another root", "<update><policy/></update>", true},
      {"no policy element", "<oqUpdate><service name=\"s\"/></oqUpdate>", true},
      {"override section only", "<oqUpdate><customer><policy/></customer></oqUpdate>", true},
      {"300 levels behind an instruction the parser ends at '>'", PolicyXml("", "<?x>" + Nested(300)), true},
      {"66,000 levels, beyond what the parser's stack survives", PolicyXml("", "<?x>" + Nested(66000)), true},
      {"text ending inside a character", PolicyXml("", "<o e=\"\xF2"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oqcUpdateEngine engine;
    engine.Init(module_, false, kCodecLibrary, dir_ / "agent/tvginst");
    const std::string path = dir_ / "doc.oqc";
    if (c.sealed) {
      Seal(c.text, path);
    } else {
      // Signed, so that it is the unsealing that fails.
      tvgtest::WriteFile(path, c.text);
      tvgtest::SignDocument(path);
    }
    EXPECT_EQ(12u, engine.LoadPolicy(path));
    // These failures concern the document as a whole, so no description is left. Faulty entries,
    // by contrast, are named in policyError.
    EXPECT_EQ("", engine.policyError);
  }
  // A file that does not exist gives the same result as one that cannot be read as a policy.
  EXPECT_EQ(12u, engine_.LoadPolicy(dir_ / "missing.oqc"));
}

TEST_F(PolicyReaderTest, RedirectionsAddEntriesAndOptionalOnesMayBeMissing) {
  const std::string kernel = oqfGetKernelMajorVersion();
  TempDir site;
  FileElement overriding{"f"};
  // Differs from the default AB01, so the hash shows whether the entry came from the policy or
  // from the redirection.
  overriding.children["hash"] = "0123";
  FileElement extra{"r1"};
  // The archive lies in a folder named after the real kernel version, but its signature is made
  // for the source text with $kversion$ still in it. The place that is checked is what the policy
  // writes, not the address it resolves to.
  PackRedirection(site.path() + "/redir/" + kernel, "r.oqc", overriding.Xml() + extra.Xml(),
                  "/redir/$kversion$/r.oqc.7z");

  FileElement f{"f"};
  // The updateUrl has no trailing '/': one is put between it and the relative source.
  const std::string xml =
      PolicyXml("<updateUrl>file://" + site.path() + "</updateUrl>",
             "<service name=\"s\">" + f.Xml() +
                 "<fileRedirection indispensable=\"FALSE\"><source>file://" + site.path() +
                 "/missing.oqc.7z</source></fileRedirection>"
                 "<fileRedirection><source>/redir/$kversion$/r.oqc.7z</source></fileRedirection>"
                 "</service>");
  // The path through this policy: f is read with hash AB01, the first redirection finds no archive
  // and is skipped because it is not indispensable, and the second is fetched, unpacked and
  // merged. Its f replaces the hash and its r1 is added behind.
  ASSERT_EQ(0u, Load(xml)) << engine_.policyError;
  const oqsUpdateService& service = engine_.policy->services[0];
  EXPECT_EQ((Lines{"f", "r1"}), FileNames(service));
  EXPECT_EQ("0123", service.files[0].hash);
  // The unpacked document stays in the work folder after it has been read.
  EXPECT_TRUE(tvgtest::Exists(engine_.workFolder + "/r.oqc"));
}

TEST_F(PolicyReaderTest, RedirectionFailures) {
  TempDir site;
  const std::string good = PackRedirection(site.path(), "good.oqc", FileElement{"g"}.Xml());
  const std::string missing = "file://" + site.path() + "/gone.oqc.7z";
  tvgtest::WriteFile(site / "broken.oqc.7z", "this is no archive");
  const std::string broken = "file://" + site.path() + "/broken.oqc.7z";
  // The bytes are no archive but carry a matching signature, so the load gets past the signature
  // check and fails at unpacking, which is the step under test.
  tvgtest::WriteFile(site / "broken.oqc.7z.sig", tvgtest::ArchiveSignature("this is no archive", "redirection", broken,
                                                                          tvgtest::BuildKeys()));
  // Properly packed and signed, but the document inside was never sealed, so unsealing is the step
  // that fails.
  const std::string plain = Pack(site.path(), "plain.oqc", "<fileRedirection/>");
  // The lambda is called at once. This keeps the staging folder and the sealer local while the
  // resulting URL can still be const.
  const std::string otherRoot = [&] {
    TempDir staging;
    oqcFileSealer sealer(module_);
    EXPECT_TRUE(sealer.SealStringToFile("<oqUpdate/>", staging / "s"));
    return Pack(site.path(), "other.oqc", tvgtest::ReadFile(staging / "s"));
  }();
  // Only size is given, so several required children are absent. The expected message names
  // version, which is the first one the reader reports for this entry.
  const std::string badEntry = PackRedirection(site.path(), "bad.oqc", "<file name=\"x\"><size>1</size></file>");
  // A second, unrelated Ed25519 key. Signatures made with it are well formed but do not belong to
  // the build's policy key.
  ASSERT_EQ(0, tvgtest::RunCommand("openssl genpkey -algorithm ED25519 -out " + tvgtest::ShellQuote(site / "other.pem"))
                   .status);
  const std::string unsigned_ = [&] {
    oqcFileSealer sealer(module_);
    EXPECT_TRUE(sealer.SealStringToFile(tvgtest::WithExpiry("<fileRedirection/>"), site / "u"));
    // With an empty key, Pack writes neither the signature inside the archive nor the one beside
    // it.
    return Pack(site.path(), "unsigned.oqc", tvgtest::ReadFile(site / "u"), "");
  }();
  const std::string byOther = [&] {
    oqcFileSealer sealer(module_);
    EXPECT_TRUE(sealer.SealStringToFile(tvgtest::WithExpiry("<fileRedirection/>"), site / "o"));
    // Both the document and the archive around it are signed with the other key.
    return Pack(site.path(), "byother.oqc", tvgtest::ReadFile(site / "o"), site / "other.pem");
  }();

  // The attribute text has to bring its own leading space, since it is placed directly behind the
  // element name. Empty text leaves the attribute out, which makes the redirection indispensable.
  auto redirect = [](const std::string& attribute, const std::string& source) {
    return "<fileRedirection" + attribute + "><source>" + source + "</source></fileRedirection>";
  };
  struct Case {
    const char* what;
    std::string redirections;
    oqUInt32 result;
    std::string error;  // {W} stands for the work folder
    std::string deletedLocal;
  };
  // The result is 1 when an archive cannot be fetched or its signature is refused, and 12 when
  // something fetched cannot be used. Being optional excuses a fetch, signature or unpacking
  // failure, but not a bad document: the unsealed one gives 12 even with indispensable="false".
  // The first case also shows that a usable redirection before the failing one does not rescue the
  // load.
  const Case cases[] = {
      {"indispensable archive missing after an optional one", redirect(" indispensable=\"false\"", good) +
                                                                  redirect("", missing),
       1, "[Url][" + missing + "]:[Path][{W}/gone.oqc.7z]", ""},
      {"indispensable=\"true\" archive missing", redirect(" indispensable=\"true\"", missing), 1,
       "[Url][" + missing + "]:[Path][{W}/gone.oqc.7z]", ""},
      {"indispensable archive not unpackable", redirect("", broken), 12,
       "[Path][{W}/broken.oqc.7z]:[ExctractPath][{W}]", "broken.oqc.7z"},
      {"optional archive not unpackable is skipped", redirect(" indispensable=\"False\"", broken), 0, "",
       "broken.oqc.7z"},
      {"document not sealed", redirect(" indispensable=\"false\"", plain), 12, "[Path][{W}/plain.oqc]", ""},
      {"document of another root", redirect("", otherRoot), 12, "[Path][{W}/other.oqc]", ""},
      {"entry of the document incomplete", redirect("", badEntry), 12,
       "<file name=\"x\">, not found node <version>", ""},
      {"indispensable document without signature file", redirect("", unsigned_), 1,
       "[Url][" + unsigned_ + "]:[Path][{W}/unsigned.oqc.7z]", ""},
      {"indispensable document signed by another key", redirect(" indispensable=\"true\"", byOther), 1,
       "[Redirection][" + byOther + "][signature invalid]", ""},
      {"optional document signed by another key is skipped", redirect(" indispensable=\"false\"", byOther), 0, "",
       ""},
      {"no source", "<fileRedirection/>", 12, "", ""},
      {"empty source", redirect("", ""), 12, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A build without policy signatures reads unsigned documents: those refusals do not apply.
    if (!tvg::settings::kPolicySignatures && c.error.rfind("[Redirection]", 0) == 0) continue;
    // Each case gets its own work folder, so files unpacked or left by an earlier case cannot
    // influence the checks.
    TempDir agent;
    oqcUpdateEngine engine;
    engine.Init(module_, false, kCodecLibrary, agent / "tvginst");
    const std::string path =
        Seal(PolicyXml("", "<service name=\"s\">" + c.redirections + "</service>"), dir_ / "tvginst.oqc");
    EXPECT_EQ(c.result, engine.LoadPolicy(path));
    std::string error = c.error;
    // The marker can occur twice, as in the unpacking message, so the search repeats until none is
    // left. It starts from the front each time, which ends because the work folder's path does not
    // contain {W}.
    for (auto at = error.find("{W}"); at != std::string::npos; at = error.find("{W}")) {
      error.replace(at, 3, engine.workFolder);
    }
    EXPECT_EQ(error, engine.policyError);
    // An archive that cannot be unpacked is removed from the work folder, even when the
    // redirection is optional and the load succeeds.
    if (!c.deletedLocal.empty()) {
      EXPECT_FALSE(tvgtest::Exists(engine.workFolder + "/" + c.deletedLocal));
    }
  }
}

TEST_F(PolicyReaderTest, RedirectionArchiveHoldsOnlyItsDocumentAndItsSignature) {
  TempDir site;
  oqcFileSealer sealer(module_);
  // Sealed once and reused, so each case that packs x.oqc packs the same bytes and only the set of
  // items differs.
  ASSERT_TRUE(sealer.SealStringToFile(
      tvgtest::WithExpiry("<fileRedirection>" + FileElement{"r"}.Xml() + "</fileRedirection>"), site / "sealed"));
  const std::string document = tvgtest::ReadFile(site / "sealed");
  struct Case {
    const char* what;
    std::vector<std::string> items;  // packed with the document "x.oqc"; a trailing '/' makes a folder
    bool accepted;
  } cases[] = {
      {"document alone", {"x.oqc"}, true},
      {"document and its signature", {"x.oqc", "x.oqc.sig"}, true},
      {"an extra file", {"x.oqc", "evil"}, false},
      {"a world-writable folder", {"x.oqc", "tmp/"}, false},
      {"the signature of something else", {"x.oqc", "y.oqc.sig"}, false},
      {"the document only below a folder", {"sub/x.oqc"}, false},
      {"no document", {"x.oqc.sig"}, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate folder per case (c0, c1, ...) keeps the items of one archive from ending up in
    // the next.
    const std::string folder = site / ("c" + std::to_string(number++));
    std::string names;
    for (const std::string& item : c.items) {
      if (item.back() == '/') {
        // With -m the mode is set exactly and the umask does not reduce it, so the folder really
        // is world-writable in the archive.
        ASSERT_EQ(0, tvgtest::RunCommand("mkdir -p -m 777 " + tvgtest::ShellQuote(folder + "/" + item)).status);
      } else {
        // x.oqc.sig is the document's real signature by the build's policy key.
        const std::string content = item == "x.oqc"       ? document
                                    : item == "x.oqc.sig" ? tvgtest::OpenSslEd25519Sign(tvgtest::PolicySigningKey(), document)
                                                          : "extra";
        // Only the exact names x.oqc and x.oqc.sig get real content. The item sub/x.oqc therefore
        // holds filler text, and it is expected to be refused for where it lies before its content
        // matters.
        tvgtest::WriteFile(folder + "/" + item, content);
      }
      names += " " + tvgtest::ShellQuote(item);
    }
    // 7z runs inside the folder so that the entries are stored under the relative names listed in
    // items, including sub/ and tmp/.
    const auto made = tvgtest::RunCommand("cd " + tvgtest::ShellQuote(folder) + " && 7z a -bd -p" +
                                              tvgtest::ShellQuote(tvgtest::ArchivePassword()) + " x.oqc.7z" + names,
                                          true);
    ASSERT_EQ(0, made.status) << made.output;
    const std::string archive = folder + "/x.oqc.7z";
    // The refused archives are signed correctly as well, so the list of their entries is the only
    // thing that can decide the outcome.
    tvgtest::WriteFile(archive + ".sig", tvgtest::ArchiveSignature(tvgtest::ReadFile(archive), "redirection",
                                                                   "file://" + archive, tvgtest::BuildKeys()));

    TempDir agent;
    oqcUpdateEngine engine;
    engine.Init(module_, false, kCodecLibrary, agent / "tvginst");
    const std::string path = Seal(PolicyXml("", "<service name=\"s\"><fileRedirection><source>file://" + folder +
                                                 "/x.oqc.7z</source></fileRedirection></service>"),
                                  dir_ / "tvginst.oqc");
    const std::string w = engine.workFolder;
    // The archive itself is signed: the entry x.oqc.sig inside is allowed, never required.
    if (c.accepted) {
      EXPECT_EQ(0u, engine.LoadPolicy(path)) << engine.policyError;
      ASSERT_EQ(1u, engine.policy->services.size());
      EXPECT_EQ(Lines{"r"}, FileNames(engine.policy->services[0]));
      // An accepted archive is unpacked completely, so the optional signature lands beside the
      // document.
      for (const std::string& item : c.items) EXPECT_TRUE(tvgtest::Exists(w + "/" + item)) << item;
    } else {
      EXPECT_EQ(12u, engine.LoadPolicy(path));
      // The message must match letter for letter, including the spelling ExctractPath. It is the
      // same text as for an archive that cannot be unpacked at all.
      EXPECT_EQ("[Path][" + w + "/x.oqc.7z]:[ExctractPath][" + w + "]", engine.policyError);
      // Refused before anything was written: the work folder holds nothing of the archive.
      EXPECT_EQ("", tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(w)).output);
    }
  }
}

TEST_F(PolicyReaderTest, LogHomeWithoutConsoleUserOrHomeStaysUnresolvedAndItsEntryFails) {
  // The first pair means nobody is logged in at the console, the second a user whose home folder
  // is empty. Both leave $loghome$ without a value and must behave alike.
  for (const auto& who : {std::make_pair(std::string(), std::string()), std::make_pair(std::string("alice"), std::string())}) {
    SCOPED_TRACE(who.first.empty() ? "nobody at the console" : "a console user without a home folder");
    tvgtest::FakeConsoleUser user(who.first, who.second);
    oqcScopedFacility<oqcConsoleUser> console(&user);
    TempDir agent;
    oqcUpdateEngine engine;
    engine.Init(module_, false, kCodecLibrary, agent / "tvginst");
    FileElement home_file{"h"};
    // An absolute path follows the token on purpose. If $loghome$ dropped out like an unknown
    // token, the rest would be a usable path below dir_ and the file could be written there. The
    // check on "bare" at the end would reveal that.
    const std::string written = "$loghome$" + dir_.path() + "/bare/h.cfg";
    home_file.children["destination"] = written;
    home_file.children["updateType"] = "3";
    // The load itself succeeds: a destination that cannot be resolved is a matter for the single
    // entry and does not refuse the policy.
    ASSERT_EQ(0u, engine.LoadPolicy(Seal(PolicyXml("<retryCount>2</retryCount>",
                                                "<service name=\"s\">" + home_file.Xml() + "</service>"),
                                         dir_ / "tvginst.oqc")))
        << engine.policyError;
    oqsUpdateFile& entry = engine.policy->services[0].files[0];
    EXPECT_EQ(written, entry.destination);
    // The entry still counts as needing an update, so it is not passed over silently. The failure
    // appears when it is downloaded or installed.
    EXPECT_TRUE(engine.NeedsUpdate(entry));
    EXPECT_EQ(10u, engine.DownloadFile(entry));
    EXPECT_EQ("[Path][" + written + "][no console user]", engine.GetLastError());
    // Cleared so that the message checked next can only come from InstallFile and not from the
    // download before it.
    engine.lastError.clear();
    EXPECT_EQ(10u, engine.InstallFile(entry));
    EXPECT_EQ("[Path][" + written + "][no console user]", engine.GetLastError());
    EXPECT_FALSE(tvgtest::Exists(dir_ / "bare"));
    // The download is refused before anything is fetched into the work folder. With -A, hidden
    // files would be listed too.
    EXPECT_EQ("", tvgtest::RunCommand("ls -A " + tvgtest::ShellQuote(engine.workFolder)).output);
  }
}

}  // namespace

namespace {

// The size is passed as text so that tests can also write unusable values.
std::string DeltaXml(const std::string& base, const std::string& source, const std::string& size,
                     const std::string& hash) {
  return "<delta><baseHash>" + base + "</baseHash><source>" + source + "</source><size>" + size +
         "</size><hash>" + hash + "</hash></delta>";
}

}  // namespace

TEST_F(PolicyReaderTest, DeltasAreOptionalAndOnlyWellFormedOnesAreKept) {
  // Each is 64 hexadecimal digits long, the length a delta's digests must have. Lower case in h2
  // and upper case in h3 show that both are accepted.
  const std::string h1(64, '1'), h2(64, 'a'), h3(64, 'B');
  FileElement file{"db"};
  // Placed first: their own size, source and hash children are no children of <file>.
  file.inner = DeltaXml(h1, "/deltas/db.1.zst", "700", h2) +
               "<Delta><baseHash>" + h3 + "</baseHash><source>deltas/other.zst</source><size>5</size><hash>" + h2 +
               "</hash></Delta>" +  // the element's name in any letter case
               DeltaXml(h1, "d", "0", h2) +                                       // size 0
               DeltaXml(h1, "d", "10", "xyz") +                                   // no digest
               DeltaXml(std::string(63, '1'), "d", "10", h2) +                    // digest too short
               DeltaXml(h1, "", "10", h2) +                                       // no source
               "<delta><baseHash>" + h1 + "</baseHash><size>9</size><hash>" + h2 + "</hash></delta>";
  FileElement plain{"plain"};
  // Five of the seven deltas are faulty, and still the load returns 0. A bad delta is dropped on
  // its own, unlike a bad required child, which refuses the document.
  ASSERT_EQ(0u, Load(PolicyXml("<retryCount>1</retryCount>",
                               "<service name=\"s\">" + file.Xml() + plain.Xml() + "</service>")))
      << engine_.policyError;
  const oqsUpdateFile& db = engine_.policy->services[0].files[0];
  // These are the entry's own values. The deltas stand before them in the document with sizes 700
  // and 5, so a search reaching into nested elements would have found those first.
  EXPECT_EQ(10, db.size);
  EXPECT_EQ("AB01", db.hash);
  EXPECT_EQ("pkg/f.7z", db.source);
  ASSERT_EQ(2u, db.deltas.size());
  EXPECT_EQ(h1, db.deltas[0].baseHash);
  EXPECT_EQ("deltas/db.1.zst", db.deltas[0].source);  // one leading slash goes, as for sources
  EXPECT_EQ(700, db.deltas[0].size);
  EXPECT_EQ(h2, db.deltas[0].hash);
  // The digest is kept in the letter case the document uses.
  EXPECT_EQ(h3, db.deltas[1].baseHash);
  EXPECT_TRUE(engine_.policy->services[0].files[1].deltas.empty());
}

TEST_F(PolicyReaderTest, RedefinedEntryKeepsItsDeltasOnlyForTheSameContent) {
  const std::string h1(64, '1'), h2(64, '2'), h3(64, '3');
  FileElement first{"db"};
  first.inner = DeltaXml(h1, "d1", "7", h2);
  FileElement sameContent{"db"};  // same digest, no deltas: the earlier ones still lead to it
  // Only the version is emptied. The hash stays at the default AB01 and so equals that of the
  // first definition, which is what lets the earlier delta remain.
  sameContent.children["version"] = "";
  FileElement newContent{"other"};
  newContent.inner = DeltaXml(h1, "o1", "7", h2);
  FileElement newContentAgain{"other"};  // a new digest without deltas: none of the old ones fit
  // The first definition has the default AB01. Its delta leads to that content, so keeping it
  // would pair the new digest with a delta that builds something else.
  newContentAgain.children["hash"] = "CC03";
  FileElement listed{"third"};
  listed.inner = DeltaXml(h1, "t1", "7", h2);
  FileElement listedAgain{"third"};  // its own list replaces the earlier one
  listedAgain.inner = DeltaXml(h3, "t2", "8", h2);
  // The second definitions all come from the override section, so the rule for deltas is tested
  // across sections and not only within one service element.
  ASSERT_EQ(0u, Load(PolicyXml("<retryCount>1</retryCount>",
                               "<service name=\"s\">" + first.Xml() + newContent.Xml() + listed.Xml() +
                                   "</service><customer><service name=\"s\">" + sameContent.Xml() +
                                   newContentAgain.Xml() + listedAgain.Xml() + "</service></customer>")))
      << engine_.policyError;
  const std::vector<oqsUpdateFile>& files = engine_.policy->services[0].files;
  // Six elements were read, but they carry three names, so three entries remain.
  ASSERT_EQ(3u, files.size());
  ASSERT_EQ(1u, files[0].deltas.size());
  EXPECT_EQ("d1", files[0].deltas[0].source);
  EXPECT_TRUE(files[1].deltas.empty());
  ASSERT_EQ(1u, files[2].deltas.size());
  // Only t2 is left. The content digest is unchanged here, yet a redefinition that brings its own
  // deltas does not add them to the earlier ones.
  EXPECT_EQ("t2", files[2].deltas[0].source);
}
