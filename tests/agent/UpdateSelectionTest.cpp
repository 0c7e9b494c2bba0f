// Which entries the run selects: by the installed file's digest, by the version the install
// manifest records for it, or always.
#include <gtest/gtest.h>

#include <string>

#include "BoundModule.h"
#include "manifest/oqcFileSealer.h"
#include "module/oqcCryptoModule.h"
#include "run/oqcUpdateEngine.h"
#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using oq::cmn::oqUInt32;
using tvgtest::TempDir;

namespace {

using tvgtest::FileSha256Hex;
using tvgtest::Sha256Hex;

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// A product folder holding opt/a.bin and a sealed manifest beside opt/ that lists it.
class UpdateSelectionTest : public ::testing::Test {
 protected:
  // Leaves a 300-byte installed file but no manifest; a test that depends on recorded versions
  // calls WriteManifest first.
  void SetUp() override {
    module_ = tvgtest::BoundModule();
    ASSERT_NE(nullptr, module_);
    engine_.Init(module_, false, tvgtest::kCodecLibrary, dir_ / "agent/tvginst");
    installed_ = dir_ / "opt/a.bin";
    tvgtest::WriteFile(installed_, tvgtest::RandomBytes(300, 7));
  }

  // hashAttributes: the digest attributes of opt/a.bin's entry.
  void WriteManifest(const std::string& version, const std::string& hashAttributes) {
    const std::string xml = "<policy><version>1.0</version><files_info><directory_info path=\"/\">"
                            "<file_info name=\"opt/other\" hash=\"00\" version=\"9.9.9.9\"/>"
                            "<file_info name=\"opt/a.bin\" " + hashAttributes + " version=\"" + version +
                            "\"/></directory_info></files_info></policy>";
    oqcFileSealer sealer(module_);
    ASSERT_TRUE(sealer.SealStringToFile(xml, dir_ / "tvginfo.oqc"));
  }

  // Leaves hash and size alone; tests that select by digest set them afterwards.
  oqsUpdateFile Entry(oq::cmn::oqInt16 type, const std::string& version = "1.0.0.0") {
    oqsUpdateFile file;
    file.name = "a";
    file.destination = installed_;
    file.version = version;
    file.updateType = type;
    return file;
  }

  TempDir dir_;
  std::string installed_;
  oqcCryptoModule* module_ = nullptr;
  oqcUpdateEngine engine_;
};

TEST_F(UpdateSelectionTest, ManifestVersionAgainstDeliveredVersion) {
  const std::string digest = FileSha256Hex(installed_);
  struct Case {
    const char* what;
    std::string recorded;
    std::string hashAttributes;
    std::string delivered;
    oqUInt32 decision;
  };
  const Case cases[] = {
      {"same version", "0001.0002.0000.0000", "hash=\"" + Upper(digest) + "\"", "1.2.0.0", VERSION_CURRENT},
      {"installed newer", "1.3", "hash=\"" + digest + "\"", "1.2.9", VERSION_CURRENT},
      {"installed older, compared as numbers", "1.2.0.0", "hash=\"" + digest + "\"", "1.10.0.0", VERSION_OLDER},
      {"vouched for by sub_hash", "1.0", "hash=\"00\" sub_hash=\"" + digest + "\"", "2.0", VERSION_OLDER},
      {"content no longer matches", "1.0", "hash=\"" + Sha256Hex("other") + "\"", "2.0", VERSION_UNKNOWN},
      {"no recorded version", "", "hash=\"" + digest + "\"", "2.0", VERSION_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the manifest for each case while the engine stays the same, so a result remembered
    // from an earlier manifest would show up as a failure.
    WriteManifest(c.recorded, c.hashAttributes);
    EXPECT_EQ(c.decision, engine_.CompareInstalledVersion(installed_, c.delivered));
    // Only a current file is left alone.
    EXPECT_EQ(c.decision != VERSION_CURRENT, engine_.NeedsUpdate(Entry(UPDATE_BY_VERSION, c.delivered)));
  }

  // Puts back a manifest that is good for a.bin, so the two unknown results below come from the
  // paths alone: one file exists without an entry, the other has neither file nor entry.
  WriteManifest("1.0", "hash=\"" + digest + "\"");
  tvgtest::WriteFile(dir_ / "opt/unlisted", "x");
  EXPECT_EQ(VERSION_UNKNOWN, engine_.CompareInstalledVersion(dir_ / "opt/unlisted", "1.0"));
  EXPECT_EQ(VERSION_UNKNOWN, engine_.CompareInstalledVersion(dir_ / "opt/missing", "1.0"));
}

TEST_F(UpdateSelectionTest, ByHashAlwaysAndUnknownTypes) {
  // The published file is the installed one without its last 128 bytes' differences.
  const std::string body = tvgtest::RandomBytes(1000, 3);
  // 1000 + 128 = 1128 bytes. whole covers all of them, trimmed only the first 1000, as if the last
  // 128 were not there.
  tvgtest::WriteFile(installed_, body + tvgtest::RandomBytes(128, 4));
  const std::string whole = FileSha256Hex(installed_);
  const std::string trimmed = Sha256Hex(body);

  struct Case {
    const char* what;
    oq::cmn::oqInt16 type;
    std::string hash;
    oq::cmn::oqInt64 size;    // the published size
    std::string destination;  // empty: the installed file
    bool selected;
  };
  // For the trimmed digest two published sizes fit: 1128, where just the tail differs, and 1000,
  // where the tail was added. 1127 fits neither, and 0 fits nothing, so both select the file even
  // though the full digest is equal. Type 7 is not selected although its digest differs.
  const Case cases[] = {
      {"same digest in upper case", UPDATE_BY_HASH, Upper(whole), 1128, "", false},
      {"differs only in the last 128 bytes", UPDATE_BY_HASH, trimmed, 1128, "", false},
      {"is the published file and a 128-byte tail", UPDATE_BY_HASH, trimmed, 1000, "", false},
      {"other digest", UPDATE_BY_HASH, Sha256Hex("new"), 1128, "", true},
      // Whatever its bytes, a file of another size is not the published one.
      {"same digest, a size that cannot match", UPDATE_BY_HASH, whole, 1127, "", true},
      {"same digest, no published size", UPDATE_BY_HASH, whole, 0, "", true},
      {"destination missing", UPDATE_BY_HASH, whole, 1128, dir_ / "opt/missing", true},
      {"always, even when current", UPDATE_ALWAYS, whole, 1128, "", true},
      {"unknown type", 7, Sha256Hex("new"), 1128, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oqsUpdateFile file = Entry(c.type);
    file.hash = c.hash;
    file.size = c.size;
    // Only the missing-file case sets a destination; the others keep the installed file from
    // Entry.
    if (!c.destination.empty()) file.destination = c.destination;
    EXPECT_EQ(c.selected, engine_.NeedsUpdate(file));
  }
}

// Selecting adds to flags set earlier and does not clear them, so a file chosen beforehand stays
// chosen whatever its type says.
TEST_F(UpdateSelectionTest, SelectionOnlyEverSetsFlags) {
  oqsUpdateService service;
  service.files.push_back(Entry(UPDATE_ALWAYS));
  service.files.push_back(Entry(7));
  service.files[1].selected = true;  // selected before; its type alone would not select it
  service.files.push_back(Entry(7));
  EXPECT_TRUE(engine_.SelectFiles(service));
  EXPECT_TRUE(service.files[0].selected);
  EXPECT_TRUE(service.files[1].selected);
  EXPECT_FALSE(service.files[2].selected);

  oqsUpdateService idle;
  idle.files.push_back(Entry(7));
  // With no file selected the result is false, which tells the caller that there is nothing to
  // update.
  EXPECT_FALSE(engine_.SelectFiles(idle));
}

}  // namespace
