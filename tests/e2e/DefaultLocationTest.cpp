// Version-managed files of a product at its default location: the unpacked copy in the work folder
// is checked against the manifest at the default path, so a publisher delivers the manifest that
// vouches for the new files in a service before theirs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/PrivateApplications.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using tvgtest::Delivery;
using tvgtest::ManifestEntry;
using tvgtest::PolicyXml;
using tvgtest::Product;
using tvgtest::ReadFile;

namespace {

const char kProductFolder[] = "/Applications/Tarvex/Tarvex Guard V1";

std::string Service(const std::string& name, const std::string& content) {
  return "<service name=\"" + name + "\">" + content + "</service>";
}

TEST(DefaultLocationTest, VersionManagedFilesAreVouchedForByTheManifestDeliveredBeforeThem) {
  // The default location lies in a private "/Applications": the machine's own is never touched.
  if (!tvgtest::InPrivateApplications()) {
    const tvgtest::ChildRun child = tvgtest::RunWithPrivateApplications(tvgtest::CurrentTestName());
    if (child.skipped) GTEST_SKIP() << "no private /Applications: " << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    return;
  }

  tvgtest::NginxServer nginx;
  ASSERT_TRUE(nginx.Start()) << nginx.Error();
  Product product(kProductFolder, tvgtest::BuildKeys());
  const std::string core = product / "lib/core.dat";
  const std::string keep = product / "lib/keep.dat";
  tvgtest::WriteFile(core, "core 1");
  tvgtest::WriteFile(keep, "keep 2");
  product.Install({{"lib/core.dat", tvgtest::Sha256Hex("core 1"), "0001.0000.0000.0000", ""},
                   {"lib/keep.dat", tvgtest::Sha256Hex("keep 2"), "0002.0000.0000.0000", ""}});

  // The publisher's new manifest vouches for the new core and keeps everything else.
  std::vector<ManifestEntry> entries = product.OwnEntries();
  entries.push_back({"lib/core.dat", tvgtest::Sha256Hex("core 2"), "0002.0000.0000.0000", ""});
  entries.push_back({"lib/keep.dat", tvgtest::Sha256Hex("keep 2"), "0002.0000.0000.0000", ""});
  const std::string newManifest = tvgtest::Seal(tvgtest::ManifestXml(entries));

  Delivery manifest("manifest", newManifest, product / "tvginfo.oqc", 2, tvgtest::ArchivePassword());
  nginx.PutFile("pkg/tvginfo.7z", manifest.archive);
  manifest.source = nginx.Url("/pkg/tvginfo.7z");
  Delivery coreUpdate("core", "core 2", core, 1, tvgtest::ArchivePassword());
  coreUpdate.version = "2.0.0.0";
  nginx.PutFile("pkg/core.7z", coreUpdate.archive);
  coreUpdate.source = nginx.Url("/pkg/core.7z");
  // The recorded 2.0 is not older: never fetched.
  Delivery keepCurrent("keep", "keep 3", keep, 1, tvgtest::ArchivePassword());
  keepCurrent.version = "2.0";
  keepCurrent.source = nginx.Url("/pkg/absent.7z");

  const std::string log = product / "scripts.log";
  const std::string scripts = "<onEnter><script>echo enter &gt;&gt; '" + log + "'; :</script></onEnter>"
                              "<onLeave><script>echo leave &gt;&gt; '" + log + "'; :</script></onLeave>";
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>",
                                scripts + Service("Manifest", manifest.Xml()) +
                                    Service("Core", coreUpdate.Xml() + keepCurrent.Xml())));

  auto run = [&product]() {
    const auto outcome = product.Run();
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ("", outcome.output);
  };
  run();
  EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
  EXPECT_EQ(newManifest, ReadFile(product / "tvginfo.oqc"));
  EXPECT_EQ("core 2", ReadFile(core));
  EXPECT_EQ("keep 2", ReadFile(keep));
  EXPECT_FALSE(tvgtest::Exists(product / "update"));  // a completed run leaves no work folder
  EXPECT_EQ("enter\nleave\n", ReadFile(log));

  // Right after: the manifest records what is installed, so there is nothing to do.
  const size_t requests = nginx.AccessLog().size();
  run();
  EXPECT_FALSE(product.HasErrorLog()) << product.ErrorLog();
  EXPECT_EQ(requests, nginx.AccessLog().size());
  EXPECT_EQ("core 2", ReadFile(core));
  EXPECT_FALSE(tvgtest::Exists(product / "update"));
  EXPECT_EQ("enter\nleave\n" "enter\nleave\n", ReadFile(log));

  // A version-managed file the manifest does not vouch for is refused after unpacking.
  Delivery rogue("rogue", "unlisted content", product / "lib/rogue.dat", 1, tvgtest::ArchivePassword());
  rogue.version = "3.0";
  nginx.PutFile("pkg/rogue.7z", rogue.archive);
  rogue.source = nginx.Url("/pkg/rogue.7z");
  product.WritePolicy(PolicyXml("<retryCount>2</retryCount>", Service("Rogue", rogue.Xml())));
  run();
  const std::string work = product.WorkFolder();
  EXPECT_EQ("[Path][" + work + product.Folder() + "/lib/rogue.dat]:not integrity\n", product.ErrorLog());
  EXPECT_FALSE(tvgtest::Exists(product / "lib/rogue.dat"));
  EXPECT_FALSE(tvgtest::Exists(work + product.Folder() + "/lib/rogue.dat"));
}

}  // namespace
