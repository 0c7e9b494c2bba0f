// A file entry's download: real password-protected 7z archives made with the 7z command, fetched over
// file:// and from nginx, checked, unpacked and (for version-managed files) held against a sealed
// install manifest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include <chrono>
#include <functional>
#include <thread>

#include "AgentTestSupport.h"
#include "EngineTestSupport.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"
#include "support/NginxServer.h"
#include "support/PrivateMounts.h"

namespace {

using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::Sha256Hex;
using tvgtest::WriteFile;

std::string Upper(const std::string& text) { return oq::cmn::oqcStringUtil::ToUpper(text); }

class DownloadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine().policy->retryCount = 1;
    engine().policy->updateUrl = "file://" + Pub();  // no trailing '/': one is put in between
  }

  oqcUpdateEngine& engine() { return sandbox_.engine(); }
  std::string Dir() const { return sandbox_.dir().path(); }
  std::string Pub() const { return Dir() + "/pub"; }

  // Publishes pub/pkg/<name>.7z holding `content` under storedName (default: the entry's name) and
  // returns the matching entry for installed/bin/<name>.
  oqsUpdateFile Publish(const std::string& name, const std::string& content, const std::string& password,
                        const std::string& storedName = "") {
    const std::string src = Dir() + "/src-" + name;
    const std::string stored = storedName.empty() ? name : storedName;
    WriteFile(src + "/" + stored, content);
    const std::string archive = Pub() + "/pkg/" + name + ".7z";
    WriteFile(archive, "");  // makes the folder; 7z must create the archive anew
    std::remove(archive.c_str());
    tvgtest::Make7zFromFolder(archive, src, {stored}, password);
    oqsUpdateFile file;
    file.name = name;
    file.version = "1.2.3.4";
    file.destination = Dir() + "/installed/bin/" + name;
    file.source = "pkg/" + name + ".7z";
    file.size = static_cast<oq::cmn::oqInt64>(content.size());
    file.hash = Sha256Hex(content);
    const std::string archiveBytes = ReadFile(archive);
    file.zipSize = static_cast<oq::cmn::oqInt64>(archiveBytes.size());
    file.zipHash = Sha256Hex(archiveBytes);
    file.updateType = UPDATE_ALWAYS;
    return file;
  }

  tvgtest::EngineSandbox sandbox_;
};

TEST_F(DownloadFileTest, VerifiedFileWaitsInTheWorkFolder) {
  const std::string content = tvgtest::RandomBytes(5000, 7);
  oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
  file.hash = Upper(file.hash);  // digests compare without regard to case
  file.zipHash = Upper(file.zipHash);
  EXPECT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
  const std::string staged = engine().workFolder + Dir() + "/installed/bin/tool.7z";
  EXPECT_EQ(staged, engine().GetStagedArchivePath(file));
  EXPECT_EQ(engine().workFolder + Dir() + "/installed/bin/tool", engine().GetUnpackedFilePath(file));
  EXPECT_TRUE(Exists(staged));
  EXPECT_EQ(content, ReadFile(engine().GetUnpackedFilePath(file)));
  EXPECT_FALSE(Exists(file.destination));  // installing is another step
  EXPECT_EQ("", engine().GetLastError());
}

TEST_F(DownloadFileTest, EachFailedCheckHasItsResultAndMessageAndCleansUp) {
  const std::string password = tvgtest::ArchivePassword();
  const std::string content = tvgtest::RandomBytes(3000, 9);
  struct Case {
    const char* name;
    std::function<oqsUpdateFile()> entry;
    unsigned result;
    // The expected message from the staged archive, its folder, the unpacked file and the entry.
    std::function<std::string(const std::string&, const std::string&, const std::string&)> error;
  };
  const std::vector<Case> cases = {
      {"missing archive",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.source = "pkg/absent.7z";
         return f;
       },
       1, [&](const std::string&, const std::string&, const std::string&) {
         return "[Url][" + Pub() + "/pkg/absent.7z][file not exist]";
       }},
      {"archive size differs",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.zipSize += 1;
         return f;
       },
       1, [&](const std::string& staged, const std::string&, const std::string&) {
         return "[Path][" + staged + "]:[ZipFileSize][" + std::to_string(ReadFile(Pub() + "/pkg/tool.7z").size()) + "]";
       }},
      {"archive larger than published: not copied, its size reported",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.zipSize -= 1;
         return f;
       },
       1, [&](const std::string& staged, const std::string&, const std::string&) {
         return "[Path][" + staged + "]:[ZipFileSize][" + std::to_string(ReadFile(Pub() + "/pkg/tool.7z").size()) + "]";
       }},
      {"archive digest differs",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.zipHash = Sha256Hex("something else");
         return f;
       },
       2, [&](const std::string& staged, const std::string&, const std::string&) {
         return "[Path][" + staged + "]:[ZipHash][" + Sha256Hex(ReadFile(Pub() + "/pkg/tool.7z")) + "]";
       }},
      {"archive under another password",
       [&] { return Publish("tool", content, "not the archive password!!"); }, 3,
       [&](const std::string& staged, const std::string& folder, const std::string&) {
         return "[Path][" + staged + "]:[ExctractPath][" + folder + "]";
       }},
      {"no archive at all (right size and digest)",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         const std::string junk = tvgtest::RandomBytes(400, 4);
         WriteFile(Pub() + "/pkg/tool.7z", junk);
         f.zipSize = static_cast<oq::cmn::oqInt64>(junk.size());
         f.zipHash = Sha256Hex(junk);
         return f;
       },
       3, [&](const std::string& staged, const std::string& folder, const std::string&) {
         return "[Path][" + staged + "]:[ExctractPath][" + folder + "]";
       }},
      {"file smaller than published",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.size = 3001;
         return f;
       },
       1, [&](const std::string&, const std::string&, const std::string& unpacked) {
         return "[Path][" + unpacked + "]:[FileSize][3000]";
       }},
      {"file larger than published: unpacking stops at the published size",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.size = 2999;
         return f;
       },
       3, [&](const std::string& staged, const std::string& folder, const std::string&) {
         return "[Path][" + staged + "]:[ExctractPath][" + folder + "]";
       }},
      {"archive holds the file under another name",
       [&] { return Publish("tool", content, password, "other-name"); }, 1,
       [&](const std::string&, const std::string&, const std::string& unpacked) {
         return "[Path][" + unpacked + "]:[FileSize][0]";
       }},
      {"file digest differs, whole and trimmed",
       [&] {
         oqsUpdateFile f = Publish("tool", content, password);
         f.hash = Sha256Hex("published");
         return f;
       },
       2, [&](const std::string&, const std::string&, const std::string& unpacked) {
         return "[Path][" + unpacked + "]:[Hash][" + Sha256Hex(content) + "][" + Sha256Hex(content.substr(0, 2872)) +
                "]";
       }},
      {"short file with another digest: no trimmed digest",
       [&] {
         oqsUpdateFile f = Publish("tool", "tiny", password);
         f.hash = Sha256Hex("published");
         return f;
       },
       2, [&](const std::string&, const std::string&, const std::string& unpacked) {
         return "[Path][" + unpacked + "]:[Hash][" + Sha256Hex("tiny") + "][]";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const oqsUpdateFile file = c.entry();
    const std::string staged = engine().GetStagedArchivePath(file);
    const std::string unpacked = engine().GetUnpackedFilePath(file);
    engine().lastError.clear();
    EXPECT_EQ(c.result, engine().DownloadFile(file));
    EXPECT_EQ(c.error(staged, engine().workFolder + Dir() + "/installed/bin/", unpacked), engine().GetLastError());
    EXPECT_FALSE(Exists(staged));
    EXPECT_FALSE(Exists(unpacked));
  }
}

TEST_F(DownloadFileTest, FileDifferingOnlyInItsLast128BytesPassesOnTheTrimmedDigest) {
  const std::string content = tvgtest::RandomBytes(1000, 11);
  oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
  file.hash = Sha256Hex(content.substr(0, 1000 - 128));
  EXPECT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
  EXPECT_EQ(content, ReadFile(engine().GetUnpackedFilePath(file)));
}

TEST_F(DownloadFileTest, FollowReusesAnArchiveAlreadyStaged) {
  // One archive carries two files; two entries point at it.
  const std::string password = tvgtest::ArchivePassword();
  WriteFile(Dir() + "/both/a", "file a");
  WriteFile(Dir() + "/both/b", "file b");
  tvgtest::Make7zFromFolder(Pub() + "/pkg/both.7z", Dir() + "/both", {"a", "b"}, password);
  const std::string archive = ReadFile(Pub() + "/pkg/both.7z");
  auto entry = [&](const std::string& name) {
    oqsUpdateFile f;
    f.name = name;
    f.destination = Dir() + "/installed/bin/" + name;
    f.source = "pkg/both.7z";
    f.size = 6;
    f.hash = Sha256Hex("file " + name);
    f.zipSize = static_cast<oq::cmn::oqInt64>(archive.size());
    f.zipHash = Sha256Hex(archive);
    f.updateType = UPDATE_ALWAYS;
    return f;
  };
  // Unpacking the shared archive may write what all the policy's entries on it publish.
  oqsUpdateService service;
  service.files = {entry("a"), entry("b")};
  engine().policy->services.push_back(service);
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "follow" : "no follow");
    WriteFile(Pub() + "/pkg/both.7z", archive);
    engine().policy->follow = follow;
    ASSERT_EQ(0u, engine().DownloadFile(entry("a"))) << engine().GetLastError();
    std::remove((Pub() + "/pkg/both.7z").c_str());  // the second entry can only use the staged copy
    EXPECT_EQ(follow ? 0u : 1u, engine().DownloadFile(entry("b")));
    EXPECT_EQ(follow, Exists(engine().GetUnpackedFilePath(entry("b"))));
    std::remove(engine().GetStagedArchivePath(entry("a")).c_str());
  }
}

// The accepted unpacked file itself becomes the destination: no copy is made, the destination's old
// content is kept at its backup, and the file gets the time of its install.
TEST_F(DownloadFileTest, AcceptedFileMovesIntoPlaceWithoutACopy) {
  const std::string content = tvgtest::RandomBytes(300 * 1024, 21);
  const oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
  WriteFile(file.destination, "old tool");
  ASSERT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
  const std::string unpacked = engine().GetUnpackedFilePath(file);
  struct stat accepted {};
  ASSERT_EQ(0, stat(unpacked.c_str(), &accepted));
  const time_t before = time(nullptr);

  ASSERT_EQ(0u, engine().InstallFile(file)) << engine().GetLastError();
  struct stat installed {};
  ASSERT_EQ(0, stat(file.destination.c_str(), &installed));
  EXPECT_EQ(accepted.st_ino, installed.st_ino);
  EXPECT_EQ(1u, installed.st_nlink);
  EXPECT_FALSE(Exists(unpacked));
  EXPECT_EQ(content, ReadFile(file.destination));
  EXPECT_EQ("old tool", ReadFile(file.destination + ".velm.bak"));
  EXPECT_FALSE(Exists(file.destination + ".velm.new"));
  EXPECT_EQ(accepted.st_mode & 0755, installed.st_mode & 07777);
  EXPECT_GE(installed.st_mtime, before);
}

// Whether any of the file's extents are shared with another file (a clone).
bool SharesBlocks(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr unsigned kExtents = 32;
  std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  bool shared = false;
  if (ioctl(fd, FS_IOC_FIEMAP, map) == 0) {
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      shared = shared || (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) != 0;
    }
  }
  close(fd);
  return shared;
}

// Runs in a private mount namespace where one XFS file system, which can share blocks between files,
// is mounted twice: at $TMPDIR, which holds the work folder, and at TVG_TEST_CLONE_FS, which holds the
// destination. A rename between the two mounts fails, so the accepted file is cloned: the destination
// shares the unpacked file's blocks, and the unpacked file stays where it was.
TEST_F(DownloadFileTest, AcceptedFileThatCannotBeMovedIsCloned) {
  if (const char* cloneFs = std::getenv("TVG_TEST_CLONE_FS")) {
    const std::string content = tvgtest::RandomBytes(512 * 1024, 23);
    oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
    file.destination = std::string(cloneFs) + "/installed/tool";
    WriteFile(file.destination, "old tool");
    ASSERT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
    const std::string unpacked = engine().GetUnpackedFilePath(file);
    ASSERT_EQ(0u, engine().InstallFile(file)) << engine().GetLastError();
    EXPECT_EQ(content, ReadFile(file.destination));
    EXPECT_EQ("old tool", ReadFile(file.destination + ".velm.bak"));
    EXPECT_TRUE(Exists(unpacked));
    EXPECT_TRUE(SharesBlocks(file.destination));
    return;
  }
  if (tvgtest::RunCommand("command -v mkfs.xfs").status != 0) GTEST_SKIP() << "mkfs.xfs is not installed";
  tvgtest::TempDir dir;
  const std::string image = dir / "xfs.img";
  // 300 MiB is the smallest XFS; the image stays sparse.
  ASSERT_EQ(0, tvgtest::RunCommand("truncate -s 320M " + tvgtest::ShellQuote(image) + " && mkfs.xfs -q -m reflink=1 " +
                                   tvgtest::ShellQuote(image))
                   .status);
  const std::string work = dir / "work", second = dir / "second";
  ASSERT_EQ(0, mkdir(work.c_str(), 0755));
  ASSERT_EQ(0, mkdir(second.c_str(), 0755));
  const std::string mounts = "mount -o loop " + tvgtest::ShellQuote(image) + " " + tvgtest::ShellQuote(work) +
                             " && mount --bind " + tvgtest::ShellQuote(work) + " " + tvgtest::ShellQuote(second);
  const tvgtest::ChildRun run = tvgtest::RunInPrivateMountNamespace(
      tvgtest::CurrentTestName(), {{"TMPDIR", work}, {"TVG_TEST_CLONE_FS", second}},
      [&]() -> const char* { return std::system(mounts.c_str()) == 0 ? nullptr : "mount the XFS image twice"; });
  if (run.skipped) GTEST_SKIP() << "no private XFS mount: " << run.output;
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("[  PASSED  ] 1 test.")) << run.output;
}

// Once something has written the accepted file (another archive unpacked onto it, a command, a
// second link), it is no longer taken as it is: it is copied, checked as it is copied, and
// installed only when it still holds the published bytes.
TEST_F(DownloadFileTest, AcceptedFileWrittenAfterwardsIsCopiedAndCheckedAgain) {
  const std::string content = "tool 1.0 for this entry";
  const struct {
    const char* what;
    std::string command;  // run on the unpacked file {U} after it was accepted
    bool installed;
  } cases[] = {
      {"rewritten in place with other bytes of the same size", "printf %s 'TOOL 1.0 FOR THIS ENTRY' > {U}", false},
      {"rewritten in place with the same bytes", "printf %s '" + content + "' > {U}", true},
      {"given a second link", "ln {U} {U}.second", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
    WriteFile(file.destination, "old tool");
    ASSERT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
    const std::string unpacked = engine().GetUnpackedFilePath(file);
    // File systems with a coarse clock stamp changes by the tick: the change must fall in a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string command = c.command;
    for (auto at = command.find("{U}"); at != std::string::npos; at = command.find("{U}")) {
      command.replace(at, 3, tvgtest::ShellQuote(unpacked));
    }
    ASSERT_EQ(0, tvgtest::RunCommand(command).status);
    struct stat written {};
    ASSERT_EQ(0, stat(unpacked.c_str(), &written));

    EXPECT_EQ(c.installed ? 0u : 10u, engine().InstallFile(file));
    EXPECT_EQ(c.installed ? content : "old tool", ReadFile(file.destination));
    struct stat installed {};
    ASSERT_EQ(0, stat(file.destination.c_str(), &installed));
    EXPECT_NE(written.st_ino, installed.st_ino);
    EXPECT_EQ(1u, installed.st_nlink);
    EXPECT_FALSE(Exists(file.destination + ".velm.new"));
    engine().RollBackService();
    std::remove((unpacked + ".second").c_str());
  }
}

// Two entries of one service for the same destination: unpacking the second one's archive writes
// the file the first one accepted, so the first one's install refuses those bytes, even when both
// happen within one tick of the file system's clock.
TEST_F(DownloadFileTest, EntryWhoseUnpackedFileAnotherEntryRewroteIsNotInstalled) {
  const oqsUpdateFile first = Publish("first", "first content", tvgtest::ArchivePassword(), "tool");
  const oqsUpdateFile second = Publish("second", "other content", tvgtest::ArchivePassword(), "tool");
  oqsUpdateFile a = first;
  oqsUpdateFile b = second;
  a.destination = b.destination = Dir() + "/installed/bin/tool";
  ASSERT_EQ(engine().GetUnpackedFilePath(a), engine().GetUnpackedFilePath(b));
  ASSERT_EQ(0u, engine().DownloadFile(a)) << engine().GetLastError();
  ASSERT_EQ(0u, engine().DownloadFile(b)) << engine().GetLastError();
  EXPECT_EQ(10u, engine().InstallFile(a));
  EXPECT_FALSE(Exists(a.destination));
  EXPECT_EQ(0u, engine().InstallFile(b)) << engine().GetLastError();
  EXPECT_EQ("other content", ReadFile(b.destination));
}

// Two entries of one service deliver the same file to one destination: they share the unpacked file,
// so the first install must leave it for the second (a copy or a clone), and only the last may move it.
TEST_F(DownloadFileTest, EntriesSharingAnUnpackedFileAllInstall) {
  const std::string content = tvgtest::RandomBytes(40 * 1024, 25);
  const oqsUpdateFile first = Publish("first", content, tvgtest::ArchivePassword(), "tool");
  const oqsUpdateFile second = Publish("second", content, tvgtest::ArchivePassword(), "tool");
  const struct {
    const char* what;
    oqsUpdateFile a, b;
  } cases[] = {
      {"one archive named twice", first, first},
      {"two archives of the same file", first, second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oqsUpdateService service;
    service.files = {c.a, c.b};
    for (oqsUpdateFile& file : service.files) {
      file.destination = Dir() + "/installed/bin/tool";
      file.selected = true;
    }
    WriteFile(service.files[0].destination, "old tool");
    const std::string unpacked = engine().GetUnpackedFilePath(service.files[0]);
    ASSERT_EQ(unpacked, engine().GetUnpackedFilePath(service.files[1]));

    engine().lastError.clear();
    EXPECT_EQ(0u, engine().InstallService(service)) << engine().GetLastError();
    EXPECT_EQ("", engine().GetLastError());
    EXPECT_TRUE(content == ReadFile(service.files[0].destination));
    EXPECT_EQ("old tool", ReadFile(service.files[0].destination + ".velm.bak"));
    EXPECT_EQ(std::vector<std::string>{service.files[0].destination}, engine().serviceFiles);
    EXPECT_FALSE(Exists(service.files[0].destination + ".velm.new"));
    // The last install took the unpacked file itself.
    EXPECT_FALSE(Exists(unpacked));
    engine().CommitService();
  }
}

TEST_F(DownloadFileTest, SourcesAndTheBaseUrl) {
  const struct {
    const char* updateUrl;
    const char* source;
    const char* url;
  } cases[] = {
      {"http://h/base", "pkg/a.7z", "http://h/base/pkg/a.7z"},
      {"http://h/base/", "pkg/a.7z", "http://h/base/pkg/a.7z"},
      {"http://h/base", "HTTPS://other/a.7z", "HTTPS://other/a.7z"},
      {"http://h/base", "File:///srv/a.7z", "File:///srv/a.7z"},
      {"http://h/base", "httpd/a.7z", "httpd/a.7z"},  // only the first four characters decide
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    engine().policy->updateUrl = c.updateUrl;
    oqsUpdateFile file;
    file.source = c.source;
    EXPECT_EQ(c.url, engine().GetDownloadUrl(file));
  }
}

TEST_F(DownloadFileTest, VersionManagedFileMustMatchTheInstallManifest) {
  const tvgtest::ScopedBinding binding;
  engine().module = binding.module();
  ASSERT_NE(nullptr, engine().module);
  const std::string content = tvgtest::RandomBytes(2000, 13);
  const oqsUpdateFile published = Publish("tool", content, tvgtest::ArchivePassword());
  oqsUpdateFile file = published;
  file.updateType = UPDATE_BY_VERSION;
  // The manifest that the unpacked file's folder leads to.
  const std::string manifest = engine().workFolder + Dir() + "/installed/tvginfo.oqc";
  const std::string unpacked = engine().GetUnpackedFilePath(file);
  const struct {
    const char* name;
    std::string listedHash;  // "" for no manifest
    unsigned result;
  } cases[] = {
      {"listed with its digest", Sha256Hex(content), 0},
      {"listed with another digest", Sha256Hex("older build"), 5},
      {"no manifest", "", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(manifest.c_str());
    if (!c.listedHash.empty()) {
      const std::string xml = tvgtest::ManifestXml({{"tool", c.listedHash, "1.0.0.0", ""}}, "bin", "");
      tvgtest::WriteFile(manifest, tvgtest::Seal(xml));
    }
    engine().lastError.clear();
    EXPECT_EQ(c.result, engine().DownloadFile(file));
    EXPECT_EQ(c.result == 0, Exists(unpacked));
    EXPECT_EQ(c.result == 0 ? "" : "[Path][" + unpacked + "]:not integrity", engine().GetLastError());
    // Any other update type is not held against the manifest.
    oqsUpdateFile byHash = published;
    byHash.updateType = UPDATE_BY_HASH;
    EXPECT_EQ(0u, engine().DownloadFile(byHash));
  }
}

// Retries over HTTP, counted in the server's access log.
class DownloadFileHttpTest : public DownloadFileTest {
 protected:
  void SetUp() override {
    DownloadFileTest::SetUp();
    ASSERT_TRUE(server_.Start()) << server_.Error();
    engine().policy->updateUrl = server_.Url("/updates");
  }
  size_t Gets(const std::string& path) {
    // nginx logs a request just after answering it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t count = 0;
    for (const std::string& request : server_.Requests(path)) count += request.compare(0, 4, "GET ") == 0;
    return count;
  }
  tvgtest::NginxServer server_;
};

TEST_F(DownloadFileHttpTest, EveryAttemptFetchesAgain) {
  const std::string content = tvgtest::RandomBytes(2000, 17);
  oqsUpdateFile file = Publish("tool", content, tvgtest::ArchivePassword());
  server_.PutFile("updates/pkg/tool.7z", ReadFile(Pub() + "/pkg/tool.7z"));

  engine().policy->retryCount = 2;
  oqsUpdateFile wrongHash = file;
  wrongHash.hash = Sha256Hex("published");
  EXPECT_EQ(2u, engine().DownloadFile(wrongHash));
  EXPECT_EQ(2u, Gets("/updates/pkg/tool.7z"));

  engine().policy->retryCount = 3;
  EXPECT_EQ(0u, engine().DownloadFile(file)) << engine().GetLastError();
  EXPECT_EQ(3u, Gets("/updates/pkg/tool.7z"));  // one more: success ends the attempts

  // A body larger than the published zipSize stops at the cap, and the failure is the size check's,
  // with the size the server announced.
  engine().policy->retryCount = 1;
  oqsUpdateFile oversized = file;
  oversized.zipSize -= 100;
  const std::string staged = engine().GetStagedArchivePath(file);
  EXPECT_EQ(1u, engine().DownloadFile(oversized));
  EXPECT_EQ("[Path][" + staged + "]:[ZipFileSize][" + std::to_string(file.zipSize) + "]", engine().GetLastError());
  EXPECT_EQ(4u, Gets("/updates/pkg/tool.7z"));
  EXPECT_FALSE(Exists(staged));

  engine().policy->retryCount = 0;
  std::remove(engine().GetUnpackedFilePath(file).c_str());
  std::remove(engine().GetStagedArchivePath(file).c_str());
  EXPECT_EQ(0u, engine().DownloadFile(wrongHash));  // nothing is done at all
  EXPECT_EQ(4u, Gets("/updates/pkg/tool.7z"));
  EXPECT_FALSE(Exists(engine().GetStagedArchivePath(file)));
}

}  // namespace
