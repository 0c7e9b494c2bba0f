/*
 * Tests how installed files are checked against a sealed XML manifest, and how file digests are
 * read. Each manifest test builds a product folder on disk, seals a hand-written policy into it
 * and then asks oqcInstallManifest to find, check, update or remove entries through the same
 * sealer. Digests in the policy are computed from the files at the moment the text is built, so
 * the order of writing, sealing and rewriting decides what matches. Results are read back through
 * the class itself and, for the stored text, through a separate unsealing helper. The FileDigest
 * tests stand apart: they need no manifest and compare the digest functions with reference hashes.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "install/oqFileDigest.h"
#include "manifest/oqcFileSealer.h"
#include "manifest/oqcInstallManifest.h"
#include "support/BuildSettings.h"

namespace {

using tvgtest::ScopedBinding;
using tvgtest::RandomBytes;
using tvgtest::ReadFile;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Gives the physical path with links, "." and ".." removed, or an empty string when the path does
// not exist. Expected values must therefore be resolved after their file has been written.
std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Manifest pieces.
std::string FileInfo(const std::string& attributes) { return "<file_info " + attributes + "/>"; }
std::string DirInfo(const std::string& attributes, const std::string& files) {
  return "<directory_info " + attributes + ">" + files + "</directory_info>";
}
// Passing an empty version drops the whole element instead of leaving an empty one, which is how a
// policy without a version is made.
std::string Policy(const std::string& directories, const std::string& version = "<version>3.1</version>") {
  return "<?xml version=\"1.0\"?>\n<policy>" + version + "<files_info>" + directories + "</files_info></policy>\n";
}

TEST(FindManifest, SearchesTheFileFolderAndFourParentsNearestFirst) {
  TempDir root;
  const std::string product = root / "Tarvex Guard V1";
  // The content is plain text, not a real seal: the lookup is expected to go by the presence of
  // the file and not to open it.
  WriteFile(product + "/tvginfo.oqc", "sealed");
  // Index 0 is the product folder itself. At depth 4, /a/b/c/d, the manifest sits in the fourth
  // parent and is still found; at depth 5 it lies one level too high and the default path comes
  // back.
  const std::string levels[] = {"", "/a", "/a/b", "/a/b/c", "/a/b/c/d", "/a/b/c/d/e"};
  for (size_t depth = 0; depth < 6; ++depth) {
    SCOPED_TRACE(depth);
    const std::string file = product + levels[depth] + "/tvginst";
    WriteFile(file, "x");
    EXPECT_EQ(depth <= 4 ? Resolved(product + "/tvginfo.oqc") : std::string(kDefaultManifestPath),
              oqcInstallManifest::FindManifest(file));
  }
  // A nearer manifest wins; a folder of that name is no manifest.
  WriteFile(product + "/a/b/tvginfo.oqc", "nearer");
  EXPECT_EQ(Resolved(product + "/a/b/tvginfo.oqc"), oqcInstallManifest::FindManifest(product + "/a/b/c/d/tvginst"));
  // The folder is put in /a/b/c, the first place searched, so the search has to pass over it to
  // reach the file in /a/b.
  ASSERT_EQ(0, mkdir((product + "/a/b/c/tvginfo.oqc").c_str(), 0755));
  EXPECT_EQ(Resolved(product + "/a/b/tvginfo.oqc"), oqcInstallManifest::FindManifest(product + "/a/b/c/tvginst"));
}

// A product folder with a few installed files and its sealed manifest, bound to the built module.
class InstallManifestTest : public ::testing::Test {
 protected:
  // One binding serves the whole suite. googletest runs this before it constructs the first
  // fixture object, which the initializer of sealer_ relies on.
  static void SetUpTestSuite() { binding_ = new ScopedBinding; }
  static void TearDownTestSuite() {
    delete binding_;
    binding_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(binding_->module(), nullptr);
    // The temporary folder may itself lie behind a link, so its path is resolved first. Paths
    // built from product_ can then be compared directly with the resolved ones FindManifest
    // returns.
    product_ = Resolved(root_.path()) + "/Tarvex Guard V1";
    manifest_ = product_ + "/tvginfo.oqc";
    WriteFile(Installed("Contents/MacOS/tvginst"), RandomBytes(5000, 1));
    WriteFile(Installed("Contents/Frameworks/7z.so"), RandomBytes(3000, 2));
  }

  std::string Installed(const std::string& relative) const { return product_ + "/" + relative; }
  // Reads the file on each call, so a digest placed in a policy describes the content at that
  // moment and goes stale when the file is rewritten.
  std::string Hash(const std::string& relative) const { return tvgtest::FileSha256Hex(Installed(relative)); }

  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the failure
  // recorded.
  void SealManifest(const std::string& xml) { ASSERT_TRUE(sealer_.SealStringToFile(xml, manifest_)); }

  // The manifest's plain text as the OpenSSL reference reads it.
  std::string OpenManifest() {
    std::string plain;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_TRUE(tvgtest::Unseal(ReadFile(manifest_), plain));
    return plain;
  }

  std::string Version(const std::string& path, const std::string& filter = "") {
    std::string version;
    return oqcInstallManifest::GetFileVersion(path, &sealer_, version, filter) ? version : "<none>";
  }
  bool Check(const std::string& path, const std::string& filter = "") {
    return oqcInstallManifest::CheckIntegrity(path, &sealer_, filter);
  }

  static ScopedBinding* binding_;
  TempDir root_;
  std::string product_, manifest_;
  // Built anew for each test, before SetUp runs. The null check lets the fixture be constructed
  // even when there is no binding.
  oqcFileSealer sealer_{binding_ != nullptr ? binding_->module() : nullptr};
};
ScopedBinding* InstallManifestTest::binding_ = nullptr;

TEST_F(InstallManifestTest, ListedFilesPassWhenTheirDigestMatchesHashOrSubHash) {
  // The first letter of the name seeds the content, so the five files differ and one file's digest
  // cannot match another's entry.
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "unlisted.bin"}) {
    WriteFile(Installed(std::string("Contents/MacOS/") + name), RandomBytes(700, name[0]));
  }
  // Has the length of a SHA-256 digest in hex, so an entry carrying it is refused for its value
  // and not for its form.
  const std::string wrong(64, '0');
  SealManifest(Policy(
      DirInfo("path=\"Contents/Frameworks\"", FileInfo("name=\"7z.so\" hash=\"" + wrong + "\" sub_hash=\"" +
                                                       Hash("Contents/Frameworks/7z.so") + "\" version=\"2.0\"")) +
      DirInfo("path=\"Contents/MacOS\"",
              FileInfo("name=\"tvginst\" hash=\"" + Upper(Hash("Contents/MacOS/tvginst")) +
                       "\" version=\"0001.0002.0003.0004\"") +
                  FileInfo("name=\"a.bin\" hash=\"" + wrong + "\" sub_hash=\"\" version=\"1\"") +
                  FileInfo("name=\"b.bin\" version=\"1\"") +
                  FileInfo("name=\"c.bin\" hash=\"" + Hash("Contents/MacOS/c.bin") + "\" version=\"1\"") +
                  FileInfo("name=\"d.bin\" hash=\"" + Hash("Contents/MacOS/d.bin") + "\"") +
                  FileInfo("name=\"gone.bin\" hash=\"" + wrong + "\" version=\"1\""))));
  // Must come after SealManifest: the entry holds the digest of the old content, and this write
  // makes it stale.
  WriteFile(Installed("Contents/MacOS/c.bin"), "changed after listing");

  // The two results are not the same question. d.bin passes the integrity check but has no version
  // to report, while c.bin has a version in its entry that is withheld because the digest no
  // longer matches.
  const struct {
    const char* file;
    bool integrity;
    const char* version;
  } cases[] = {
      {"Contents/MacOS/tvginst", true, "0001.0002.0003.0004"},  // hash in capitals
      {"Contents/Frameworks/7z.so", true, "2.0"},               // sub_hash
      {"Contents/MacOS/a.bin", false, "<none>"},                // empty sub_hash
      {"Contents/MacOS/b.bin", false, "<none>"},                // no hash
      {"Contents/MacOS/c.bin", false, "<none>"},                // changed content
      {"Contents/MacOS/d.bin", true, "<none>"},                 // no version
      {"Contents/MacOS/unlisted.bin", false, "<none>"},
      {"Contents/MacOS/gone.bin", false, "<none>"},  // listed, not on disk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(c.integrity, Check(Installed(c.file)));
    EXPECT_EQ(c.version, Version(Installed(c.file)));
  }
  // A relative path with "." and ".." resolves to the same file.
  char previous[PATH_MAX];
  // The working directory belongs to the whole process, so it is saved here and restored below for
  // the tests that follow.
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(Installed("Contents/Frameworks").c_str()));
  EXPECT_TRUE(Check("../MacOS/./tvginst"));
  ASSERT_EQ(0, chdir(previous));
  // The same file passed just above through a relative path, so the missing sealer alone makes
  // this call fail.
  EXPECT_FALSE(oqcInstallManifest::CheckIntegrity(Installed("Contents/MacOS/tvginst"), nullptr, ""));
}

TEST_F(InstallManifestTest, TheManifestItselfPassesWhenItHasAVersionElement) {
  // The manifest lists itself with a wrong digest and version 9. The result is still a pass with
  // 3.1, so the version element decides and the entry is not consulted; once that element is gone,
  // the entry does not help either.
  const std::string entries =
      DirInfo("path=\"\"", FileInfo("name=\"tvginfo.oqc\" hash=\"" + std::string(64, '0') + "\" version=\"9\""));
  SealManifest(Policy(entries));
  EXPECT_TRUE(Check(manifest_));
  EXPECT_EQ("3.1", Version(manifest_));
  SealManifest(Policy(entries, ""));
  EXPECT_FALSE(Check(manifest_));
  EXPECT_EQ("<none>", Version(manifest_));
}

TEST_F(InstallManifestTest, EntryPathsIgnoreLeadingSeparators) {
  const std::string hash = Hash("Contents/MacOS/tvginst");
  // Each row splits Contents/MacOS/tvginst differently between folder and entry. For example
  // "/Contents/" with "//MacOS/tvginst" must name the same file as "Contents/MacOS" with
  // "tvginst", whatever separators stand at the joint.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"Contents/MacOS", "tvginst"},
               {"/Contents/MacOS/", "/tvginst"},
               {"//Contents/MacOS", "//tvginst"},
               {"Contents", "MacOS/tvginst"},
               {"/Contents/", "//MacOS/tvginst"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " + " + c.name);
    SealManifest(Policy(DirInfo(std::string("path=\"") + c.path + "\"",
                                FileInfo(std::string("name=\"") + c.name + "\" hash=\"" + hash + "\" version=\"7\""))));
    EXPECT_TRUE(Check(Installed("Contents/MacOS/tvginst")));
    EXPECT_EQ("7", Version(Installed("Contents/MacOS/tvginst")));
  }
}

TEST_F(InstallManifestTest, MalformedFoldersBeforeTheEntryFailTheWalk) {
  const std::string entry = FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"1\"");
  const std::string macos = DirInfo("path=\"Contents/MacOS\"", entry);
  // The rows separate two kinds of damage. A folder without entries or without a path stops the
  // whole walk, so a good folder behind it is not reached. An entry without a name ends only its
  // own folder: a match after it in that folder is lost, but one in a later folder is found. The
  // last row passes because the walk ends at the match, before the damaged folder.
  const struct {
    const char* name;
    std::string directories;
    bool expected;
  } cases[] = {
      {"folder without file_info first", DirInfo("path=\"Contents/Frameworks\"", "") + macos, false},
      {"folder without path first", DirInfo("name=\"x\"", entry) + macos, false},
      {"nameless entry ends its folder", DirInfo("path=\"Contents/MacOS\"", FileInfo("hash=\"00\"") + entry), false},
      {"nameless entry, match in a later folder",
       DirInfo("path=\"Contents/Frameworks\"", FileInfo("hash=\"00\"")) + macos, true},
      {"malformed folder after the match", macos + DirInfo("name=\"x\"", ""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SealManifest(Policy(c.directories));
    EXPECT_EQ(c.expected, Check(Installed("Contents/MacOS/tvginst")));
    EXPECT_EQ(c.expected ? "1" : "<none>", Version(Installed("Contents/MacOS/tvginst")));
  }
}

TEST_F(InstallManifestTest, FolderNameFilterSelectsFoldersIgnoringCase) {
  const std::string entry = FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"1\"");
  // Both folders carry a name here, so the filter alone decides: "BIN" and "bin" select the folder
  // named "Bin", while "res" selects one that does not list the file.
  const std::string named = DirInfo("name=\"res\" path=\"Contents/Resources\"", FileInfo("name=\"r\"")) +
                            DirInfo("name=\"Bin\" path=\"Contents/MacOS\"", entry);
  SealManifest(Policy(named));
  const std::string file = Installed("Contents/MacOS/tvginst");
  EXPECT_TRUE(Check(file, ""));
  EXPECT_TRUE(Check(file, "BIN"));
  EXPECT_EQ("1", Version(file, "bin"));
  EXPECT_FALSE(Check(file, "res"));
  // With a filter every folder must carry a name.
  SealManifest(Policy(DirInfo("path=\"Contents/Frameworks\"", FileInfo("name=\"7z.so\"")) + named));
  // Without a filter folder names are not required, so the unnamed folder in front does no harm.
  // With "bin" the walk fails at that folder, although the matching one still follows.
  EXPECT_TRUE(Check(file, ""));
  EXPECT_FALSE(Check(file, "bin"));
}

TEST_F(InstallManifestTest, UnreadableManifestsFailEveryOperation) {
  const std::string file = Installed("Contents/MacOS/tvginst");
  const std::string good =
      Policy(DirInfo("path=\"Contents/MacOS\"",
                     FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"1.0.0.0\"")));
  // Seals through a scratch file that each call overwrites, and returns the bytes. The product's
  // own manifest is not touched while the table is built.
  auto sealed = [&](const std::string& text) {
    EXPECT_TRUE(sealer_.SealStringToFile(text, root_ / "case.oqc"));
    return ReadFile(root_ / "case.oqc");
  };
  // Position just inside the end of the folder list, where extra text can be inserted without
  // disturbing the valid entry before it.
  const size_t listEnd = good.find("</files_info>");
  std::string nesting;
  // The 300 opening and 300 closing tags balance, so the text stays well-formed and only its depth
  // can be the reason for refusal.
  for (int i = 0; i < 300; ++i) nesting += "<n>";
  for (int i = 0; i < 300; ++i) nesting += "</n>";
  // Holds the good text under a valid seal, so nothing but the key differs from a manifest that
  // would be accepted.
  WriteFile(root_ / "other-key.oqc", tvgtest::SealWith(std::string(32, '\x55'), tvgtest::SealIv(), good));
  // Cutting 12 characters removes the 10 of the closing policy tag with its newline and two more,
  // which leaves "</files_inf" at the end. In the last row, 0xF2 begins a four-byte UTF-8
  // character, and the text stops before the other three bytes.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not well-formed", sealed(good.substr(0, good.size() - 12))},
      {"another root", sealed("<manifest><version>1</version><files_info/></manifest>")},
      {"sealed with another key", ReadFile(root_ / "other-key.oqc")},
      {"not sealed", good},
      {"nested deeper than the cursor accepts", sealed(good.substr(0, listEnd) + nesting + good.substr(listEnd))},
      {"nesting behind an instruction the parser ends at '>'",
       sealed(good.substr(0, listEnd) + "<?x>" + nesting + good.substr(listEnd))},
      {"text ending inside a character", sealed(good.substr(0, listEnd) + "<o e=\"\xF2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from a good manifest that passes, so the failures below come from the
    // replaced bytes and not from an earlier case.
    SealManifest(good);
    ASSERT_TRUE(Check(file));
    WriteFile(manifest_, c.bytes);
    // The updating calls must not only fail but also leave the file byte for byte as it was, so a
    // manifest that cannot be read is not overwritten by an empty or partial one.
    const std::string before = ReadFile(manifest_);
    EXPECT_FALSE(Check(file));
    EXPECT_FALSE(Check(manifest_));
    EXPECT_EQ("<none>", Version(file));
    EXPECT_FALSE(oqcInstallManifest::UpdateFile(file, &sealer_, "2.0.0.0"));
    EXPECT_FALSE(oqcInstallManifest::IncreaseVersion(file, &sealer_, 0));
    EXPECT_FALSE(oqcInstallManifest::RemoveFile(file, &sealer_));
    EXPECT_EQ(before, ReadFile(manifest_));
  }
}

// Comments and text between folders or entries are not entries: the walk steps over them, so the
// entries after them are found, checked and updated in place.
TEST_F(InstallManifestTest, CommentsAndTextBetweenEntriesAreSkipped) {
  const std::string file = Installed("Contents/MacOS/tvginst");
  // The zero digest makes the first check fail although the file is listed, so the later pass
  // proves that UpdateFile wrote the new digest into this entry.
  const std::string entry = FileInfo("name=\"tvginst\" hash=\"" + std::string(64, '0') + "\" version=\"1\"");
  const std::string other = FileInfo("name=\"other\" hash=\"00\"");
  const std::string frameworks = DirInfo("path=\"Contents/Frameworks\"", FileInfo("name=\"7z.so\" hash=\"00\""));
  const struct {
    const char* name;
    std::string directories;
  } cases[] = {
      {"comment before the entry", DirInfo("path=\"Contents/MacOS\"", other + "<!-- the agent -->" + entry)},
      {"text before the entry", DirInfo("path=\"Contents/MacOS\"", other + "stray text" + entry)},
      {"comment and text before the folder", frameworks + "<!-- binaries -->text" + DirInfo("path=\"Contents/MacOS\"", entry)},
      {"comment after the last entry of the last folder",
       frameworks + DirInfo("path=\"Contents/MacOS\"", other + "<!--x-->" + entry + "<!-- end -->") + "<!-- end -->"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SealManifest(Policy(c.directories));
    EXPECT_FALSE(Check(file));  // listed, with a digest that does not match yet
    ASSERT_TRUE(oqcInstallManifest::UpdateFile(file, &sealer_, "1.2.3.4"));
    EXPECT_TRUE(Check(file));
    EXPECT_EQ("0001.0002.0003.0004", Version(file));
    const std::string text = OpenManifest();
    // Updated in place: still one entry for the file, and no entry named after its path.
    EXPECT_EQ(text.find("name=\"tvginst\""), text.rfind("name=\"tvginst\""));
    EXPECT_EQ(std::string::npos, text.find("MacOS/tvginst\""));
    ASSERT_TRUE(oqcInstallManifest::RemoveFile(file, &sealer_));
    EXPECT_FALSE(Check(file));
    EXPECT_EQ(std::string::npos, OpenManifest().find("name=\"tvginst\""));
  }
}

TEST_F(InstallManifestTest, CopyInAMirrorTreeMatchesTheInstalledEntryByContainment) {
  const std::string installed = Installed("Contents/MacOS/tvginst");
  SealManifest(
      Policy(DirInfo("path=\"Contents/MacOS\"",
                     FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"1\""))));
  // The work folder mirrors the installed file's whole path below it.
  const std::string work = product_ + "/update/install/temp";
  // The installed path is absolute, so appending it to the work folder repeats the whole tree
  // below it, ending in /Contents/MacOS/tvginst.
  const std::string copy = work + installed;
  WriteFile(copy, ReadFile(installed));
  // The product's manifest must be the one found from the copy: a link to it four levels above.
  std::string above = copy.substr(0, copy.rfind('/'));
  // From the copy's folder, MacOS, four steps up pass Contents, the product folder and the
  // temporary folder and end at its parent. That is the farthest folder the search looks in, and
  // the link found there resolves to manifest_.
  for (int i = 0; i < 4; ++i) above = above.substr(0, above.rfind('/'));
  ASSERT_EQ(0, symlink(manifest_.c_str(), (above + "/tvginfo.oqc").c_str()));
  ASSERT_EQ(manifest_, oqcInstallManifest::FindManifest(copy));

  EXPECT_TRUE(Check(copy));
  // Exact matching does not see the copy as listed.
  EXPECT_EQ("<none>", Version(copy));
  // Containment only selects the entry. The digest must still match, so a copy with other content
  // fails.
  WriteFile(copy, "a different build");
  EXPECT_FALSE(Check(copy));
}

TEST_F(InstallManifestTest, UpdateFileRecordsVersionAndDigestInTheResealedManifest) {
  const std::string file = Installed("Contents/MacOS/tvginst");
  SealManifest(
      Policy(DirInfo("path=\"Contents/Frameworks\"",
                     FileInfo("name=\"7z.so\" hash=\"" + Hash("Contents/Frameworks/7z.so") + "\" version=\"5\"")) +
             DirInfo("path=\"Contents/MacOS\"",
                     FileInfo("name=\"tvginst\" hash=\"" + std::string(64, '0') + "\" version=\"1\""))));
  const std::string before = ReadFile(manifest_);
  // Three components are too few and a missing sealer is refused as well; in both cases the sealed
  // file must keep its bytes.
  EXPECT_FALSE(oqcInstallManifest::UpdateFile(file, &sealer_, "1.2.3"));
  EXPECT_FALSE(oqcInstallManifest::UpdateFile(file, nullptr, "1.2.3.4"));
  EXPECT_EQ(before, ReadFile(manifest_));
  EXPECT_FALSE(Check(file));

  ASSERT_TRUE(oqcInstallManifest::UpdateFile(file, &sealer_, "1.2.3.4"));
  EXPECT_TRUE(Check(file));
  EXPECT_EQ("0001.0002.0003.0004", Version(file));
  const std::string text = OpenManifest();
  EXPECT_NE(std::string::npos, text.find("hash=\"" + Hash("Contents/MacOS/tvginst") + "\""));
  EXPECT_NE(std::string::npos, text.find("version=\"0001.0002.0003.0004\""));
  EXPECT_EQ("5", Version(Installed("Contents/Frameworks/7z.so")));

  // Components beyond the fourth are dropped, so the 5 disappears. Each one is padded to at least
  // four digits but not cut: 12 becomes 0012, while 30000 keeps its five.
  ASSERT_TRUE(oqcInstallManifest::UpdateFile(file, &sealer_, "12.0.30000.4.5"));
  EXPECT_EQ("0012.0000.30000.0004", Version(file));
}

TEST_F(InstallManifestTest, UpdateFileAddsAnUnlistedFileToTheLastFolder) {
  SealManifest(Policy(DirInfo("path=\"Contents/Frameworks\"", FileInfo("name=\"7z.so\" hash=\"00\"")) +
                      DirInfo("path=\"Contents/MacOS\"", FileInfo("name=\"tvginst\" hash=\"00\""))));
  // The last folder's path is Contents/MacOS, so what remains of the file's path, "/helper/tool",
  // becomes the entry's name. The leading separator is harmless because lookups ignore it.
  const std::string added = Installed("Contents/MacOS/helper/tool");
  WriteFile(added, RandomBytes(321, 9));
  ASSERT_TRUE(oqcInstallManifest::UpdateFile(added, &sealer_, "2.0.0.1"));
  EXPECT_TRUE(Check(added));
  EXPECT_EQ("0002.0000.0000.0001", Version(added));
  EXPECT_NE(std::string::npos, OpenManifest().find("name=\"/helper/tool\""));

  // A file outside the last folder's path has nowhere to go.
  const std::string outside = Installed("Contents/Resources/readme");
  WriteFile(outside, "text");
  const std::string before = ReadFile(manifest_);
  EXPECT_FALSE(oqcInstallManifest::UpdateFile(outside, &sealer_, "1.0.0.0"));
  EXPECT_EQ(before, ReadFile(manifest_));
}

TEST_F(InstallManifestTest, IncreaseVersionRaisesOneComponent) {
  const std::string file = Installed("Contents/MacOS/tvginst");
  // The index counts components from the left, starting at 0. Raising index 3 turns 0009 into 0010
  // with no effect on its neighbours. An index outside 0 to 3 still succeeds and leaves the
  // version as it was.
  const struct {
    int index;
    const char* expected;
  } cases[] = {{0, "0002.0000.0000.0009"}, {1, "0001.0001.0000.0009"}, {2, "0001.0000.0001.0009"},
               {3, "0001.0000.0000.0010"}, {4, "0001.0000.0000.0009"}, {-1, "0001.0000.0000.0009"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    SealManifest(Policy(DirInfo(
        "path=\"Contents/MacOS\"",
        FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"0001.0000.0000.0009\""))));
    ASSERT_TRUE(oqcInstallManifest::IncreaseVersion(file, &sealer_, c.index));
    EXPECT_EQ(c.expected, Version(file));
  }
  // Short recorded versions read their missing components as 0.
  SealManifest(
      Policy(DirInfo("path=\"Contents/MacOS\"",
                     FileInfo("name=\"tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\" version=\"3\""))));
  ASSERT_TRUE(oqcInstallManifest::IncreaseVersion(file, &sealer_, 1));
  EXPECT_EQ("0003.0001.0000.0000", Version(file));
  // A file whose digest no longer matches has no version to raise.
  WriteFile(file, "modified");
  EXPECT_FALSE(oqcInstallManifest::IncreaseVersion(file, &sealer_, 0));
}

TEST_F(InstallManifestTest, RemoveFileDropsOnlyThatEntry) {
  const std::string tvginst = Installed("Contents/MacOS/tvginst");
  const std::string codec = Installed("Contents/Frameworks/7z.so");
  // Both files are listed in one folder, so the test can tell the removal of an entry from the
  // removal of its folder.
  SealManifest(
      Policy(DirInfo("path=\"Contents\"",
                     FileInfo("name=\"MacOS/tvginst\" hash=\"" + Hash("Contents/MacOS/tvginst") + "\"") +
                         FileInfo("name=\"Frameworks/7z.so\" hash=\"" + Hash("Contents/Frameworks/7z.so") + "\""))));
  const std::string unlisted = Installed("Contents/other");
  WriteFile(unlisted, "x");
  const std::string before = ReadFile(manifest_);
  // Removing a file that is not listed counts as success, since the wanted state already holds,
  // and the manifest keeps its bytes.
  EXPECT_TRUE(oqcInstallManifest::RemoveFile(unlisted, &sealer_));
  EXPECT_EQ(before, ReadFile(manifest_));

  ASSERT_TRUE(oqcInstallManifest::RemoveFile(tvginst, &sealer_));
  EXPECT_FALSE(Check(tvginst));
  EXPECT_TRUE(Check(codec));
  EXPECT_EQ(std::string::npos, OpenManifest().find("tvginst"));
  EXPECT_TRUE(Check(manifest_));
}

// The one-read pair must equal the two separate digests wherever the cut falls: inside the first block,
// on a block boundary, on the boundary of the chunks the file is read in, or just beside them.
TEST(FileDigest, MatchesOpenSslForFilesOfSeveralSizes) {
  TempDir dir;
  constexpr size_t kChunk = 256 * 1024;  // the reading chunk of the file digests
  // 55 and 56 straddle the point where SHA-256 padding needs a second block. Sizes from 127 to 129
  // lie around the shortest file with a trimmed digest, and 192 puts the cut on a 64-byte block
  // boundary. With kChunk + 128 the cut falls exactly on the end of the first chunk, and the sizes
  // beside it move the cut one byte to either side.
  const size_t sizes[] = {1,      55,          56,           64,           127,          128,
                          129,    191,         192,          193,          4096,         4097,
                          kChunk - 1, kChunk,  kChunk + 1,   kChunk + 127, kChunk + 128, kChunk + 129,
                          2 * kChunk + 128,    (1u << 20) + 333,           (5u << 20) + 64};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string path = dir / "file";
    const std::string content = RandomBytes(size, static_cast<unsigned>(size));
    WriteFile(path, content);
    const std::string whole = tvgtest::Sha256Hex(content);
    // Below 128 bytes there is no trimmed digest and the result is an empty string. At exactly 128
    // there is one: the digest of no bytes at all.
    const std::string trimmed = size < 128 ? std::string() : tvgtest::Sha256Hex(content.substr(0, size - 128));
    EXPECT_EQ(whole, oqfGetFileHash(path));
    EXPECT_EQ(size, oqfGetFileSize(path));
    EXPECT_EQ(trimmed, oqfGetTrimmedHash(path));
    // Starting from "x" shows that both outputs are written, including the trimmed one that must
    // become empty for short files.
    std::string onePassWhole = "x", onePassTrimmed = "x";
    oqfGetFileDigests(path, onePassWhole, onePassTrimmed);
    EXPECT_EQ(whole, onePassWhole);
    EXPECT_EQ(trimmed, onePassTrimmed);
    oqsFileIdentity identity;
    ASSERT_TRUE(oqfDigestFile(path, onePassWhole, onePassTrimmed, identity));
    EXPECT_EQ(whole, onePassWhole);
    EXPECT_EQ(trimmed, onePassTrimmed);
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // The identity reported with the digests must equal one built from a separate stat of the
    // path, so that it can later tell whether the file is still the one that was read.
    EXPECT_TRUE(oqsFileIdentity::Of(status) == identity);
  }
}

// A digest read ahead serves only the very file that was read: one changed in place or replaced
// since then is read again.
TEST(FileDigest, PrefetchedDigestServesOnlyTheUnchangedFile) {
  TempDir dir;
  const std::string kept = dir / "kept", rewritten = dir / "rewritten", replaced = dir / "replaced";
  // The three texts used in this test are all 13 characters long, so a changed file cannot be
  // recognised by its size.
  for (const std::string& path : {kept, rewritten, replaced}) WriteFile(path, "first content");
  oqfPrefetchFileHashes({kept, rewritten, replaced});
  // File systems with a coarse clock stamp changes by the tick: the changes must fall in a later one.
  usleep(20 * 1000);
  WriteFile(rewritten, "other content");
  WriteFile(dir / "new", "third content");
  // The rename puts a different file under a path that was read ahead, whereas the write to
  // "rewritten" changes the content under its old name.
  ASSERT_EQ(0, rename((dir / "new").c_str(), replaced.c_str()));
  // The doubled slash spells the path differently from the prefetched one; the digest must be
  // right all the same.
  EXPECT_EQ(tvgtest::Sha256Hex("first content"), oqfGetFileHash(dir.path() + "//kept"));
  EXPECT_EQ(tvgtest::Sha256Hex("other content"), oqfGetFileHash(rewritten));
  EXPECT_EQ(tvgtest::Sha256Hex("third content"), oqfGetFileHash(replaced));
  EXPECT_EQ(tvgtest::Sha256Hex("first content"), oqfGetFileHash(kept));
  oqfPrefetchFileHashes({});
}

TEST(FileDigest, TrimmedDigestIgnoresTheLast128Bytes) {
  TempDir dir;
  const std::string body = RandomBytes(1000, 5);
  WriteFile(dir / "a", body + RandomBytes(128, 6));
  WriteFile(dir / "b", body + RandomBytes(128, 7));
  EXPECT_EQ(oqfGetTrimmedHash(dir / "a"), oqfGetTrimmedHash(dir / "b"));
  EXPECT_NE(oqfGetFileHash(dir / "a"), oqfGetFileHash(dir / "b"));
  // Keeps the tail of "a" and replaces only byte 999, the last one before the cut, so a cut placed
  // one byte too early would go unnoticed by the first comparison but not by this one.
  WriteFile(dir / "c", body.substr(0, 999) + "!" + RandomBytes(128, 6));
  EXPECT_NE(oqfGetTrimmedHash(dir / "a"), oqfGetTrimmedHash(dir / "c"));
}

TEST(FileDigest, MissingFilesGiveEmptyResults) {
  TempDir dir;
  WriteFile(dir / "empty", "");
  // A missing file, a folder and an empty path give the same results, so a caller cannot tell
  // these cases apart from the return value.
  for (const std::string& path : {dir / "missing", dir.path(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ("", oqfGetFileHash(path));
    EXPECT_EQ("", oqfGetTrimmedHash(path));
    EXPECT_EQ(0u, oqfGetFileSize(path));
  }
  // Here the list also holds a file of 0 bytes: the one-read pair reports it with empty strings,
  // just like a file that cannot be read.
  for (const std::string& path : {dir / "missing", dir.path(), std::string(), dir / "empty"}) {
    SCOPED_TRACE(path);
    // The outputs start non-empty because a failed read must clear them, not leave the digests of
    // an earlier file in place.
    std::string whole = "x", trimmed = "x";
    oqfGetFileDigests(path, whole, trimmed);
    EXPECT_EQ("", whole);
    EXPECT_EQ("", trimmed);
  }
  EXPECT_EQ("", oqfGetTrimmedHash(dir / "empty"));
  EXPECT_EQ(0u, oqfGetFileSize(dir / "empty"));
}

}  // namespace
