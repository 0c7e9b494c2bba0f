// The engine's context: Init with the real codec library, the work folder, the archive callbacks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqcUpdateEngine.h"
#include "support/BuildSettings.h"

namespace {

using oq::cmn::oqcDirUtil;
using tvgtest::Exists;
using tvgtest::TempDir;
using tvgtest::WriteFile;

// Checks how the engine prepares its surroundings and leaves them: the choice of a work folder,
// the loading of the codec library, and the archive password on its way to the codec. Init takes
// the agent's path, makes the work folder beside it and loads the codec; archiveReady tells
// whether the codec is usable, and Extract returns 3 when it is not. The destructor removes the
// work folder levels that are empty. Init therefore comes before any use of workFolder, codecPath
// or Extract, and the engine has to be destroyed before its cleanup can be seen.
TEST(UpdateEngineContext, WorkFolderTakesTheFirstFreeNumberedName) {
  // The names run from update through update01 to update09, and the first that does not exist
  // wins: with update, update01 and update03 present the answer is update02. Only when all ten
  // exist is a present folder used again.
  const struct {
    const char* name;
    std::vector<std::string> existing;
    std::string chosen;
  } cases[] = {
      {"nothing there", {}, "update"},
      {"update taken", {"update"}, "update01"},
      {"update and update01 taken", {"update", "update01"}, "update02"},
      {"a gap is filled", {"update", "update01", "update03"}, "update02"},
      {"numbered names count only after update", {"update01"}, "update"},
      {"all ten taken",
       {"update", "update01", "update02", "update03", "update04", "update05", "update06", "update07", "update08",
        "update09"},
       "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.path() + "/";
    for (const std::string& name : c.existing) ASSERT_TRUE(oqcDirUtil::Create(folder + name));
    EXPECT_EQ(folder + c.chosen + "/install/temp", oqcUpdateEngine::ChooseWorkFolder(folder));
  }
}

// A dangling link counts as taken, so the name itself decides and not what a link leads to. With
// all ten taken, reuse needs a real folder that belongs to the agent's user and that group and
// others cannot write to: with update at mode 775, the choice falls to update01 at 755.
TEST(UpdateEngineContext, WorkFolderNeverTakesOverANameSomeoneElseCouldHavePrepared) {
  // Each case prepares "update" (and, for the all-taken cases, "update01".."update09" as private
  // folders); the run must work below the name given, or nowhere.
  const struct {
    const char* name;
    // mkdir -m sets the mode whatever the umask is, so 775 really is group-writable. The chown to
    // another user needs root privileges.
    const char* prepare;  // shell commands run in the agent folder
    std::string chosen;
  } cases[] = {
      {"a file", "touch update", "update01"},
      {"a link to a folder", "mkdir elsewhere && ln -s elsewhere update", "update01"},
      {"a dangling link", "ln -s missing update", "update01"},
      {"all taken, update group-writable", "mkdir -m 775 update", "update01"},
      {"all taken, update someone else's", "mkdir update && chown 65534 update", "update01"},
      {"all taken, update a link", "mkdir real && ln -s real update", "update01"},
      {"all taken, update private", "mkdir -m 755 update", "update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // rfind at position 0 is a starts-with test. The case's name thus decides whether update01 to
    // update09 are made as well, and renaming a case can change what it tests.
    const bool allTaken = std::string(c.name).rfind("all taken", 0) == 0;
    std::string prepare = std::string("cd ") + tvgtest::ShellQuote(dir.path()) + " && " + c.prepare;
    if (allTaken) prepare += " && for n in 01 02 03 04 05 06 07 08 09; do mkdir -m 755 update$n; done";
    ASSERT_EQ(0, tvgtest::RunCommand(prepare).status);
    EXPECT_EQ(dir / (c.chosen + "/install/temp"), oqcUpdateEngine::ChooseWorkFolder(dir.path() + "/"));
  }
  // All ten taken and none private: no work folder, and a run does nothing.
  TempDir dir;
  // The empty first word of the loop makes update itself, so there are ten folders, each writable
  // by everyone.
  ASSERT_EQ(0, tvgtest::RunCommand("cd " + tvgtest::ShellQuote(dir.path()) +
                                   " && for n in '' 01 02 03 04 05 06 07 08 09; do mkdir -m 777 update$n; done")
                   .status);
  EXPECT_EQ("", oqcUpdateEngine::ChooseWorkFolder(dir.path() + "/"));
  oqcUpdateEngine engine;
  WriteFile(dir / "tvginst", "agent");
  // The work folder is chosen beside the agent file, which lies among the ten open folders, so
  // Init finds none to use and returns false.
  EXPECT_FALSE(engine.Init(nullptr, false, tvgtest::kCodecLibrary, dir / "tvginst"));
  EXPECT_EQ(1u, engine.Run("file://" + dir.path() + "/tvginst.oqc.7z"));
  // The empty brackets are the empty work folder path.
  EXPECT_EQ("[Path][][work folder not usable]", engine.GetLastError());
}

TEST(UpdateEngineContext, WorkFolderLevelsArePrivate) {
  TempDir dir;
  WriteFile(dir / "agent/tvginst", "agent");
  oqcUpdateEngine engine;
  ASSERT_TRUE(engine.Init(nullptr, false, tvgtest::kCodecLibrary, dir / "agent/tvginst"));
  // Each level counts, not just temp: whoever can write to a parent folder can rename the private
  // one below it and put another in its place.
  for (const char* level : {"agent/update", "agent/update/install", "agent/update/install/temp"}) {
    SCOPED_TRACE(level);
    struct stat st {};
    // lstat does not follow links, so a link to a private folder would fail the S_ISDIR check. The
    // mask 07777 takes in the set-id and sticky bits too.
    ASSERT_EQ(0, lstat((dir / level).c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
  }
  // A level that someone else could write to is not used, even when it is there already.
  ASSERT_EQ(0, chmod((dir / "agent/update/install").c_str(), 0777));
  // temp itself is still 0700; the open level above it is enough for a refusal.
  EXPECT_FALSE(engine.CreateWorkFolder());
}

// The engine leaves no empty work folder behind: its levels go from temp upwards as long as they are
// empty, and stop at the first that holds anything, or is not the agent's private folder.
TEST(UpdateEngineContext, DestructionRemovesTheEmptyLevelsOfTheWorkFolder) {
  // A temp that is already gone does not stop the cleanup, so the first case ends with nothing
  // left. In the last case temp is private and empty and goes, while install stays, though empty,
  // because of its mode 777, and update stays because it holds install.
  const struct {
    const char* what;
    const char* prepare;  // run in the agent folder once the work folder exists
    const char* left;     // what `find update` lists afterwards, sorted, one per line
  } cases[] = {
      {"a completed run deleted temp", "rm -r update/install/temp", ""},
      {"temp is empty", ":", ""},
      {"temp holds a staged file", "touch update/install/temp/tool.7z",
       "update\nupdate/install\nupdate/install/temp\nupdate/install/temp/tool.7z\n"},
      {"install holds something beside temp", "touch update/install/other", "update\nupdate/install\nupdate/install/other\n"},
      {"install became writable by others", "chmod 777 update/install", "update\nupdate/install\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "agent/tvginst", "agent");
    {
      // The inner block destroys the engine before the listing below, since the cleanup happens in
      // its destructor.
      oqcUpdateEngine engine;
      ASSERT_TRUE(engine.Init(nullptr, false, tvgtest::kCodecLibrary, dir / "agent/tvginst"));
      // The shell commands name update/install/temp literally, so the test first makes sure that
      // no numbered folder was chosen.
      ASSERT_EQ(dir / "agent/update/install/temp", engine.workFolder);
      ASSERT_EQ(0, tvgtest::RunCommand("cd " + tvgtest::ShellQuote(dir / "agent") + " && " + c.prepare).status);
    }
    // When update is gone, find fails; its message is dropped so that the output is empty, and
    // sort makes the order independent of the directory's own.
    EXPECT_EQ(c.left, tvgtest::RunCommand("cd " + tvgtest::ShellQuote(dir / "agent") +
                                          " && { find update 2>/dev/null | sort; }")
                          .output);
  }
}

TEST(UpdateEngineContext, InitLoadsTheCodecAndCreatesTheWorkFolder) {
  TempDir dir;
  WriteFile(dir / "agent/tvginst", "agent");
  ASSERT_TRUE(oqcDirUtil::Create(dir / "agent/update"));  // left by an earlier run
  oqcUpdateEngine engine;
  EXPECT_TRUE(engine.Init(nullptr, false, tvgtest::kCodecLibrary, dir / "agent/tvginst"));
  EXPECT_EQ(dir / "agent/tvginst", engine.agentPath);
  EXPECT_EQ(tvgtest::kCodecLibrary, engine.codecPath);
  EXPECT_TRUE(engine.archiveReady);
  // The update folder made above is empty, yet it is not reused: a free name goes first, so the
  // run gets update01.
  EXPECT_EQ(dir / "agent/update01/install/temp", engine.workFolder);
  EXPECT_TRUE(oqcDirUtil::IsExists(engine.workFolder));
}

TEST(UpdateEngineContext, CodecBesideTheAgentOnlyForDotSlash7zSo) {
  TempDir dir;
  WriteFile(dir / "agent/tvginst", "agent");
  {
    SCOPED_TRACE("./7Z.so with no codec beside the agent: loaded from there, so it fails");
    oqcUpdateEngine engine;
    // The capital Z shows that the name is matched without regard to case, while the path used is
    // the lower-case 7z.so in the agent's folder.
    engine.Init(nullptr, false, "./7Z.so", dir / "agent/tvginst");
    EXPECT_EQ(dir / "agent/7z.so", engine.codecPath);
    EXPECT_FALSE(engine.archiveReady);
    // Every extraction then fails.
    WriteFile(dir / "some.7z", "not relevant");
    EXPECT_EQ(3u, engine.Extract(dir / "some.7z", dir / "out"));
  }
  // This has to follow the first block, which needs the place beside the agent empty. From here on
  // the same path leads to the real codec.
  ASSERT_EQ(0, symlink(tvgtest::kCodecLibrary, (dir / "agent/7z.so").c_str()));
  {
    SCOPED_TRACE("./7z.so with the codec beside the agent");
    oqcUpdateEngine engine;
    engine.Init(nullptr, false, "./7z.so", dir / "agent/tvginst");
    EXPECT_EQ(dir / "agent/7z.so", engine.codecPath);
    EXPECT_TRUE(engine.archiveReady);
  }
  {
    SCOPED_TRACE("any other path is taken as given");
    oqcUpdateEngine engine;
    // The dot in the middle stays in codecPath, so a path given this way is not normalized.
    engine.Init(nullptr, false, dir / "agent/./7z.so", dir / "agent/tvginst");
    EXPECT_EQ(dir / "agent/./7z.so", engine.codecPath);
    EXPECT_TRUE(engine.archiveReady);
    oqcUpdateEngine missing;
    // Nothing lies at this path, and the engine does not fall back to the working codec in the
    // agent's folder.
    missing.Init(nullptr, false, dir / "7z.so", dir / "agent/tvginst");
    EXPECT_EQ(dir / "7z.so", missing.codecPath);
    EXPECT_FALSE(missing.archiveReady);
  }
}

TEST(UpdateEngineContext, ExtractUsesTheArchivePassword) {
  tvgtest::EngineSandbox sandbox;
  oqcUpdateEngine& engine = sandbox.engine();
  const TempDir& dir = sandbox.dir();
  WriteFile(dir / "src/tool", "payload");
  tvgtest::Make7zFromFolder(dir / "right.7z", dir / "src", {"tool"}, tvgtest::ArchivePassword());
  tvgtest::Make7zFromFolder(dir / "wrong.7z", dir / "src", {"tool"}, "another password of 26 by");
  tvgtest::Make7zFromFolder(dir / "plain.7z", dir / "src", {"tool"}, "");

  // Each archive gets an output folder of its own, so a file unpacked earlier cannot hide a later
  // failure.
  EXPECT_EQ(0u, engine.Extract(dir / "right.7z", dir / "out1"));
  EXPECT_EQ("payload", tvgtest::ReadFile(dir / "out1/tool"));
  // A wrong password, a missing archive and bytes that are no archive all return 3; the result
  // does not tell them apart.
  EXPECT_EQ(3u, engine.Extract(dir / "wrong.7z", dir / "out2"));
  EXPECT_FALSE(Exists(dir / "out2/tool"));
  // An archive made with an empty password still unpacks, although the engine holds a password.
  EXPECT_EQ(0u, engine.Extract(dir / "plain.7z", dir / "out3"));
  // What the worker unpacked, as moved into the folder asked for.
  EXPECT_EQ(std::vector<std::string>{dir / "out3/tool"}, engine.extractCallback->writtenPaths);
  EXPECT_EQ(3u, engine.Extract(dir / "missing.7z", dir / "out4"));
  WriteFile(dir / "garbage.7z", tvgtest::RandomBytes(300, 3));
  EXPECT_EQ(3u, engine.Extract(dir / "garbage.7z", dir / "out5"));
}

TEST(UpdateEngineContext, CallbacksHandOverThePasswordAsANewCodecString) {
  tvgtest::EngineSandbox sandbox;  // loads the codec whose allocator the callbacks use
  ASSERT_TRUE(sandbox.engine().archiveReady);
  oqcOpenCallback open;
  oqcExtractCallback extract;
  oq::cmn::oqcOpenCallbackBase& openBase = open;
  oq::cmn::oqcExtractCallbackBase& extractBase = extract;
  // The password is UTF-8 and has to be decoded, not widened byte by byte: C3 A4 becomes U+00E4
  // and C3 B6 becomes U+00F6, so 11 bytes give 9 wide characters.
  const struct {
    const char* password;
    const wchar_t* wide;
  } cases[] = {{"p\xC3\xA4ss w\xC3\xB6rd", L"p\u00E4ss w\u00F6rd"}, {"", L""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    openBase.password = c.password;
    extractBase.password = c.password;
    for (int which = 0; which < 2; ++which) {
      wchar_t* out = nullptr;
      EXPECT_EQ(0, which == 0 ? openBase.CryptoGetTextPassword(&out) : extractBase.CryptoGetTextPassword(&out));
      // An empty password must still give an allocated empty string, not null.
      ASSERT_NE(nullptr, out);
      EXPECT_EQ(std::wstring(c.wide), std::wstring(out));
      // The string belongs to the caller and goes back to the codec's own allocator, which is why
      // the codec has to be loaded for this test.
      oq::cmn::oqc7ZipLibrary::SysFreeString(out);
    }
  }
  // Without these values the checks after Reset could pass even if it did nothing.
  extract.SetTotal(1234);
  extract.SetCurrentFile(0, "/x/y");
  extractBase.password = "secret";
  // Called through the base reference, Reset has to clear total and itemPath as well as the
  // password, so that nothing of one archive carries over to the next.
  EXPECT_EQ(0, extractBase.Reset());
  EXPECT_EQ(0u, extract.total);
  EXPECT_EQ("", extract.itemPath);
  EXPECT_EQ("", extractBase.password);
  openBase.password = "secret";
  EXPECT_EQ(0, openBase.Reset());
  EXPECT_EQ("", openBase.password);
}

}  // namespace
