// Archives through the real codec library, checked against the 7z command.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oq/cmn/oqc7ZipExtractor.h"
#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcExtractCallbackBase.h"
#include "oq/cmn/oqcFileSysUtil.h"
#include "oq/cmn/oqcOpenCallbackBase.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcUpdateCallbackBase.h"
#include "oq/cmn/oqcZip.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"

using namespace oq::cmn;
using tvgtest::Exists;
using tvgtest::ReadFile;
using tvgtest::RunCommand;
using tvgtest::ShellQuote;
using tvgtest::TempDir;
using tvgtest::WriteFile;

namespace {

using tvgtest::kCodecLibrary;

// Hands the filled-in password to the codec the way the agent's callbacks do.
oqInt32 GivePassword(const oqString& password, wchar_t** out) {
  *out = oqc7ZipLibrary::SysAllocString(oqcStringUtil::MbsToWcs(password).c_str());
  // A null allocation is reported as 0x8007000E, the standard out-of-memory HRESULT, which turns
  // negative in the signed cast and so counts as a failure. On success the string belongs to the
  // caller, as is usual for COM strings.
  return *out != nullptr ? 0 : static_cast<oqInt32>(0x8007000E);
}

// The password member comes from the base class and no test assigns it; the object that runs the
// extraction fills it in. That lets a test check the hand-over by reading it back afterwards.
class RecordingOpenCallback : public oqcOpenCallbackBase {
 public:
  // Clearing the password here means it has to be filled in after Reset, or the codec would be
  // given an empty one. The resets counter is deliberately left running, so a test can add up the
  // opens over several archives.
  oqInt32 Reset() override {
    resets++;
    password.clear();
    return 0;
  }
  oqInt32 SetTotal(const oqUInt64*, const oqUInt64*) override { return 0; }
  oqInt32 SetCompleted(const oqUInt64*, const oqUInt64*) override { return 0; }
  oqInt32 CryptoGetTextPassword(wchar_t** out) override { return GivePassword(password, out); }
  int resets = 0;
};

// One SkipItem call, kept with its arguments so that test mode can be compared item by item with
// the listing of the 7z command.
struct Skipped {
  oqUInt32 index;
  oqString name;
  oqUInt64 size;
};

// The overrides that touch the containers take the mutex, so calls from different threads cannot
// corrupt them. The tests read the containers without the lock, which holds up because they do so
// after the extraction has returned.
class RecordingExtractCallback : public oqcExtractCallbackBase {
 public:
  // Emptying the containers keeps the records of one run out of the next. Tests that extract
  // several archives through the same callback compare exact sets and would otherwise see paths of
  // earlier cases.
  oqInt32 Reset() override {
    std::lock_guard<std::mutex> lock(mutex);
    password.clear();
    current.clear();
    skipped.clear();
    results.clear();
    return 0;
  }
  oqInt32 SetTotal(oqUInt64) override { return 0; }
  oqInt32 SetCompleted(const oqUInt64*) override { return 0; }
  // Keyed by archive index, so a second report for the same index replaces the first path rather
  // than adding an entry.
  oqInt32 SetCurrentFile(oqUInt32 index, const oqString& path) override {
    std::lock_guard<std::mutex> lock(mutex);
    current[index] = path;
    return 0;
  }
  oqInt32 PrepareOperation(oqInt32) override { return 0; }
  // Results are kept in call order without an index, so a test can compare the whole sequence, for
  // example 0, 3, 0 when the middle of three items has a bad checksum.
  oqInt32 SetOperationResult(oqInt32 result) override {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(result);
    return 0;
  }
  oqInt32 CryptoGetTextPassword(wchar_t** out) override { return GivePassword(password, out); }
  oqInt32 SkipItem(oqUInt32 index, const oqString& name, oqUInt64 size) override {
    std::lock_guard<std::mutex> lock(mutex);
    skipped.push_back({index, name, size});
    return 0;
  }

  std::mutex mutex;
  std::map<oqUInt32, oqString> current;
  std::vector<Skipped> skipped;
  std::vector<oqInt32> results;
};

// Records what a compression run announces: the number of items, and the path and size of each.
// The byte total passed to SetTotal is ignored.
class RecordingUpdateCallback : public oqcUpdateCallbackBase {
 public:
  oqInt32 Reset() override {
    std::lock_guard<std::mutex> lock(mutex);
    password.clear();
    files.clear();
    count = 0;
    return 0;
  }
  oqInt32 SetTotal(oqUInt32 n, oqUInt64) override {
    std::lock_guard<std::mutex> lock(mutex);
    count = n;
    return 0;
  }
  oqInt32 SetCompleted(const oqUInt64*) override { return 0; }
  // The map is keyed by path, so two items reported under one path would leave files smaller than
  // count.
  oqInt32 SetCurrentFile(oqUInt32, const oqString& path, oqUInt64 size) override {
    std::lock_guard<std::mutex> lock(mutex);
    files[path] = size;
    return 0;
  }
  oqInt32 SetOperationResult(oqInt32) override { return 0; }
  // The defined flag decides whether the new archive is encrypted: an empty password gives 0 and
  // any other gives 1. The string is allocated in both cases, so the codec gets a valid pointer
  // unless the allocation fails.
  oqInt32 CryptoGetTextPassword2(oqInt32* defined, wchar_t** out) override {
    *defined = password.empty() ? 0 : 1;
    return GivePassword(password, out);
  }

  std::mutex mutex;
  oqUInt32 count = 0;
  std::map<oqString, oqUInt64> files;
};

// Runs a command that must succeed; returns its output.
std::string RunOk(const std::string& command) {
  // A failing command is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value. The calling test therefore carries on and may show follow-up failures; the
  // first message holds the command and its output.
  const tvgtest::CommandResult result = RunCommand(command, true);
  EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
  return result.output;
}

// diff ends with status 0 when names and contents agree. It does not compare modes or times, so
// tests that care about those call stat themselves.
bool TreesEqual(const std::string& a, const std::string& b) {
  return RunCommand("diff -r " + ShellQuote(a) + " " + ShellQuote(b), true).status == 0;
}

// Item paths and sizes in archive order, as the 7z command lists them.
struct ListedItem {
  // An item's position in the returned vector is used by the tests as its archive index.
  std::string path;
  oqUInt64 size = 0;
  bool isDirectory = false;
};
// Parses the technical listing, which prints a block of "Key = value" lines per item. A -p switch
// is passed even without a password, so that 7z has no reason to stop and ask for one.
std::vector<ListedItem> ListArchive(const std::string& archive, const std::string& password = "") {
  const std::string out =
      RunOk("7z l -slt " + (password.empty() ? std::string("-p-") : "-p" + ShellQuote(password)) + " " +
          ShellQuote(archive));
  std::vector<ListedItem> items;
  // The lines before the dashes describe the archive itself and include a Path of their own.
  // Starting at the dashes keeps the archive from being counted as its first item.
  const std::size_t start = out.find("----------\n");
  // Without the separator there are no items to read, so the result is an empty list and the size
  // checks of the callers fail.
  if (start == std::string::npos) return items;
  std::size_t pos = start;
  // Each round starts right behind a newline, the first one being the end of the dashes. After the
  // last newline pos equals out.size(), the line is empty and the next search ends the loop.
  while ((pos = out.find('\n', pos)) != std::string::npos) {
    ++pos;
    const std::size_t end = out.find('\n', pos);
    const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // rfind with position 0 is a starts-with test. A Path line opens a new item and the lines
    // after it fill in that item, so "Path = sub/inner.bin" loses its 7-character prefix and
    // becomes "sub/inner.bin".
    if (line.rfind("Path = ", 0) == 0) {
      items.push_back({line.substr(7)});
    } else if (line.rfind("Size = ", 0) == 0 && !items.empty()) {
      // Because the match is tied to the start of the line, "Packed Size = " does not land here
      // and overwrite the real size.
      items.back().size = std::stoull(line.substr(7));
    } else if (line.rfind("Folder = +", 0) == 0 && !items.empty()) {
      // A folder is recognised by either of two properties, this one or an Attributes value that
      // begins with D.
      items.back().isDirectory = true;
    } else if (line.rfind("Attributes = D", 0) == 0 && !items.empty()) {
      items.back().isDirectory = true;
    }
  }
  return items;
}

// A source tree with nested folders, an empty file, an empty folder and an executable.
void MakeSourceTree(const std::string& root) {
  // WriteFile has to create missing parent folders, since nothing else makes root or its
  // subfolders before this point.
  WriteFile(root + "/top.txt", "top level\n");
  WriteFile(root + "/empty.dat", "");
  WriteFile(root + "/sub/inner.bin", tvgtest::RandomBytes(70000, 7));
  WriteFile(root + "/sub/deeper/leaf.txt", "leaf\n");
  WriteFile(root + "/run.sh", "#!/bin/sh\necho hi\n");
  // A failed ASSERT leaves this helper but not the test that called it. The mode is set explicitly
  // because the extraction test expects 0755 to survive the round trip.
  ASSERT_EQ(chmod((root + "/run.sh").c_str(), 0755), 0);
  // This comes after the files below sub were written, since mkdir does not create parents.
  ASSERT_EQ(mkdir((root + "/sub/empty-dir").c_str(), 0755), 0);
}

// Builds an archive of root's content with the 7z command.
void SevenZip(const std::string& archive, const std::string& root, const std::string& switches) {
  // Packing "." from inside root stores names relative to root, such as sub/inner.bin. The archive
  // path is resolved after the cd, so it must be absolute. The switches are left unquoted so that
  // one string can carry several of them.
  RunOk("cd " + ShellQuote(root) + " && 7z a " + switches + " " + ShellQuote(archive) + " . >/dev/null");
}

// Files (with content) and folders below root, for comparing what came out.
std::set<std::string> Entries(const std::string& root) {
  // If root does not exist, cd fails and the set comes back empty, so a target folder that was not
  // created counts as having no entries. Names keep the "./" that find puts in front, for example
  // "./sub/inner.bin", and expectations must include it. Contents are not looked at here.
  const std::string out = RunCommand("cd " + ShellQuote(root) + " 2>/dev/null && find . -mindepth 1 | sort").output;
  std::set<std::string> entries;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t end = out.find('\n', pos);
    // For a last line without a newline, end is npos and the huge length is cut down by substr to
    // what is left.
    entries.insert(out.substr(pos, end - pos));
    pos = end == std::string::npos ? out.size() : end + 1;
  }
  return entries;
}

// A zip archive written byte by byte, so that names and attributes can be anything.
class ZipBuilder {
 public:
  // The leading 0100000 in the default mode marks a regular file; the remaining 0644 are its
  // permissions.
  void AddFile(const std::string& name, const std::string& data, std::uint32_t mode = 0100644) {
    Add(name, data, mode);
  }
  // An entry whose stored checksum does not match its data.
  void AddDamagedFile(const std::string& name, const std::string& data) { Add(name, data, 0100644, true); }
  // The name is stored as given, so the caller supplies the trailing slash that zip uses for
  // folders.
  void AddDirectory(const std::string& name) { Add(name, "", 040755); }
  // Type bits 0120000 mark a symbolic link, and the entry's data is the path it points to.
  void AddSymlink(const std::string& name, const std::string& target) { Add(name, target, 0120777); }

  // Puts the archive together as the zip format orders it: local headers with their data, then the
  // central directory, then the end record. The members are not changed, so more entries may be
  // added and Bytes called again.
  std::string Bytes() const {
    std::string out = local_;
    std::string central = central_;
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    // The count is written twice, once for this disk and once for the whole archive, which agree
    // in a single-volume file. Both fields are 16 bits wide, so the builder suits archives of up
    // to 65535 entries.
    Put16(end, count_);
    Put16(end, count_);
    // After the size of the central directory comes its offset. That equals the length of the
    // local part, because the directory follows it directly.
    Put32(end, static_cast<std::uint32_t>(central.size()));
    Put32(end, static_cast<std::uint32_t>(out.size()));
    Put16(end, 0);
    return out + central + end;
  }

 private:
  // Writes the low byte first, as zip requires: 0x1234 becomes the bytes 34 12. Bits above the
  // lowest 16 are dropped without notice.
  static void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  }
  // The low half goes first, so the signature 0x04034b50 ends up as 50 4b 03 04, which starts with
  // the letters PK.
  static void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
  }
  // Bitwise CRC-32 as zip uses it, starting from all ones and inverted at the end. For empty data
  // the two cancel out and the result is 0.
  static std::uint32_t Crc32(const std::string& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
      crc ^= c;
      // 0u minus the lowest bit is either 0 or all ones, so the polynomial is applied exactly when
      // the bit shifted out was 1, without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  }
  // Appends one entry to both halves of the archive, and the two headers have to agree. The local
  // header takes 30 bytes before the name, so after an entry "good.txt" with 9 bytes of data the
  // next one starts at 30 + 8 + 9 = 47.
  void Add(const std::string& name, const std::string& data, std::uint32_t mode, bool damaged = false) {
    // Must be read before anything is appended to local_, because the central entry needs the
    // position where this local header begins.
    const std::uint32_t offset = static_cast<std::uint32_t>(local_.size());
    // Flipping one bit guarantees a mismatch whatever the data is. Both headers get the same wrong
    // value, so they still agree with each other and the error shows up when the data is checked.
    const std::uint32_t crc = Crc32(data) ^ (damaged ? 1u : 0u);
    // These fields appear in the same order in the local and the central header, so one lambda
    // writes them for both.
    const auto common = [&](std::string& s) {
      Put16(s, 0);       // flags
      Put16(s, 0);       // stored
      Put16(s, 0);       // time
      Put16(s, 0x21);    // date: 1980-01-01
      Put32(s, crc);
      // The packed and the unpacked size are equal because the data is stored without compression.
      Put32(s, static_cast<std::uint32_t>(data.size()));
      Put32(s, static_cast<std::uint32_t>(data.size()));
      Put16(s, static_cast<std::uint32_t>(name.size()));
      Put16(s, 0);       // extra
    };
    Put32(local_, 0x04034b50);
    Put16(local_, 10);
    common(local_);
    local_ += name + data;

    Put32(central_, 0x02014b50);
    // The host system in the high byte makes readers take the upper half of the external
    // attributes as a Unix mode. Without it the link and permission bits given to Add would have
    // no defined meaning.
    Put16(central_, (3u << 8) | 30);  // made on Unix
    Put16(central_, 10);
    common(central_);
    Put16(central_, 0);  // comment
    Put16(central_, 0);  // disk
    Put16(central_, 0);  // internal attributes
    // The Unix mode sits in the upper 16 bits and the DOS directory flag 0x10 in the lower ones. A
    // folder with mode 040755 gives 0x41ED0010, while a file with 0100644 has the 040000 bit clear
    // and gets no flag.
    Put32(central_, (mode << 16) | ((mode & 040000) != 0 ? 0x10u : 0u));
    Put32(central_, offset);
    central_ += name;
    ++count_;
  }

  std::string local_;
  std::string central_;
  std::uint32_t count_ = 0;
};

class ArchiveTest : public ::testing::Test {
 protected:
  // If Init fails, the fatal assertion keeps the test body from running. No archive format is
  // chosen here, so tests that skip SetArchiveFormat work with the default of oqcZip, which they
  // expect to be 7z.
  void SetUp() override {
    ASSERT_EQ(zip_.Init(kCodecLibrary), 0);
    zip_.SetOpenCallback(&open_);
    zip_.SetExtractCallback(&extract_);
    zip_.SetUpdateCallback(&update_);
  }

  TempDir dir_;
  oqcZip zip_;
  RecordingOpenCallback open_;
  RecordingExtractCallback extract_;
  RecordingUpdateCallback update_;
};

// ---------------------------------------------------------------------------------------------
// Loading the codec library

TEST(ArchiveLibraryTest, LoadsOnlyALibraryWithCreateObject) {
  TempDir dir;
  WriteFile(dir / "not-a-library.so", "plain text");
  struct Case {
    std::string path;
    bool loads;
  } cases[] = {
      {kCodecLibrary, true},
      {dir / "missing.so", false},
      {dir / "not-a-library.so", false},
      {"libz.so.1", false},  // a real library without "CreateObject"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Fresh objects for each path keep a library loaded by an earlier case from hiding a failure
    // in a later one.
    oqc7ZipLibrary library;
    EXPECT_EQ(library.Load(c.path), c.loads);
    EXPECT_EQ(library.IsLoaded(), c.loads);
    oqcZip zip;
    // The two conventions are opposite: Load returns true for success, whereas Init returns 0 for
    // success and 1 for failure.
    EXPECT_EQ(zip.Init(c.path), c.loads ? 0 : 1);
  }
}

// A failed second Load must also give up the library that was loaded before, so that IsLoaded does
// not report the old one under a new path.
TEST(ArchiveLibraryTest, FailedLoadLeavesNothingLoaded) {
  oqc7ZipLibrary library;
  ASSERT_TRUE(library.Load(kCodecLibrary));
  EXPECT_FALSE(library.Load("libz.so.1"));
  EXPECT_FALSE(library.IsLoaded());
  // A non-null start value makes it visible that CreateObject clears the output pointer even when
  // it fails.
  void* object = reinterpret_cast<void*>(1);
  const unsigned char guid[16] = {0};
  EXPECT_FALSE(library.CreateObject(guid, guid, &object));
  EXPECT_EQ(object, nullptr);
}

TEST(ArchiveLibraryTest, OperationsFailWithoutInit) {
  TempDir dir;
  WriteFile(dir / "src/a.txt", "a");
  // The archive is a valid one, so the failure of Extract below can be put down to the missing
  // Init and not to the input.
  RunOk("cd " + ShellQuote(dir / "src") + " && 7z a ../a.7z a.txt >/dev/null");
  oqcZip zip;
  EXPECT_EQ(zip.Extract(dir / "a.7z", dir / "out"), 1);
  EXPECT_FALSE(Exists(dir / "out/a.txt"));
  EXPECT_EQ(zip.CompressFile(dir / "new.7z", dir / "src/a.txt"), 1);
  EXPECT_FALSE(Exists(dir / "new.7z"));
}

// ---------------------------------------------------------------------------------------------
// Extraction

TEST_F(ArchiveTest, ExtractsArchivesMadeByThe7zCommand) {
  MakeSourceTree(dir_ / "src");
  struct Case {
    std::string name;
    std::string switches;
    oqeArchiveFormat format;
    std::string password;
  } cases[] = {
      {"plain.7z", "-t7z", ARCHIVE_FORMAT_7Z, ""},
      {"password.7z", "-t7z -pSecret-7z", ARCHIVE_FORMAT_7Z, "Secret-7z"},
      {"headers.7z", "-t7z -mhe=on -pHidden.Names", ARCHIVE_FORMAT_7Z, "Hidden.Names"},
      {"plain.zip", "-tzip", ARCHIVE_FORMAT_ZIP, ""},
      {"zipcrypto.zip", "-tzip -pLegacy", ARCHIVE_FORMAT_ZIP, "Legacy"},
      {"aes.zip", "-tzip -mem=AES256 -pStrong", ARCHIVE_FORMAT_ZIP, "Strong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir_ / c.name;
    const std::string out = dir_ / ("out-" + c.name);  // no trailing '/'
    SevenZip(archive, dir_ / "src", c.switches);
    // The same zip_ serves all cases and keeps its settings, so format and password are both set
    // each time, including the empty password that clears the previous one.
    zip_.SetArchiveFormat(c.format);
    zip_.SetPassword(c.password);
    ASSERT_EQ(zip_.Extract(archive, out), 0);
    EXPECT_TRUE(TreesEqual(dir_ / "src", out));
    EXPECT_EQ(Entries(out), Entries(dir_ / "src"));
    // Reset empties this field, so finding the password here shows that it was filled in again for
    // this very extraction.
    EXPECT_EQ(open_.password, c.password);
    EXPECT_EQ(extract_.password, c.password);

    struct stat st;
    ASSERT_EQ(stat((out + "/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    struct stat source;
    ASSERT_EQ(stat((dir_ / "src/sub/inner.bin").c_str(), &source), 0);
    ASSERT_EQ(stat((out + "/sub/inner.bin").c_str(), &st), 0);
    // Times are compared in whole seconds, so differences below a second that come from the
    // archive format do not matter.
    EXPECT_EQ(st.st_mtime, source.st_mtime);

    // Every written file was reported with its full output path.
    std::set<std::string> reported;
    for (const auto& entry : extract_.current) reported.insert(entry.second);
    // The five regular files of the source tree. Folders are missing on purpose, as they are
    // created without a SetCurrentFile report.
    const std::set<std::string> expected = {out + "/top.txt", out + "/empty.dat", out + "/sub/inner.bin",
                                            out + "/sub/deeper/leaf.txt", out + "/run.sh"};
    EXPECT_EQ(reported, expected);
    EXPECT_TRUE(extract_.skipped.empty());
    for (oqInt32 result : extract_.results) EXPECT_EQ(result, 0);
  }
  // One Reset of the open callback for each of the six cases; the counter is not cleared in
  // between.
  EXPECT_EQ(open_.resets, 6);
}

TEST_F(ArchiveTest, WrongOrMissingPasswordFailsAndLeavesNoPartialFiles) {
  MakeSourceTree(dir_ / "src");
  struct Case {
    std::string name;
    std::string switches;
    oqeArchiveFormat format;
    std::string password;
  } cases[] = {
      {"data.7z", "-t7z -pRight", ARCHIVE_FORMAT_7Z, "Wrong"},
      {"data-none.7z", "-t7z -pRight", ARCHIVE_FORMAT_7Z, ""},
      {"headers.7z", "-t7z -mhe=on -pRight", ARCHIVE_FORMAT_7Z, "Wrong"},
      {"crypto.zip", "-tzip -pRight", ARCHIVE_FORMAT_ZIP, "Wrong"},
      {"aes.zip", "-tzip -mem=AES256 -pRight", ARCHIVE_FORMAT_ZIP, "Wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir_ / c.name;
    const std::string out = dir_ / ("out-" + c.name);
    SevenZip(archive, dir_ / "src", c.switches);
    zip_.SetArchiveFormat(c.format);
    zip_.SetPassword(c.password);
    // EXPECT lets the case go on, so the check for leftover files also runs when the return value
    // is wrong.
    EXPECT_EQ(zip_.Extract(archive, out), 1);
    // Files whose content did not come out intact are gone; only empty ones (which carry no
    // encrypted data) and folders may remain.
    for (const std::string& entry : Entries(out)) {
      struct stat st;
      ASSERT_EQ(stat((out + "/" + entry).c_str(), &st), 0);
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(st.st_size, 0) << entry;
      }
    }
  }
}

// A key prepared for one password serves the archives made with it and never opens one made with
// another; preparing needs a loaded codec and a password.
TEST_F(ArchiveTest, PreparedKeyServesOnlyArchivesOfItsPassword) {
  // PrepareKey needs both conditions, and each is missing once: here there is a password but no
  // codec, and a few lines down a codec but no password.
  oqcZip unloaded;
  unloaded.SetPassword("Prepared");
  EXPECT_EQ(unloaded.PrepareKey(), 1);
  zip_.SetPassword("");
  EXPECT_EQ(zip_.PrepareKey(), 1);

  MakeSourceTree(dir_ / "src");
  const std::string prepared = "Prepared-Key.1";
  SevenZip(dir_ / "mine.7z", dir_ / "src", "-t7z -p" + prepared);
  SevenZip(dir_ / "other.7z", dir_ / "src", "-t7z -mhe=on -pOther");
  zip_.SetArchiveFormat(ARCHIVE_FORMAT_7Z);
  zip_.SetPassword(prepared);
  ASSERT_EQ(zip_.PrepareKey(), 0);
  ASSERT_EQ(zip_.Extract(dir_ / "mine.7z", dir_ / "out-mine"), 0);
  EXPECT_EQ(tvgtest::ReadFile(dir_ / "out-mine/sub/inner.bin"), tvgtest::ReadFile(dir_ / "src/sub/inner.bin"));
  // The prepared key is still in place here. It must not open an archive with another password,
  // and since that archive also hides its names, not even the file list can be read.
  EXPECT_EQ(zip_.Extract(dir_ / "other.7z", dir_ / "out-wrong"), 1);
  EXPECT_FALSE(Exists(dir_ / "out-wrong/sub/inner.bin"));
  // Setting a new password after PrepareKey has to take effect at once; a key left over from the
  // old password would make this extraction fail.
  zip_.SetPassword("Other");
  ASSERT_EQ(zip_.Extract(dir_ / "other.7z", dir_ / "out-other"), 0);
  EXPECT_EQ(tvgtest::ReadFile(dir_ / "out-other/top.txt"), "top level\n");
}

// The damaged item sits between two good ones, which shows that the extraction goes on past it,
// keeps the others and still returns 1 at the end.
TEST_F(ArchiveTest, DamagedItemFailsTheExtractionAndIsRemoved) {
  ZipBuilder builder;
  builder.AddFile("good.txt", "good data");
  // The checksum can be judged only after all 100000 bytes have been unpacked, so removing the
  // file is a separate step that this test covers.
  builder.AddDamagedFile("bad.txt", std::string(100000, 'b'));
  builder.AddFile("after.txt", "after");
  WriteFile(dir_ / "damaged.zip", builder.Bytes());
  zip_.SetArchiveFormat(ARCHIVE_FORMAT_ZIP);
  EXPECT_EQ(zip_.Extract(dir_ / "damaged.zip", dir_ / "out"), 1);
  EXPECT_EQ(ReadFile(dir_ / "out/good.txt"), "good data");
  EXPECT_FALSE(Exists(dir_ / "out/bad.txt"));
  EXPECT_EQ(ReadFile(dir_ / "out/after.txt"), "after");
  EXPECT_EQ(extract_.results, (std::vector<oqInt32>{0, 3, 0}));  // CRC error reported as such
}

TEST_F(ArchiveTest, ExtractWithoutUserCallbacksHandlesPlainAndEncryptedArchives) {
  MakeSourceTree(dir_ / "src");
  SevenZip(dir_ / "plain.7z", dir_ / "src", "-t7z");
  SevenZip(dir_ / "locked.7z", dir_ / "src", "-t7z -mhe=on -pKey");
  // A separate object is used because the one in the fixture already has its callbacks set.
  oqcZip zip;
  ASSERT_EQ(zip.Init(kCodecLibrary), 0);
  zip.SetPassword("Key");  // without callbacks nobody hands it to the codec
  EXPECT_EQ(zip.Extract(dir_ / "plain.7z", dir_ / "plain"), 0);
  EXPECT_TRUE(TreesEqual(dir_ / "src", dir_ / "plain"));
  EXPECT_EQ(zip.Extract(dir_ / "locked.7z", dir_ / "locked"), 1);
  EXPECT_FALSE(Exists(dir_ / "locked/top.txt"));
}

TEST_F(ArchiveTest, ExtractFailsForUnreadableInput) {
  WriteFile(dir_ / "garbage.7z", "this is not an archive at all");
  MakeSourceTree(dir_ / "src");
  SevenZip(dir_ / "real.zip", dir_ / "src", "-tzip");
  EXPECT_EQ(zip_.Extract(dir_ / "missing.7z", dir_ / "out1"), 1);
  EXPECT_EQ(zip_.Extract(dir_ / "garbage.7z", dir_ / "out2"), 1);
  EXPECT_EQ(zip_.Extract(dir_ / "real.zip", dir_ / "out3"), 1);  // format says 7z
  // An empty target folder is refused even though the archive can be read.
  EXPECT_EQ(zip_.Extract(dir_ / "real.zip", ""), 1);
  EXPECT_FALSE(Exists(dir_ / "out3/top.txt"));
}

TEST_F(ArchiveTest, ExtractIndexWritesOnlyTheListedItems) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt"}) WriteFile(dir_ / ("src/" + name), name + "!");
  SevenZip(dir_ / "four.7z", dir_ / "src", "-t7z");
  // The order in which 7z stored the four files is not assumed. The expected names are looked up
  // by index in the listing, and each file holds its own name plus "!", so a mix-up would show in
  // the content too.
  const std::vector<ListedItem> items = ListArchive(dir_ / "four.7z");
  ASSERT_EQ(items.size(), 4u);

  ASSERT_EQ(zip_.ExtractIndex(dir_ / "four.7z", dir_ / "out", {2}), 0);
  EXPECT_EQ(Entries(dir_ / "out"), std::set<std::string>{"./" + items[2].path});
  EXPECT_EQ(ReadFile(dir_ / ("out/" + items[2].path)), items[2].path + "!");
  // Items outside the list leave no trace: they are neither reported as current nor counted as
  // skipped.
  ASSERT_EQ(extract_.current.size(), 1u);
  EXPECT_EQ(extract_.current.begin()->first, 2u);
  EXPECT_TRUE(extract_.skipped.empty());

  // Indices in falling order must work as well as sorted ones.
  ASSERT_EQ(zip_.ExtractIndex(dir_ / "four.7z", dir_ / "two", {3, 0}), 0);
  EXPECT_EQ(Entries(dir_ / "two"), (std::set<std::string>{"./" + items[0].path, "./" + items[3].path}));
}

TEST_F(ArchiveTest, TestModeWritesNothingAndReportsEveryItem) {
  MakeSourceTree(dir_ / "src");
  SevenZip(dir_ / "tree.7z", dir_ / "src", "-t7z -pPw");
  // The listing includes folders, so the comparison of counts below expects a SkipItem call for
  // them too.
  const std::vector<ListedItem> items = ListArchive(dir_ / "tree.7z", "Pw");
  zip_.SetTestMode(1);
  zip_.SetPassword("Pw");
  ASSERT_EQ(zip_.Extract(dir_ / "tree.7z", dir_ / "out"), 0);
  EXPECT_FALSE(Exists(dir_ / "out/top.txt"));
  EXPECT_TRUE(Entries(dir_ / "out").empty());
  EXPECT_TRUE(extract_.current.empty());
  ASSERT_EQ(extract_.skipped.size(), items.size());
  for (const Skipped& s : extract_.skipped) {
    // Guards the two lookups that follow, which would read past the vector if the index were out
    // of range.
    ASSERT_LT(s.index, items.size());
    EXPECT_EQ(s.name, items[s.index].path);
    EXPECT_EQ(s.size, items[s.index].size) << s.name;
  }
}

TEST_F(ArchiveTest, ItemWithoutANameIsWrittenAsContent) {
  // Data piped in with a bare -si gets no item name, and the extraction falls back to "[Content]"
  // as file name.
  RunOk("printf 'from stdin' | 7z a -si " + ShellQuote(dir_ / "nameless.7z") + " >/dev/null");
  ASSERT_EQ(zip_.Extract(dir_ / "nameless.7z", dir_ / "out/"), 0);
  EXPECT_EQ(Entries(dir_ / "out"), std::set<std::string>{"./[Content]"});
  EXPECT_EQ(ReadFile(dir_ / "out/[Content]"), "from stdin");
}

TEST_F(ArchiveTest, ExtractorWorksOnItsOwnWithWideText) {
  WriteFile(dir_ / "src/one.txt", "1");
  WriteFile(dir_ / "src/two.txt", "22");
  SevenZip(dir_ / "w.zip", dir_ / "src", "-tzip -pzz");
  oqc7ZipLibrary library;
  ASSERT_TRUE(library.Load(kCodecLibrary));
  // Uses the extractor directly, without oqcZip, so paths and password are passed as wide strings
  // and results are plain booleans. The library is declared first and therefore outlives the
  // extractor.
  oqc7ZipExtractor extractor(library, &open_, &extract_, oqcStringUtil::MbsToWcs(dir_ / "w.zip"), L"zz");
  extractor.SetArchiveFormat(ARCHIVE_FORMAT_ZIP);
  ASSERT_TRUE(extractor.ExtractArchive(oqcStringUtil::MbsToWcs(dir_ / "out")));
  EXPECT_TRUE(TreesEqual(dir_ / "src", dir_ / "out"));
  EXPECT_FALSE(extractor.ExtractArchive(L""));
}

TEST_F(ArchiveTest, NonAsciiItemNamesComeOutAsUtf8) {
  // Two-byte, three-byte and four-byte characters (the last travels as a surrogate pair).
  const std::string name = "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80.txt";
  WriteFile(dir_ / ("src/" + name), "unicode");
  for (const char* type : {"7z", "zip"}) {
    SCOPED_TRACE(type);
    const std::string archive = dir_ / (std::string("u.") + type);
    // The UTF-8 locale makes 7z read the name bytes the same way whatever locale the tests run
    // under.
    RunOk("cd " + ShellQuote(dir_ / "src") + " && LC_ALL=C.UTF-8 7z a -t" + type + " " + ShellQuote(archive) +
          " . >/dev/null");
    // Wrapping type in a string makes this a comparison of text; two char pointers would be
    // compared by address.
    zip_.SetArchiveFormat(std::string(type) == "zip" ? ARCHIVE_FORMAT_ZIP : ARCHIVE_FORMAT_7Z);
    const std::string out = dir_ / (std::string("out-") + type);
    ASSERT_EQ(zip_.Extract(archive, out), 0);
    EXPECT_EQ(ReadFile(out + "/" + name), "unicode");
  }
}

// ---------------------------------------------------------------------------------------------
// Hostile archives: nothing may be written outside the target folder.

TEST_F(ArchiveTest, RefusesNamesThatLeaveTheTargetFolder) {
  const std::string target = dir_ / "target";
  const std::string outside = dir_ / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  // Names that climb out by themselves fail the extraction. A link item is written as a plain
  // file holding its target, so a later item below it finds no folder there and is left out.
  struct Case {
    std::string label;
    ZipBuilder zip;
    std::vector<std::string> mustNotExist;
    int result;
  };
  std::vector<Case> cases;
  {
    Case c{"dot-dot first", {}, {dir_ / "evil.txt"}, 1};
    c.zip.AddFile("../evil.txt", "x");
    cases.push_back(c);
  }
  {
    Case c{"dot-dot inside", {}, {dir_ / "evil2.txt"}, 1};
    c.zip.AddFile("ok.txt", "fine");
    // Going into sub and then up twice ends one level above the target, at evil2.txt in the
    // temporary folder. A check of the first path component alone would miss it.
    c.zip.AddFile("sub/../../evil2.txt", "x");
    cases.push_back(c);
  }
  {
    Case c{"absolute", {}, {outside + "/abs.txt"}, 1};
    c.zip.AddFile(outside + "/abs.txt", "x");
    cases.push_back(c);
  }
  {
    Case c{"through an earlier folder", {}, {dir_ / "climb.txt", outside + "/climb.txt"}, 1};
    c.zip.AddDirectory("a/");
    c.zip.AddFile("a/b", "inside");
    c.zip.AddFile("a/../../climb.txt", "x");
    cases.push_back(c);
  }
  {
    // Result 0 is expected here: the item below the link is left out without failing the
    // extraction.
    Case c{"through an earlier link", {}, {outside + "/via-link.txt"}, 0};
    c.zip.AddSymlink("link", outside);
    c.zip.AddFile("link/via-link.txt", "x");
    cases.push_back(c);
  }
  {
    Case c{"link then dot-dot", {}, {outside + "/x.txt", dir_ / "x.txt"}, 0};
    c.zip.AddSymlink("up", "..");
    c.zip.AddFile("up/x.txt", "x");
    cases.push_back(c);
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string archive = dir_ / "hostile.zip";
    WriteFile(archive, c.zip.Bytes());
    // The position of the case within the vector gives each one its own folder, target-0 to
    // target-5. This needs c to be a reference to the element, since the address of a copy would
    // give no usable index.
    const std::string folder = target + "-" + std::to_string(&c - &cases[0]);
    zip_.SetArchiveFormat(ARCHIVE_FORMAT_ZIP);
    EXPECT_EQ(zip_.Extract(archive, folder), c.result);
    for (const std::string& path : c.mustNotExist) EXPECT_FALSE(Exists(path)) << path;
    EXPECT_TRUE(Entries(outside).empty());
    // No symbolic link is ever created from an archive.
    EXPECT_EQ(RunCommand("find " + ShellQuote(folder) + " -type l 2>/dev/null | wc -l").output, "0\n");
    unlink(archive.c_str());
  }
  // Folder 4 belongs to the case "through an earlier link". The link became an ordinary file whose
  // content is the link target.
  EXPECT_EQ(ReadFile(target + "-4/link"), outside);
  struct stat st;
  ASSERT_EQ(lstat((target + "-4/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The link was stored with mode 0777, yet group and others must not be able to write the
  // resulting file.
  EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(ArchiveTest, DotDotAndAbsoluteNamesFailTheExtraction) {
  struct Case {
    std::string name;
  } cases[] = {{"../evil.txt"}, {"sub/../../evil.txt"}, {"/tmp/oq-archive-absolute-test.txt"}, {".."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder builder;
    builder.AddFile("fine.txt", "fine");
    builder.AddFile(c.name, "x");
    WriteFile(dir_ / "bad.zip", builder.Bytes());
    zip_.SetArchiveFormat(ARCHIVE_FORMAT_ZIP);
    // The target lies two levels deep, so a name that climbs one or two steps still lands inside
    // the temporary folder, where the checks below can find it.
    EXPECT_EQ(zip_.Extract(dir_ / "bad.zip", dir_ / "t/out"), 1);
    EXPECT_EQ(ReadFile(dir_ / "t/out/fine.txt"), "fine");  // items before the refusal stay
    EXPECT_FALSE(Exists(dir_ / "t/evil.txt"));
    EXPECT_FALSE(Exists(dir_ / "evil.txt"));
    EXPECT_FALSE(Exists("/tmp/oq-archive-absolute-test.txt"));
  }
}

TEST_F(ArchiveTest, SevenZipWithFullPathsIsRefused) {
  WriteFile(dir_ / "abs/secret.txt", "absolute");
  const std::string archive = dir_ / "full.7z";
  RunOk("7z a -spf " + ShellQuote(archive) + " " + ShellQuote(dir_ / "abs/secret.txt") + " >/dev/null");
  // Makes sure that -spf really stored the absolute path; otherwise the refusal tested below would
  // prove nothing.
  ASSERT_EQ(ListArchive(archive).at(0).path, dir_ / "abs/secret.txt");
  // With the source file gone, finding it again after the extraction could only mean that the
  // archive was written to its absolute path.
  ASSERT_EQ(unlink((dir_ / "abs/secret.txt").c_str()), 0);
  EXPECT_EQ(zip_.Extract(archive, dir_ / "out"), 1);
  EXPECT_FALSE(Exists(dir_ / "abs/secret.txt"));

  WriteFile(dir_ / "up.txt", "up");
  WriteFile(dir_ / "work/keep.txt", "keep");
  const std::string climbing = dir_ / "climb.7z";
  // Run from work, this stores the name "../up.txt". From the target work/out it would lead to
  // work/up.txt, while up.txt in the parent is where the source was, so both places are checked.
  RunOk("cd " + ShellQuote(dir_ / "work") + " && 7z a -spf " + ShellQuote(climbing) + " keep.txt ../up.txt >/dev/null");
  ASSERT_EQ(unlink((dir_ / "up.txt").c_str()), 0);
  EXPECT_EQ(zip_.Extract(climbing, dir_ / "work/out"), 1);
  EXPECT_FALSE(Exists(dir_ / "up.txt"));
  EXPECT_FALSE(Exists(dir_ / "work/up.txt"));
}

TEST_F(ArchiveTest, ExistingLinkInTheTargetIsNotFollowed) {
  ASSERT_EQ(mkdir((dir_ / "outside").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir_ / "target").c_str(), 0755), 0);
  // Unlike the link tests above, these links exist on disk before the extraction. The cases cover
  // a new file through a linked folder, an existing file through it, and a link as the last path
  // component.
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "target/pre").c_str()), 0);
  WriteFile(dir_ / "outside/victim.txt", "original");
  ASSERT_EQ(symlink((dir_ / "outside/victim.txt").c_str(), (dir_ / "target/file-link").c_str()), 0);
  struct Case {
    std::string name;
  } cases[] = {{"pre/new.txt"}, {"pre/victim.txt"}, {"file-link"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZipBuilder builder;
    builder.AddFile(c.name, "overwritten");
    WriteFile(dir_ / "l.zip", builder.Bytes());
    zip_.SetArchiveFormat(ARCHIVE_FORMAT_ZIP);
    EXPECT_EQ(zip_.Extract(dir_ / "l.zip", dir_ / "target"), 1);
    EXPECT_EQ(Entries(dir_ / "outside"), std::set<std::string>{"./victim.txt"});
    EXPECT_EQ(ReadFile(dir_ / "outside/victim.txt"), "original");
  }
}

// The expected modes drop the setuid, setgid and sticky bits and the write bits of group and
// others, so 02666 becomes 0644. Folders also stay writable for the owner, so 0555 becomes 0755
// and files can still be put inside.
TEST_F(ArchiveTest, ExtractedModesAreMaskedToOwnerWritableWithoutSpecialBits) {
  // Modes as a hostile publisher would store them, made with chmod and packed by the 7z command.
  struct Case {
    const char* name;
    bool folder;
    mode_t stored;
    mode_t extracted;
  } cases[] = {
      {"setuid-world-writable", false, 04777, 0755}, {"setgid", false, 02666, 0644},
      {"sticky-file", false, 01755, 0755},           {"private", false, 0700, 0700},
      {"plain", false, 0644, 0644},                  {"open-folder", true, 0777, 0755},
      {"sticky-folder", true, 01777, 0755},          {"setgid-folder", true, 02775, 0755},
      {"read-only-folder", true, 0555, 0755},        {"group-folder", true, 0770, 0750},
  };
  const std::string src = dir_ / "src";
  for (const Case& c : cases) {
    const std::string path = src + "/" + c.name;
    if (c.folder) {
      // Starts with 0700 so that the file inside can be written; the mode under test is set by
      // chmod later, which unlike mkdir is not cut down by the umask.
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
      WriteFile(path + "/inside", "x");
    } else {
      WriteFile(path, c.name);
    }
  }
  // Folders last: their modes would otherwise keep the files inside from being written.
  for (bool folders : {false, true}) {
    for (const Case& c : cases) {
      if (c.folder == folders) {
        ASSERT_EQ(chmod((src + "/" + c.name).c_str(), c.stored), 0) << c.name;
      }
    }
  }
  SevenZip(dir_ / "modes.7z", src, "-t7z -pModes");
  for (const Case& c : cases) chmod((src + "/" + c.name).c_str(), 0755);  // so the TempDir can go

  zip_.SetArchiveFormat(ARCHIVE_FORMAT_7Z);
  zip_.SetPassword("Modes");
  ASSERT_EQ(zip_.Extract(dir_ / "modes.7z", dir_ / "out"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct stat st {};
    // lstat looks at the entry itself, so a link in its place would not pass for the file or
    // folder it points to.
    ASSERT_EQ(lstat((dir_ / "out/" + c.name).c_str(), &st), 0);
    EXPECT_EQ(S_ISDIR(st.st_mode), c.folder);
    EXPECT_EQ(st.st_mode & 07777, c.extracted);
  }
}

// ---------------------------------------------------------------------------------------------
// Compression

TEST_F(ArchiveTest, CompressFileStoresItUnderItsName) {
  WriteFile(dir_ / "in/deep/report.txt", "report body\n");
  for (oqeArchiveFormat format : {ARCHIVE_FORMAT_7Z, ARCHIVE_FORMAT_ZIP}) {
    SCOPED_TRACE(format);
    const std::string archive = dir_ / (format == ARCHIVE_FORMAT_7Z ? "one.7z" : "one.zip");
    zip_.SetArchiveFormat(format);
    ASSERT_EQ(zip_.CompressFile(archive, dir_ / "in/deep/report.txt"), 0);
    const std::vector<ListedItem> items = ListArchive(archive);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, "report.txt");
    // "report body" and the newline make 12 bytes. The item name above shows that the folders
    // in/deep are not stored.
    EXPECT_EQ(items[0].size, 12u);
    const std::string out = dir_ / ("x-" + std::to_string(format));
    RunOk("7z x -o" + ShellQuote(out) + " " + ShellQuote(archive) + " >/dev/null");
    EXPECT_EQ(ReadFile(out + "/report.txt"), "report body\n");
    // Still 1 in the second round, because the counters start afresh with each compression.
    EXPECT_EQ(update_.count, 1u);
    EXPECT_EQ(update_.files.size(), 1u);
  }
}

TEST_F(ArchiveTest, CompressFilesLeavesOutWhatCannotBeRead) {
  WriteFile(dir_ / "a/first.txt", "first");
  WriteFile(dir_ / "b/second.bin", tvgtest::RandomBytes(5000, 3));
  oqcStringList files;
  files.Add(dir_ / "a/first.txt");
  // A missing file in the middle of the list is passed over without failing the run, and the count
  // reported at the end covers the two files that were read.
  files.Add(dir_ / "missing.txt");
  files.Add(dir_ / "b/second.bin");
  ASSERT_EQ(zip_.CompressFiles(dir_ / "two.7z", files), 0);
  std::set<std::string> names;
  for (const ListedItem& item : ListArchive(dir_ / "two.7z")) names.insert(item.path);
  EXPECT_EQ(names, (std::set<std::string>{"first.txt", "second.bin"}));
  RunOk("7z x -o" + ShellQuote(dir_ / "out") + " " + ShellQuote(dir_ / "two.7z") + " >/dev/null");
  EXPECT_EQ(ReadFile(dir_ / "out/first.txt"), "first");
  EXPECT_EQ(ReadFile(dir_ / "out/second.bin"), ReadFile(dir_ / "b/second.bin"));
  EXPECT_EQ(update_.count, 2u);
}

TEST_F(ArchiveTest, CompressDirectoryWithPasswordRoundTripsThroughThe7zCommand) {
  MakeSourceTree(dir_ / "src");
  struct Case {
    std::string name;
    oqeArchiveFormat format;
    std::string password;
  } cases[] = {
      {"tree.7z", ARCHIVE_FORMAT_7Z, "Pack-Secret"},
      {"tree.zip", ARCHIVE_FORMAT_ZIP, "ZipSecret"},
      {"open.7z", ARCHIVE_FORMAT_7Z, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = dir_ / c.name;
    zip_.SetArchiveFormat(c.format);
    zip_.SetPassword(c.password);
    zip_.SetCompressLevel(COMPRESS_LEVEL_NORMAL);
    ASSERT_EQ(zip_.CompressDirectory(archive, dir_ / "src", true), 0);
    EXPECT_EQ(update_.password, c.password);

    std::set<std::string> names;
    // The listing has bare names while Entries puts "./" in front, so the prefix is added before
    // comparing.
    for (const ListedItem& item : ListArchive(archive, c.password)) names.insert("./" + item.path);
    EXPECT_EQ(names, Entries(dir_ / "src"));

    const std::string out = dir_ / ("cli-" + c.name);
    const std::string pw = c.password.empty() ? "" : " -p" + ShellQuote(c.password);
    RunOk("7z x" + pw + " -o" + ShellQuote(out) + " " + ShellQuote(archive) + " >/dev/null");
    EXPECT_TRUE(TreesEqual(dir_ / "src", out));
    EXPECT_EQ(Entries(out), Entries(dir_ / "src"));
    // Unpacking with the right password would also work on an archive that was not encrypted at
    // all, so the wrong one must be shown to fail.
    if (!c.password.empty()) {
      EXPECT_NE(RunCommand("7z t -pWrong " + ShellQuote(archive), true).status, 0);
    }
    // And back through our own extraction.
    const std::string ours = dir_ / ("ours-" + c.name);
    ASSERT_EQ(zip_.Extract(archive, ours), 0);
    EXPECT_TRUE(TreesEqual(dir_ / "src", ours));
  }
}

TEST_F(ArchiveTest, CompressDirectoryHonoursFilterAndDepth) {
  WriteFile(dir_ / "src/a.txt", "a");
  WriteFile(dir_ / "src/b.log", "b");
  WriteFile(dir_ / "src/sub/c.txt", "c");
  struct Case {
    std::string filter;
    bool recursive;
    std::set<std::string> names;
  } cases[] = {
      {"*.txt", true, {"a.txt", "sub/c.txt"}},
      {"*.txt", false, {"a.txt"}},
      {"*", false, {"a.txt", "b.log", "sub"}},
      {"*", true, {"a.txt", "b.log", "sub", "sub/c.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter + (c.recursive ? " recursive" : ""));
    // Each case needs a new archive name, as compression refuses to write to a file that already
    // exists.
    const std::string archive = dir_ / ("f" + std::to_string(n++) + ".7z");
    ASSERT_EQ(zip_.CompressDirectory(archive, dir_ / "src/", c.filter, c.recursive), 0);
    std::set<std::string> names;
    for (const ListedItem& item : ListArchive(archive)) names.insert(item.path);
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ArchiveTest, CompressionFailuresLeaveNoArchive) {
  ASSERT_EQ(mkdir((dir_ / "empty").c_str(), 0755), 0);
  WriteFile(dir_ / "file.txt", "x");
  EXPECT_EQ(zip_.CompressDirectory(dir_ / "a.7z", dir_ / "empty", true), 1);
  EXPECT_EQ(zip_.CompressDirectory(dir_ / "b.7z", dir_ / "missing", true), 1);
  // A plain file given as the source folder counts as a failure, just like a missing or an empty
  // folder.
  EXPECT_EQ(zip_.CompressDirectory(dir_ / "c.7z", dir_ / "file.txt", true), 1);
  EXPECT_EQ(zip_.CompressFile(dir_ / "d.7z", dir_ / "missing.txt"), 1);
  EXPECT_EQ(zip_.CompressFile(dir_ / "no-such-dir/f.7z", dir_ / "file.txt"), 1);
  for (const char* name : {"a.7z", "b.7z", "c.7z", "d.7z"}) EXPECT_FALSE(Exists(dir_ / name)) << name;
}

TEST_F(ArchiveTest, CompressionNeverTouchesAnExistingArchive) {
  WriteFile(dir_ / "file.txt", "new content");
  WriteFile(dir_ / "existing.7z", "precious");
  EXPECT_EQ(zip_.CompressFile(dir_ / "existing.7z", dir_ / "file.txt"), 1);
  EXPECT_EQ(ReadFile(dir_ / "existing.7z"), "precious");
}

// ---------------------------------------------------------------------------------------------
// File records

TEST(FileSysUtilTest, RecordsDescribeFilesAndFolders) {
  TempDir dir;
  WriteFile(dir / "f.bin", std::string(1234, 'z'));
  ASSERT_EQ(chmod((dir / "f.bin").c_str(), 0640), 0);
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0750), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "f.bin").c_str(), &st), 0);

  oqsFilePathInfo file;
  // The path takes a detour through d, and the record must hold the resolved form, which is why it
  // is compared with the result of realpath below.
  ASSERT_TRUE(oqcFileSysUtil::GetFilePathInfo(oqcStringUtil::MbsToWcs(dir / "d/../f.bin"), file));
  EXPECT_EQ(file.name, "f.bin");
  EXPECT_EQ(file.size, 1234u);
  EXPECT_FALSE(file.isDirectory);
  char resolved[4096];
  ASSERT_NE(realpath((dir / "f.bin").c_str(), resolved), nullptr);
  EXPECT_EQ(file.path, resolved);
  // The upper half is the full Unix mode including the file type, 0x8000 marks that half as valid,
  // and 0x20 is the archive attribute. For mode 0100640 this adds up to 0x81A08020.
  EXPECT_EQ(file.attributes, (0100640u << 16) | 0x8000u | 0x20u);
  // Distance between the years 1601 and 1970 in steps of 100 nanoseconds, the unit of Windows file
  // times. A second is 10000000 such steps, so a file changed 1 second and 500 nanoseconds after
  // 1970 has epoch + 10000005.
  const oqUInt64 epoch = 116444736000000000ull;
  EXPECT_EQ(file.writeTime, epoch + static_cast<oqUInt64>(st.st_mtim.tv_sec) * 10000000u + st.st_mtim.tv_nsec / 100);

  oqsFilePathInfo folder;
  ASSERT_TRUE(oqcFileSysUtil::GetFilePathInfo(oqcStringUtil::MbsToWcs(dir / "d"), folder));
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_EQ(folder.attributes & 0x10u, 0x10u);

  // A missing path is reported by an empty list, not by a record without content.
  EXPECT_EQ(oqcFileSysUtil::GetFile(oqcStringUtil::MbsToWcs(dir / "nope")).size(), 0u);
  EXPECT_EQ(oqcFileSysUtil::GetFile(oqcStringUtil::MbsToWcs(dir / "f.bin")).size(), 1u);
}

}  // namespace
