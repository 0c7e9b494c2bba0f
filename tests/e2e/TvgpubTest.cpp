// tvgpub on real files: sealing against OpenSSL, manifests read back by the agent's own manifest code,
// publishing and verifying, the module signature, refusals, and a published update installed by the
// real tvginst from a real nginx.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "module/oqcCryptoModule.h"
#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace {

using tvgtest::BinDir;
using tvgtest::CommandResult;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// The last argument, true, adds standard error to the captured output, so refusals can be searched
// for along with reports. Paths in arguments must come quoted by the caller where they need it.
CommandResult Tvgpub(const std::string& arguments) {
  return RunCommand(ShellQuote(BinDir() + "/tvgpub") + " --quiet " + arguments, true);
}

// Names in a folder that are not in the list: temporary files a failed command left behind.
std::vector<std::string> Leftovers(const std::string& folder, const std::vector<std::string>& expected) {
  // Looks at the folder's top level only. ls -A also lists names that begin with a dot, but not .
  // and .. themselves.
  std::vector<std::string> extra;
  const CommandResult listing = RunCommand("ls -A " + ShellQuote(folder));
  size_t start = 0;
  while (start < listing.output.size()) {
    // For a last line without a newline end is npos. substr then takes the rest of the text, and
    // the check below ends the loop before end + 1 could wrap to 0.
    const size_t end = listing.output.find('\n', start);
    const std::string name = listing.output.substr(start, end - start);
    bool known = false;
    for (const std::string& e : expected) known = known || e == name;
    if (!name.empty() && !known) extra.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return extra;
}

// Exit status 2 stands for a mistake on the command line, for an unknown option and an unknown
// command alike. Help is no mistake and ends with 0.
TEST(TvgpubCommandLine, EveryCommandExplainsItselfAndRefusesUnknownOptions) {
  for (const char* command : {"seal", "unseal", "log", "manifest", "publish", "verify", "plan", "show", "package", "sign",
                              "verify-signature", "sign-policy"}) {
    SCOPED_TRACE(command);
    const CommandResult help = Tvgpub(std::string(command) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find(std::string("usage: tvgpub ") + command), std::string::npos) << help.output;
    const CommandResult wrong = Tvgpub(std::string(command) + " --no-such-option x");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.output.find("unknown option --no-such-option"), std::string::npos) << wrong.output;
  }
  EXPECT_EQ(Tvgpub("frobnicate").status, 2);
}

TEST(TvgpubSeal, SealedFilesAreAria256CbcWithTheBuildKeyAndUnsealBack) {
  TempDir dir;
  // A single byte, exactly one cipher block, and a longer text that ends inside a block.
  for (size_t size : {1u, 16u, 1000u}) {
    SCOPED_TRACE(size);
    const std::string plain = tvgtest::RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(dir / "plain", plain);
    ASSERT_EQ(Tvgpub("seal " + ShellQuote(dir / "plain") + " " + ShellQuote(dir / "sealed")).status, 0);
    // Padding fills up the last 16-byte block, and a plaintext that ends on a block boundary gets
    // a whole extra block: 1 byte becomes 16, 16 become 32 and 1000 become 1008.
    EXPECT_EQ(ReadFile(dir / "sealed").size(), size - size % 16 + 16);
    std::string byOpenSsl;
    // OpenSSL opens the file first. Sealing and unsealing with tvgpub alone would also agree if
    // both used the same wrong key or mode.
    ASSERT_TRUE(tvgtest::Unseal(ReadFile(dir / "sealed"), byOpenSsl));
    EXPECT_EQ(byOpenSsl, plain);
    ASSERT_EQ(Tvgpub("unseal " + ShellQuote(dir / "sealed") + " " + ShellQuote(dir / "back")).status, 0);
    EXPECT_EQ(ReadFile(dir / "back"), plain);
  }
}

TEST(TvgpubSeal, RefusalsNameTheFileAndLeaveNoOutput) {
  TempDir dir;
  WriteFile(dir / "plain", "some text\n");
  WriteFile(dir / "empty", "");
  // Sealed with another key. The format carries no check value: only the padding check can notice a
  // wrong key, so take a key under which OpenSSL also finds the padding broken.
  bool brokenPadding = false;
  // Tries keys of 32 equal bytes, 0x11, 0x22 and so on up to 0x99. What a wrong key yields ends in
  // seemingly valid padding about once in 256 times, so one of nine keys is all but sure to break
  // it.
  for (char digit = 1; digit <= 9 && !brokenPadding; ++digit) {
    const std::string otherKey(32, static_cast<char>(digit * 0x11));
    WriteFile(dir / "other-key", tvgtest::SealWith(otherKey, tvgtest::SealIv(), ReadFile(dir / "plain")));
    std::string check;
    brokenPadding = !tvgtest::Unseal(ReadFile(dir / "other-key"), check);
  }
  ASSERT_TRUE(brokenPadding);
  // 7 bytes are less than one 16-byte block, so no key can open them.
  WriteFile(dir / "truncated", ReadFile(dir / "other-key").substr(0, 7));
  // Each row gives a command line, the path its message must name and the reason. Where the sealed
  // file cannot be opened and the output folder is missing too, the message must be about the
  // output, so that is looked at before the unsealing fails.
  struct Case {
    std::string arguments, named, reason;
  } cases[] = {
      {"seal " + (dir / "missing") + " " + (dir / "out"), dir / "missing", "cannot open"},
      {"seal " + (dir / "empty") + " " + (dir / "out"), dir / "empty", "empty file"},
      {"seal " + (dir / "plain") + " " + (dir / "no-folder/out"), dir / "no-folder/out", "does not exist"},
      {"unseal " + (dir / "other-key") + " " + (dir / "no-folder/out"), dir / "no-folder/out", "does not exist"},
      {"unseal " + (dir / "other-key") + " " + (dir / "out"), dir / "other-key", "cannot unseal"},
      {"unseal " + (dir / "truncated") + " " + (dir / "out"), dir / "truncated", "cannot unseal"},
      {"seal " + (dir / "plain"), "", "expected IN and OUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult result = Tvgpub(c.arguments);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(c.named), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    // The files made above are all that may be in the folder: neither out nor a partial output
    // under another name.
    EXPECT_EQ(Leftovers(dir.path(), {"plain", "empty", "other-key", "truncated"}), std::vector<std::string>());
  }
}

// A small product: three files that belong in the manifest and four that do not, namely a work
// folder's leftover, a backup, an error log and the policy archive. The tests write its manifest
// with tvgpub and read it back with the agent's own classes.
class TvgpubManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(product / "tvginst", "agent binary stand-in");
    WriteFile(product / "Contents/MacOS/engine", "engine v1");
    WriteFile(product / "data/rules.db", "rules");
    WriteFile(product / "update/install/temp/left-over", "work folder content");
    WriteFile(product / "data/rules.db.velm.bak", "old rules");
    WriteFile(product / "tvgerr.oqt", "a log");
    WriteFile(product / "tvginst.oqc.7z", "the policy archive");
    // The sealers in the tests work through this module. A failed ASSERT in SetUp keeps the test
    // body from running, so no test meets a null module.
    module = oqfGetCryptoModule(BinDir() + "/libtvcf_osx_u.dylib");
    ASSERT_NE(module, nullptr);
  }
  // Pairs with the load in SetUp. The sealers that use the module are locals of the test bodies,
  // so they are gone by now.
  void TearDown() override { oqfReleaseCryptoModule(); }

  TempDir product;
  // Handed back through oqfReleaseCryptoModule and not deleted here.
  oqcCryptoModule* module = nullptr;
};

TEST_F(TvgpubManifest, TheAgentVouchesForEveryListedFileWithItsVersion) {
  const CommandResult made =
      Tvgpub("manifest " + ShellQuote(product.path()) + " --version 2.0.0.0 --set Contents/MacOS/engine=3.1.0.7");
  ASSERT_EQ(made.status, 0) << made.output;
  EXPECT_NE(made.output.find("3 files"), std::string::npos) << made.output;

  oqcFileSealer sealer(module);
  const struct {
    std::string file, version;
  } listed[] = {{"tvginst", "0002.0000.0000.0000"},
                {"Contents/MacOS/engine", "0003.0001.0000.0007"},
                {"data/rules.db", "0002.0000.0000.0000"}};
  for (const auto& entry : listed) {
    SCOPED_TRACE(entry.file);
    EXPECT_TRUE(oqcInstallManifest::CheckIntegrity(product / entry.file, &sealer));
    std::string version;
    EXPECT_TRUE(oqcInstallManifest::GetFileVersion(product / entry.file, &sealer, version));
    EXPECT_EQ(version, entry.version);
  }
  // Work folders, backups and the error log are no product files.
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "update/install/temp/left-over", &sealer));
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "data/rules.db.velm.bak", &sealer));
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "tvgerr.oqt", &sealer));
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "tvginst.oqc.7z", &sealer));

  // A file changed after the manifest was written is no longer vouched for.
  WriteFile(product / "Contents/MacOS/engine", "engine v1, patched");
  // The entry is still in the manifest; the digest of the new content no longer matches it.
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "Contents/MacOS/engine", &sealer));

  const CommandResult shown = Tvgpub("manifest --show " + ShellQuote(product / "tvginfo.oqc"));
  ASSERT_EQ(shown.status, 0) << shown.output;
  EXPECT_NE(shown.output.find("version 0002.0000.0000.0000"), std::string::npos) << shown.output;
  // Computed apart from tvgpub, so the row proves the digest itself and not just the layout:
  // version, one blank, digest, two blanks, path.
  const std::string rulesDigest = tvgtest::FileSha256Hex(product / "data/rules.db");
  EXPECT_NE(shown.output.find("0002.0000.0000.0000 " + rulesDigest + "  data/rules.db"),
            std::string::npos)
      << "rows are version, SHA-256, path:\n" << shown.output;
}

TEST_F(TvgpubManifest, NamedFilesRenewTheirEntriesAndRefusals) {
  const std::string folder = ShellQuote(product.path());
  // Naming files never silently drops the others: without a manifest to renew it takes --only.
  const CommandResult noManifest = Tvgpub("manifest " + folder + " tvginst");
  EXPECT_EQ(noManifest.status, 1);
  EXPECT_NE(noManifest.output.find("--only"), std::string::npos) << noManifest.output;
  EXPECT_FALSE(Exists(product / "tvginfo.oqc"));
  // Files may be named relative to the product folder, as tvginst is, or by a full path inside it,
  // as data/rules.db is here.
  ASSERT_EQ(Tvgpub("manifest " + folder + " --only tvginst " + ShellQuote(product / "data/rules.db")).status, 0);
  oqcFileSealer sealer(module);
  EXPECT_TRUE(oqcInstallManifest::CheckIntegrity(product / "data/rules.db", &sealer));
  // engine exists in the folder but was not named, so --only left it out.
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(product / "Contents/MacOS/engine", &sealer));

  // Renewing one file keeps every other entry and its version.
  ASSERT_EQ(Tvgpub("manifest " + folder + " --set data/rules.db=4.0.0.0").status, 0);
  // The change must come before the renewal, which records the digest of the content it finds.
  WriteFile(product / "Contents/MacOS/engine", "engine v2");
  ASSERT_EQ(Tvgpub("manifest " + folder + " Contents/MacOS/engine --set Contents/MacOS/engine=2.0.0.0").status, 0);
  const struct {
    std::string file, version;
  } renewed[] = {{"Contents/MacOS/engine", "0002.0000.0000.0000"},
                 {"data/rules.db", "0004.0000.0000.0000"},
                 {"tvginst", "0001.0000.0000.0000"}};
  for (const auto& entry : renewed) {
    SCOPED_TRACE(entry.file);
    std::string version;
    EXPECT_TRUE(oqcInstallManifest::GetFileVersion(product / entry.file, &sealer, version));
    EXPECT_EQ(version, entry.version);
  }
  // A refused command must leave the manifest as it was, so the sealed bytes are compared after
  // each one.
  const std::string before = ReadFile(product / "tvginfo.oqc");

  TempDir elsewhere;
  WriteFile(elsewhere / "outside", "x");
  const struct {
    std::string arguments, message;
    bool withLinkOut;  // a symbolic link in the product leads to a file outside it
  } refusals[] = {
      {"--set nothing/here=1.0.0.0", "--set nothing/here: no such file", false},
      {"--version 1.2.3", "expected four numbers", false},
      {"no-such-file", "no-such-file: no such file", false},
      {ShellQuote(elsewhere / "outside"), "not inside", false},
      {"", "data/link: a symbolic link that leads out of", true},
      {"data/link", "data/link: a symbolic link that leads out of", true},
  };
  // The two link cases stand last because the link stays in the product once made. In the first no
  // file is named, so the whole folder is walked and the link is met on the way; the second names
  // it.
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.arguments);
    // The second link case finds the link made for the first. Making it again would fail.
    if (refusal.withLinkOut && !Exists(product / "data/link")) {
      ASSERT_EQ(symlink((elsewhere / "outside").c_str(), (product / "data/link").c_str()), 0);
    }
    const CommandResult result = Tvgpub("manifest " + folder + " " + refusal.arguments);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(refusal.message), std::string::npos) << result.output;
    EXPECT_EQ(ReadFile(product / "tvginfo.oqc"), before);
  }
  // tvginst is plain text of 21 bytes here, no whole number of 16-byte blocks, so unsealing it
  // cannot succeed.
  const CommandResult wrongKey = Tvgpub("manifest --show " + ShellQuote(product / "tvginst"));
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_NE(wrongKey.output.find("cannot unseal"), std::string::npos) << wrongKey.output;
}

// A description with two services, every update type and a redirection document, with its payloads.
class TvgpubPublish : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(work / "payload/engine", tvgtest::RandomBytes(5000, 1));
    WriteFile(work / "payload/rules.db", "rule 1\nrule 2\n");
    WriteFile(work / "payload/always.txt", "delivered every run\n");
    WriteFile(work / "payload/extra.bin", tvgtest::RandomBytes(300, 2));
  }

  // target is the folder the destinations lie in. There are four files in two services: engine and
  // always take the default place for their archives, rules names its own with <source>, and extra
  // sits in a redirection, a second document beside the policy. The script's >> is written
  // &gt;&gt; because the description is XML. A test that serves the update overrules the updateUrl
  // with --update-url.
  std::string Description(const std::string& target) const {
    return "<oqUpdate>\n"
           "  <policy><updateUrl>http://127.0.0.1:1/</updateUrl></policy>\n"
           "  <onEnter><script>echo run &gt;&gt; " + target + "/scripts.log</script></onEnter>\n"
           "  <service name=\"engine\">\n"
           "    <file name=\"engine\" payload=\"payload/engine\">\n"
           "      <version>1.2.0.0</version><destination>" + target + "/bin/engine</destination>\n"
           "      <updateType>2</updateType>\n"
           "    </file>\n"
           "    <file name=\"always\" payload=\"payload/always.txt\">\n"
           "      <destination>" + target + "/always.txt</destination><updateType>3</updateType>\n"
           "    </file>\n"
           "  </service>\n"
           "  <service name=\"data\">\n"
           "    <file name=\"rules\" payload=\"payload/rules.db\">\n"
           "      <destination>" + target + "/data/rules.db</destination><updateType>2</updateType>\n"
           "      <source>custom/place/rules.7z</source>\n"
           "    </file>\n"
           "    <fileRedirection name=\"more.oqc\">\n"
           "      <file name=\"extra\" payload=\"payload/extra.bin\">\n"
           "        <destination>" + target + "/data/extra.bin</destination><updateType>2</updateType>\n"
           "      </file>\n"
           "    </fileRedirection>\n"
           "  </service>\n"
           "</oqUpdate>\n";
  }

  // Writes the description anew on each call and publishes to the same folder, out. A second call
  // in one test therefore needs --force in extra, or it is refused because out exists. extra goes
  // into the command line as it is.
  CommandResult Publish(const std::string& description, const std::string& extra = "") {
    WriteFile(work / "update.xml", description);
    return Tvgpub("publish " + ShellQuote(work / "update.xml") + " " + ShellQuote(work / "out") + " " + extra);
  }

  TempDir work;
};

TEST_F(TvgpubPublish, PublishedFolderVerifiesAndEveryChangedArchiveIsCaught) {
  const CommandResult published = Publish(Description("/opt/demo"));
  ASSERT_EQ(published.status, 0) << published.output;
  // Archives go to pkg/, then the service, then the file's name, unless the description gives a
  // <source>. A redirection document goes to lists/ under its own name, while extra, the file it
  // lists, is placed in pkg/data like a file of that service.
  for (const char* file : {"tvginst.oqc.7z", "pkg/engine/engine.7z", "pkg/engine/always.7z", "custom/place/rules.7z",
                           "pkg/data/extra.7z", "lists/more.oqc.7z"}) {
    EXPECT_TRUE(Exists(work / "out/" + file)) << file;
  }
  // Archives open with the build's password only, and hold the file under its destination's name.
  const std::string password = tvgtest::ArchivePassword();
  // 7z t reads the contents, so it needs the right password and fails with another. The listing
  // below uses -slt, which prints an entry's fields one to a line, so that Path and Encrypted can
  // be searched for.
  EXPECT_NE(RunCommand("7z t -pwrong " + ShellQuote(work / "out/pkg/engine/engine.7z"), true).status, 0);
  const CommandResult listing =
      RunCommand("7z l -slt -p" + ShellQuote(password) + " " + ShellQuote(work / "out/custom/place/rules.7z"), true);
  EXPECT_NE(listing.output.find("Path = rules.db"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("Encrypted = +"), std::string::npos) << listing.output;

  const CommandResult verified = Tvgpub("verify " + ShellQuote(work / "out"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("4 file(s) in 2 service(s): all verified"), std::string::npos) << verified.output;
  EXPECT_NE(verified.output.find("ok   data/extra"), std::string::npos) << "redirected entries are checked too";

  // extra is reached through the redirection, so these cases also prove that verify follows it and
  // checks the file listed there.
  const std::string original = ReadFile(work / "out/pkg/data/extra.7z");
  // One byte more is reported as a wrong size. An inverted byte leaves the size alone and is
  // reported by its SHA-256. Both rows start from the original bytes and the removal comes last,
  // so nothing has to be restored in between.
  const struct {
    const char* change;
    std::string content;
    const char* expected;
  } changes[] = {
      {"byte appended", original + "x", "archive size"},
      {"byte flipped", std::string(original).replace(original.size() / 2, 1, 1, static_cast<char>(~original[original.size() / 2])),
       "archive SHA-256"},
      {"removed", "", "archive missing"},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.change);
    if (std::string(change.change) == "removed") {
      std::remove((work / "out/pkg/data/extra.7z").c_str());
    } else {
      WriteFile(work / "out/pkg/data/extra.7z", change.content);
    }
    const CommandResult result = Tvgpub("verify " + ShellQuote(work / "out"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("FAIL data/extra: " + (work / "out/pkg/data/extra.7z") + ": " + change.expected),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("ok   engine/engine"), std::string::npos) << "the other files are still checked";
  }

}

// Every sealed document travels with a signature that openssl accepts under the build's trusted policy
// key; verify names an unsigned or foreign-signed document, and sign-policy repairs one made elsewhere.
TEST_F(TvgpubPublish, DocumentsAreSignedAndVerifyChecksSignaturesSerialsAndExpiry) {
  if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not verify policy signatures";
  // Fixed values, so that the reports below can be compared as exact text.
  const CommandResult published =
      Publish(Description("/opt/demo"), "--serial 42 --expires 2099-01-01T00:00:00Z");
  ASSERT_EQ(published.status, 0) << published.output;
  EXPECT_NE(published.output.find("serial 42, expires 2099-01-01T00:00:00Z"), std::string::npos) << published.output;

  // The settings give the password as bytes and a length, so the length is passed on and no
  // terminating zero is looked for.
  const std::string password(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                             tvg::settings::kArchivePasswordSize);
  WriteFile(work / "trusted.pem", std::string(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                                              tvg::settings::kPolicyTrustedKeyPemSize));
  for (const char* archive : {"tvginst.oqc.7z", "lists/more.oqc.7z"}) {
    SCOPED_TRACE(archive);
    // Each archive is unpacked into a folder named after it, which keeps each document together
    // with its own .sig. The redirection's folder is used again further down.
    const std::string folder = work / ("open/" + std::string(archive));
    ASSERT_EQ(RunCommand("7z x -y -p" + ShellQuote(password) + " -o" + ShellQuote(folder) + " " +
                             ShellQuote(work / "out/" + archive), true).status, 0);
    // Takes the name after the last slash, so lists/more.oqc.7z becomes more.oqc.7z. With no slash
    // rfind gives npos, npos + 1 is 0, and tvginst.oqc.7z stays whole. The next line cuts off the
    // three characters of .7z.
    const std::string document = std::string(archive).substr(std::string(archive).rfind('/') + 1);
    const std::string sealed = folder + "/" + document.substr(0, document.size() - 3);
    // -rawin hands openssl the message itself, since Ed25519 signs the message and not a digest
    // made beforehand. The signed message is the sealed document, as it lies in the archive beside
    // its .sig.
    const CommandResult checked = RunCommand("openssl pkeyutl -verify -rawin -pubin -inkey " +
                                                 ShellQuote(work / "trusted.pem") + " -in " + ShellQuote(sealed) +
                                                 " -sigfile " + ShellQuote(sealed + ".sig"), true);
    EXPECT_EQ(checked.status, 0) << checked.output;
  }

  CommandResult verified = Tvgpub("verify " + ShellQuote(work / "out"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("policy tvginst.oqc"), std::string::npos) << verified.output;
  EXPECT_NE(verified.output.find("signature valid, serial 42, expires 2099-01-01T00:00:00Z"), std::string::npos);
  EXPECT_NE(verified.output.find("redirection lists/more.oqc.7z"), std::string::npos) << verified.output;

  // The redirection archive rebuilt without its signatures: refused, then signed again in place.
  const std::string list = work / "open/lists/more.oqc.7z/more.oqc";
  // Both must go, the .sig beside the archive and the archive itself. 7z a adds to an archive that
  // exists, so the signature inside the old one would survive.
  std::remove((work / "out/lists/more.oqc.7z").c_str());
  std::remove((work / "out/lists/more.oqc.7z.sig").c_str());
  // The cd makes 7z store the entry as more.oqc, without a folder in front.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(work / "open/lists/more.oqc.7z") + " && 7z a -bd -p" + ShellQuote(password) +
                           " " + ShellQuote(work / "out/lists/more.oqc.7z") + " more.oqc", true).status, 0);
  verified = Tvgpub("verify " + ShellQuote(work / "out"));
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.output.find("FAIL redirection lists/more.oqc.7z: signature missing"), std::string::npos)
      << verified.output;
  // Genuine signatures for another place or another product are named as such; the right place passes.
  const struct {
    const char* options;
    const char* problem;  // "" accepted
  } signings[] = {
      {"--place lists/other.oqc.7z", "signed for another place"},
      {"--place lists/more.oqc.7z --product other-product", "signed for another product"},
      {"--place lists/more.oqc.7z", ""},
  };
  for (const auto& signing : signings) {
    SCOPED_TRACE(signing.options);
    const CommandResult signedAgain =
        Tvgpub("sign-policy " + std::string(signing.options) + " " + ShellQuote(work / "out/lists/more.oqc.7z"));
    // sign-policy signs for whatever place and product it is told. Judging them is left to verify.
    ASSERT_EQ(signedAgain.status, 0) << signedAgain.output;
    verified = Tvgpub("verify " + ShellQuote(work / "out"));
    EXPECT_EQ(verified.status, *signing.problem == '\0' ? 0 : 1) << verified.output;
    if (*signing.problem != '\0') {
      EXPECT_NE(verified.output.find(std::string("FAIL redirection lists/more.oqc.7z: ") + signing.problem),
                std::string::npos)
          << verified.output;
    }
  }
  CommandResult signedAgain;

  // Signed by a key the build does not trust.
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ED25519 -out " + ShellQuote(work / "other.pem")).status, 0);
  signedAgain = Tvgpub("sign-policy --policy-key " + ShellQuote(work / "other.pem") + " " +
                       ShellQuote(work / "out/tvginst.oqc.7z"));
  // Signing with a key the build does not trust succeeds; verify is what compares the signature
  // with the trusted key.
  ASSERT_EQ(signedAgain.status, 0) << signedAgain.output;
  verified = Tvgpub("verify " + ShellQuote(work / "out"));
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE(verified.output.find("FAIL policy tvginst.oqc: signature invalid"), std::string::npos) << verified.output;
}

// refresh re-signs every document with a higher serial and a new expiry; nothing else changes, and the
// result verifies.
TEST_F(TvgpubPublish, RefreshRaisesSerialAndExpiryOfEveryDocument) {
  if (!tvg::settings::kPolicySignatures) GTEST_SKIP() << "this build does not verify policy signatures";
  ASSERT_EQ(Publish(Description("/opt/demo"), "--serial 42 --expires 2099-01-01T00:00:00Z").status, 0);
  const std::string before = Tvgpub("show " + ShellQuote(work / "out/lists/more.oqc.7z")).output;

  // An equal serial is not enough: the new one must be above the policy's present 42.
  const CommandResult stale = Tvgpub("refresh --serial 42 " + ShellQuote(work / "out"));
  EXPECT_EQ(stale.status, 1);
  EXPECT_NE(stale.output.find("not above the policy's serial 42"), std::string::npos) << stale.output;

  const CommandResult refreshed = Tvgpub("refresh --serial 43 --expires 2098-01-01T00:00:00Z " + ShellQuote(work / "out"));
  ASSERT_EQ(refreshed.status, 0) << refreshed.output;
  EXPECT_NE(refreshed.output.find("the policy and 1 redirection(s), serial 43, expires 2098-01-01T00:00:00Z"),
            std::string::npos)
      << refreshed.output;
  const CommandResult verified = Tvgpub("verify " + ShellQuote(work / "out"));
  ASSERT_EQ(verified.status, 0) << verified.output;
  for (const char* document : {"policy tvginst.oqc: ", "redirection lists/more.oqc.7z: "}) {
    // Takes the document's own line, from its ok to the newline, so that one document's new serial
    // cannot pass for the other's.
    const size_t at = verified.output.find(std::string("ok   ") + document);
    ASSERT_NE(at, std::string::npos) << document << "\n" << verified.output;
    EXPECT_NE(verified.output.substr(at, verified.output.find('\n', at) - at).find("serial 43, expires 2098-01-01T00:00:00Z"),
              std::string::npos)
        << verified.output;
  }
  // The redirection's content is the same but for its serial and expiry.
  std::string after = Tvgpub("show " + ShellQuote(work / "out/lists/more.oqc.7z")).output;
  // Turns the new serial and date back into the old ones, one occurrence each. If the text then
  // equals the one from before, nothing else has changed; a second changed occurrence would show
  // as a difference.
  for (const auto& change : {std::make_pair(std::string("serial=\"43\""), std::string("serial=\"42\"")),
                             std::make_pair(std::string("2098-01-01"), std::string("2099-01-01"))}) {
    ASSERT_NE(after.find(change.first), std::string::npos) << after;
    after.replace(after.find(change.first), change.first.size(), change.second);
  }
  EXPECT_EQ(before, after);

  // Without --serial, a clock that gives no higher serial (a serial ahead of it, or a second refresh
  // within the second) gives one above the policy's.
  ASSERT_EQ(Tvgpub("refresh --serial 99999999999 " + ShellQuote(work / "out")).status, 0);
  // 99999999999 is far ahead of a clock that counts seconds since 1970, so the clock gives no
  // higher serial. The result is then the policy's serial plus one, 100000000000.
  const CommandResult ahead = Tvgpub("refresh " + ShellQuote(work / "out"));
  ASSERT_EQ(ahead.status, 0) << ahead.output;
  EXPECT_NE(ahead.output.find(", serial 100000000000, "), std::string::npos) << ahead.output;
  EXPECT_EQ(Tvgpub("verify " + ShellQuote(work / "out")).status, 0);
}

TEST_F(TvgpubPublish, SerialDefaultsToTheClockAndBadFreshnessOptionsAreRefused) {
  // The clock is read before and after publishing, so the default serial must fall between the two
  // however long the command takes.
  const long long before = static_cast<long long>(time(nullptr));
  const CommandResult published = Publish(Description("/opt/demo"));
  ASSERT_EQ(published.status, 0) << published.output;
  const size_t at = published.output.find(", serial ");
  ASSERT_NE(at, std::string::npos) << published.output;
  // 9 is the length of ", serial " with its blanks. atoll stops at the first character that is no
  // digit, here the comma before the expiry.
  const long long serial = std::atoll(published.output.c_str() + at + 9);
  EXPECT_GE(serial, before);
  EXPECT_LE(serial, static_cast<long long>(time(nullptr)));

  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit number holds.
  // It must be refused and not wrapped to 0. A date without a time is refused as well.
  const struct {
    const char* options;
    const char* message;
  } refusals[] = {
      {"--serial -1", "--serial -1: must be a decimal number"},
      {"--serial 18446744073709551616", "--serial 18446744073709551616: must be a decimal number"},
      {"--expires 2099-01-01", "--expires 2099-01-01: must be a UTC time"},
      {"--expires 2001-01-01T00:00:00Z", "has already passed"},
      {"--policy-key /nonexistent/key.pem", "/nonexistent/key.pem"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.options);
    // out exists from the publish above. --force takes that reason for a refusal away, so the
    // message has to be about the option.
    const CommandResult refused = Publish(Description("/opt/demo"), std::string("--force ") + refusal.options);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find(refusal.message), std::string::npos) << refused.output;
  }
}

TEST_F(TvgpubPublish, RefusalsNameTheProblemAndLeaveNoFolder) {
  const std::string good = Description("/opt/demo");
  // Changes the first occurrence in a copy of the good description, so a case built with it has
  // one thing wrong. from must occur in the text: otherwise find gives npos and string::replace
  // throws.
  const auto replace = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Two rows work by clashing with another file. pkg/engine/engine.7z is where engine's archive
  // goes by default, so giving it to rules uses it twice, and renaming always to engine puts two
  // files of one name into one service.
  const struct {
    const char* what;
    std::string description;
    std::string message;
  } cases[] = {
      {"missing payload", replace("payload/rules.db", "payload/none.db"), "payload/none.db: no such file"},
      {"not XML", "<oqUpdate><service>", "not well-formed XML"},
      {"other root", "<update/>", "root element must be <oqUpdate>"},
      {"computed value given", replace("<updateType>3", "<size>4</size><updateType>3"), "<size> is computed by tvgpub"},
      {"update type 0", replace("<updateType>3", "<updateType>0"), "<updateType> 0: must be 1"},
      {"version-managed without version", replace("<updateType>3", "<updateType>1"), "update type 1 needs a <version>"},
      {"relative destination", replace("/opt/demo/always.txt", "always.txt"), "must be absolute"},
      {"source the agent takes for a URL", replace("custom/place/rules.7z", "files/rules.7z"), "takes those for URLs"},
      {"source leaving the folder", replace("custom/place/rules.7z", "../rules.7z"), "without \"..\""},
      {"two files, one archive", replace("custom/place/rules.7z", "pkg/engine/engine.7z"), "used twice"},
      {"file defined twice", replace("name=\"always\"", "name=\"engine\""), "defined twice"},
      {"no update URL", replace("<updateUrl>http://127.0.0.1:1/</updateUrl>", ""), "no updateUrl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandResult result = Publish(c.description);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(work / "update.xml"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // Neither out nor a half-built folder under another name may remain. That also lets the next
    // case run without --force.
    EXPECT_EQ(Leftovers(work.path(), {"payload", "update.xml"}), std::vector<std::string>());
  }

  const CommandResult unreadable = Tvgpub("publish " + ShellQuote(work / "none.xml") + " " + ShellQuote(work / "out"));
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.output.find(work / "none.xml"), std::string::npos) << unreadable.output;

  // An existing folder is replaced only when asked, and only by a complete one.
  ASSERT_EQ(Publish(good).status, 0);
  // Kept to tell whether the folder was replaced: the policy must be the same after the failed
  // --force and differ after the good one, which carries another URL.
  const std::string policy = ReadFile(work / "out/tvginst.oqc.7z");
  const CommandResult again = Publish(good);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("already exists (use --force"), std::string::npos) << again.output;
  EXPECT_EQ(Publish(replace("payload/rules.db", "payload/none.db"), "--force").status, 1);
  EXPECT_EQ(ReadFile(work / "out/tvginst.oqc.7z"), policy) << "a failed --force keeps the old folder";
  EXPECT_EQ(Publish(good, "--force --update-url http://127.0.0.1:2/").status, 0);
  EXPECT_NE(ReadFile(work / "out/tvginst.oqc.7z"), policy);
  // A replacement must clean up after itself as well: apart from the new out, neither the old
  // folder nor a temporary one may be left.
  EXPECT_EQ(Leftovers(work.path(), {"payload", "update.xml", "out"}), std::vector<std::string>());
}

TEST(TvgpubSignature, SignsThroughTvgsignAndChecksAgainstTheTrustedKey) {
  TempDir dir;
  // Works on a copy, since sign changes the file and other tests load the built module.
  ASSERT_EQ(RunCommand("cp " + ShellQuote(BinDir() + "/libtvcf_osx_u.dylib") + " " + ShellQuote(dir / "module")).status, 0);
  // As built, the module must pass with the key and the team of the settings. The failures further
  // down then come from what this test changes.
  const CommandResult built = Tvgpub("verify-signature " + ShellQuote(dir / "module"));
  ASSERT_EQ(built.status, 0) << built.output;
  EXPECT_NE(built.output.find(std::string("team identifier: ") + tvg::settings::kTeamId), std::string::npos);

  // Makes a private key to sign with and writes out its public half for verify-signature --key,
  // where it takes the place of the key the build trusts.
  ASSERT_EQ(RunCommand("openssl genpkey -algorithm ed25519 -out " + ShellQuote(dir / "key.pem") +
                       " && openssl pkey -in " + ShellQuote(dir / "key.pem") + " -pubout -out " +
                       ShellQuote(dir / "pub.pem"))
                .status,
            0);
  ASSERT_EQ(Tvgpub("sign --key " + ShellQuote(dir / "key.pem") + " " + ShellQuote(dir / "module")).status, 0);
  const CommandResult otherKey = Tvgpub("verify-signature " + ShellQuote(dir / "module"));
  EXPECT_EQ(otherKey.status, 1) << "signed by a key the agent does not trust";
  EXPECT_NE(otherKey.output.find(dir / "module"), std::string::npos) << otherKey.output;
  const CommandResult ownKey = Tvgpub("verify-signature --key " + ShellQuote(dir / "pub.pem") + " " +
                                      ShellQuote(dir / "module"));
  EXPECT_EQ(ownKey.status, 0) << ownKey.output;

  // The module is signed with the same key and checked with its public half, so the team
  // identifier is what is left to refuse.
  ASSERT_EQ(Tvgpub("sign --key " + ShellQuote(dir / "key.pem") + " --team OTHERTEAM1 " + ShellQuote(dir / "module")).status, 0);
  const CommandResult otherTeam = Tvgpub("verify-signature --key " + ShellQuote(dir / "pub.pem") + " " +
                                         ShellQuote(dir / "module"));
  EXPECT_EQ(otherTeam.status, 1);
  EXPECT_NE(otherTeam.output.find("another team identifier"), std::string::npos) << otherTeam.output;

  WriteFile(dir / "module", ReadFile(dir / "module") + "x");
  EXPECT_EQ(Tvgpub("verify-signature --key " + ShellQuote(dir / "pub.pem") + " " + ShellQuote(dir / "module")).status, 1)
      << "content changed after signing";
  EXPECT_NE(Tvgpub("sign --key " + ShellQuote(dir / "missing.pem") + " " + ShellQuote(dir / "module")).status, 0);
}

// The whole way: tvgpub publishes, nginx serves, the real tvginst installs.
TEST_F(TvgpubPublish, TvginstInstallsWhatWasPublishedFromNginx) {
  TempDir product;
  tvgtest::Product agent(product / "agent", tvgtest::BuildKeys());
  agent.CopyPrograms();  // the manifest is tvgpub's to write
  const std::string agentFolder = agent.Folder();
  // An older file at one destination, so the run has to replace it. The other three files do not
  // exist yet and have to be created.
  WriteFile(product / "target/bin/engine", "old engine");
  ASSERT_EQ(Tvgpub("manifest " + ShellQuote(agentFolder)).status, 0);
  const CommandResult noLog = Tvgpub("log " + ShellQuote(agentFolder));
  EXPECT_EQ(noLog.status, 0);
  EXPECT_NE(noLog.output.find("no error log"), std::string::npos) << noLog.output;

  tvgtest::NginxServer nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  const CommandResult published =
      Publish(Description(product / "target"), "--update-url " + ShellQuote(nginx.Url("/")));
  ASSERT_EQ(published.status, 0) << published.output;
  ASSERT_EQ(RunCommand("cp -r " + ShellQuote(work / "out") + "/. " + ShellQuote(nginx.Root())).status, 0);
  // The agent needs the policy in its own folder to begin with, together with the .sig of the same
  // publish. The archives it names come from the server.
  WriteFile(agentFolder + "/tvginst.oqc.7z", ReadFile(work / "out/tvginst.oqc.7z"));
  WriteFile(agentFolder + "/tvginst.oqc.7z.sig", ReadFile(work / "out/tvginst.oqc.7z.sig"));

  const CommandResult run = RunCommand(ShellQuote(agentFolder + "/tvginst"), true);
  ASSERT_EQ(run.status, 0) << run.output;
  const CommandResult log = Tvgpub("log " + ShellQuote(agentFolder));
  // An exit status of 0 does not prove that the files were installed: the second run below also
  // ends with 0 although one file fails. The error log tells the two apart.
  EXPECT_NE(log.output.find("no error log"), std::string::npos) << "the run failed: " << log.output;
  EXPECT_EQ(ReadFile(product / "target/bin/engine"), ReadFile(work / "payload/engine"));
  EXPECT_EQ(ReadFile(product / "target/always.txt"), ReadFile(work / "payload/always.txt"));
  EXPECT_EQ(ReadFile(product / "target/data/rules.db"), ReadFile(work / "payload/rules.db"));
  EXPECT_EQ(ReadFile(product / "target/data/extra.bin"), ReadFile(work / "payload/extra.bin"))
      << "the redirected entry is installed too";

  // A damaged archive on the server: the agent refuses it and the log says why.
  WriteFile(nginx.Root() + "/pkg/engine/always.7z", "not an archive");
  // always has update type 3 and is delivered on each run, so the agent fetches its archive again
  // although it was installed a moment ago.
  ASSERT_EQ(RunCommand(ShellQuote(agentFolder + "/tvginst"), true).status, 0);
  const CommandResult failed = Tvgpub("log " + ShellQuote(agentFolder));
  EXPECT_EQ(failed.status, 1) << "a failure is on record";
  // The 20 begins the year of the time stamp, a part that stays the same from run to run.
  EXPECT_NE(failed.output.find("error log " + agentFolder + "/tvgerr.oqt, last written 20"), std::string::npos)
      << "the log's time comes first: " << failed.output;
  // 14 is the length of the text "not an archive" that took the archive's place, so the log
  // records the size that was found.
  EXPECT_NE(failed.output.find("always.7z]:[ZipFileSize][14]"), std::string::npos) << failed.output;
}

}  // namespace
