/*
 * Provides the file, module and archive groundwork for the commands. Output goes through
 * PendingFile: Prepare chooses between replacing and streaming and makes a temporary file, the
 * caller fills it, and Commit renames or copies it, while the destructor clears up what is left.
 * Archives are packed from a staging folder whose links carry the item names, and unpacked with
 * the same password. Sealing starts at BindModule, which looks for the module in the program's own
 * folder. Failures are mostly reported as a false or null result with a text in error.
 */
#include "tvgpubCommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/oqFileDigest.h"
#include "manifest/oqcFileSealer.h"
#include "module/oqcCryptoModule.h"
#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcHash.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcUpdateCallbackBase.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqcUpdateEngine.h"
#include "tvg/tvgSettings.h"
#include "tvgpubArgs.h"
#include "tvgpubMessages.h"

namespace fs = std::filesystem;
using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

namespace tvgpub {

namespace {

std::string ArchivePassword() {
  // Built from pointer and size, so the bytes need no terminator and a zero byte among them would
  // not cut the password short.
  return std::string(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                     tvg::settings::kArchivePasswordSize);
}

// Hands the password to the codec (encryption on) and reports progress for large files.
class PackingCallback : public oq::cmn::oqcUpdateCallbackBase {
 public:
  explicit PackingCallback(std::string label) : label_(std::move(label)) {}

  oqInt32 Reset() override {
    password.clear();
    total_ = 0;
    lastTenth_ = 0;
    return 0;
  }
  oqInt32 SetTotal(oqUInt32, oqUInt64 total) override {
    total_ = total;
    // The shift by 20 divides by 1048576 and drops the rest: a total of 50000000 bytes is shown as
    // 47 MiB.
    if (total_ >= kProgressThreshold) Progress("packing " + label_ + " (" + std::to_string(total_ >> 20) + " MiB)");
    return 0;
  }
  oqInt32 SetCompleted(const oqUInt64* completed) override {
    // Besides keeping small files quiet, the threshold test keeps a total of zero away from the
    // division below.
    if (completed == nullptr || total_ < kProgressThreshold) return 0;
    // With a total of 40000000 and 13000000 done this gives 3, shown as 30%. The tenth has to grow
    // before another line appears, and 10 is left out, so no 100% line is printed.
    const unsigned tenth = static_cast<unsigned>(*completed * 10 / total_);
    if (tenth > lastTenth_ && tenth < 10) {
      lastTenth_ = tenth;
      Progress("packing " + label_ + ": " + std::to_string(tenth * 10) + "%");
    }
    return 0;
  }
  oqInt32 SetCurrentFile(oqUInt32, const oqString&, oqUInt64) override { return 0; }
  oqInt32 SetOperationResult(oqInt32) override { return 0; }
  oqInt32 CryptoGetTextPassword2(oqInt32* defined, wchar_t** out) override {
    *defined = 1;
    const oq::cmn::oqWString wide = oq::cmn::oqcStringUtil::MbsToWcs(password);
    *out = oq::cmn::oqc7ZipLibrary::SysAllocString(wide.c_str());
    // A string that could not be allocated is returned as an error code, so the codec is not told
    // of success with a null password.
    return *out == nullptr ? static_cast<oqInt32>(0x8007000E) : 0;
  }

 private:
  static constexpr oqUInt64 kProgressThreshold = 16u << 20;
  std::string label_;
  // Atomic, so that calls arriving on different threads do not race on the counters.
  std::atomic<oqUInt64> total_{0};
  std::atomic<unsigned> lastTenth_{0};
};

// Reads errno, so it has to be called before another library call can change it.
std::string SystemReason() { return std::strerror(errno); }

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
  // Tested first because opening a folder for reading can succeed on Linux and fail only at the
  // read, with a less helpful message.
  if (IsDirectory(path)) {
    error = path + ": is a folder, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open: " + SystemReason();
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // Only bad() is tested: an empty file sets a failure flag on buffer, not on in, and correctly
  // yields empty content.
  if (in.bad()) {
    error = path + ": cannot read: " + SystemReason();
    return false;
  }
  // Assigned last, so the caller's string keeps its old value on failure.
  content = buffer.str();
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts as one. PendingFile::Prepare
  // uses lstat instead where the difference matters.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolders(const std::string& path, std::string& error) {
  std::error_code code;
  fs::create_directories(path, code);
  if (code || !IsDirectory(path)) {
    error = path + ": cannot create folder: " + (code ? code.message() : "a file is in the way");
    return false;
  }
  return true;
}

bool RemoveTree(const std::string& path) {
  std::error_code code;
  fs::remove_all(path, code);
  // A path that did not exist is no error for remove_all, so it counts as removed.
  return !code;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code code;
  const fs::path absolute = fs::absolute(path, code);
  // The normal form is worked out on the text alone: "/x/a/../b" becomes "/x/b" without a look at
  // the disk. If the current folder cannot be found, path comes back unchanged.
  return code ? path : absolute.lexically_normal().string();
}

PendingFile::PendingFile(const std::string& finalPath) : final_(finalPath) {}

PendingFile::~PendingFile() {
  // After a committed replacement the temporary name has been renamed away and must not be
  // unlinked. A stream was only copied from its temporary file, so that file goes in either case.
  if (!temporary_.empty() && (!committed_ || kind_ == Kind::kStream)) unlink(temporary_.c_str());
}

bool PendingFile::Prepare(std::string& error) {
  struct stat info {};
  std::string prefix;
  if (final_ == "-") {
    kind_ = Kind::kStream;
  } else if (lstat(final_.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
    kind_ = Kind::kReplace;
    const std::string absolute = AbsolutePath(final_);
    const std::string folder = oq::cmn::oqcPathUtil::GetDirectoryName(absolute);
    if (!IsDirectory(folder)) {
      error = final_ + ": cannot write: the folder " + folder + " does not exist";
      return false;
    }
    // The temporary file shares the target's folder because rename cannot cross file systems. For
    // "/srv/out/a.bin" the prefix is "/srv/out/.a.bin.tvgpub-".
    prefix = folder + "." + oq::cmn::oqcPathUtil::GetFileName(absolute) + ".tvgpub-";
  } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    kind_ = Kind::kStream;
  } else if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    // stat follows the link this time, so a link that ends at a terminal or a pipe is accepted,
    // while a dangling one fails here.
    if (stat(final_.c_str(), &target) != 0 || !(S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode))) {
      error = final_ + ": is a symbolic link: tvgpub neither replaces a link nor writes a file through one; name "
                       "the file itself, or - for standard output";
      return false;
    }
    kind_ = Kind::kStream;
  } else {
    error = final_ + (S_ISDIR(info.st_mode) ? ": is a folder" : ": is neither a file, a pipe nor a device") +
            ": cannot write the output there";
    return false;
  }
  if (kind_ == Kind::kStream) {
    // The output is taken whole before any of it goes out: a failure writes nothing.
    const char* base = std::getenv("TMPDIR");
    prefix = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tvgpub-";
  }
  // A stream's copy may lie in a shared temporary folder, so its mode is for the owner alone; a
  // file that will become the output asks for the usual mode of new files.
  const int fd = oq::cmn::oqfCreateUniqueFile(prefix, ".tmp", kind_ == Kind::kStream ? 0600 : 0666, temporary_);
  if (fd < 0) {
    // An empty name tells the destructor that there is nothing to remove and Commit that there is
    // nothing to put in place.
    temporary_.clear();
    error = final_ + ": cannot write beside it: " + SystemReason();
    return false;
  }
  // Only the name is kept; whoever produces the output opens path() again.
  close(fd);
  return true;
}

// Copies the temporary file to fd, which stays open and belongs to the caller. On failure part of
// the content may already have gone out.
bool PendingFile::CopyTo(int fd, std::string& error) const {
  const int in = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = final_ + ": cannot read the output back: " + SystemReason();
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero is the end of the file and a success; a negative count is a read error.
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      // write may take less than it was given: if 4096 of 65536 bytes go out, the next round
      // starts at offset 4096. A call interrupted by a signal is repeated.
      const ssize_t put = write(fd, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      ok = put > 0;
      if (ok) done += put;
    }
    if (!ok) break;
  }
  if (!ok) error = final_ + ": cannot write: " + SystemReason();
  close(in);
  return ok;
}

bool PendingFile::Commit(std::string& error) {
  if (temporary_.empty()) {
    error = final_ + ": nothing to put in place";
    return false;
  }
  if (kind_ == Kind::kStream) {
    if (final_ == "-") {
      // The bytes below go straight to the descriptor, so text still waiting in stdout's buffer
      // has to leave first to keep the order.
      std::fflush(stdout);
      if (!CopyTo(STDOUT_FILENO, error)) return false;
      committed_ = true;
      return true;
    }
    // A pipe blocks here until its reader opens it. Opened without O_CREAT or O_TRUNC, and checked
    // once open: a regular file that took the pipe's place meanwhile is left unchanged.
    const int fd = open(final_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
      error = final_ + ": cannot write: " + (fd < 0 ? SystemReason() : "no longer a pipe or a device");
      if (fd >= 0) close(fd);
      return false;
    }
    const bool ok = CopyTo(fd, error);
    // close can be the first to report a failed write. Its error is used only when the copy
    // succeeded, so that an earlier message is not overwritten.
    if (close(fd) != 0 && ok) {
      error = final_ + ": cannot write: " + SystemReason();
      return false;
    }
    committed_ = ok;
    return ok;
  }
  // Checked again just before the rename: what took the file's place meanwhile is not replaced.
  struct stat info {};
  if (lstat(final_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    error = final_ + ": is no longer a regular file: the output was not put in place";
    return false;
  }
  if (rename(temporary_.c_str(), final_.c_str()) != 0) {
    error = final_ + ": cannot put the new file in place: " + SystemReason();
    return false;
  }
  committed_ = true;
  return true;
}

std::unique_ptr<oqcFileSealer> MakeSealer(std::string& error) {
  oqcCryptoModule* module = BindModule(error);
  if (module == nullptr) return nullptr;
  // The sealer receives a plain pointer to the module, so it must not be used after main has
  // called oqfReleaseCryptoModule.
  return std::unique_ptr<oqcFileSealer>(new oqcFileSealer(module));
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tvgpub-XXXXXX";
  // mkdtemp replaces the X letters in place, which is why pattern is a writable string. On failure
  // path_ stays empty and the destructor does nothing.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

oqcCryptoModule* BindModule(std::string& error) {
  const std::string modulePath = ProgramFolder() + kCryptoModuleFileName;
  // A missing module is told apart from a refused one here, since oqfGetCryptoModule answers with
  // null alone.
  if (!IsRegularFile(modulePath)) {
    error = modulePath + ": crypto module not found (it is built beside tvgpub)";
    return nullptr;
  }
  oqcCryptoModule* module = oqfGetCryptoModule(modulePath);
  if (module == nullptr) {
    error = modulePath + ": crypto module refused: its signature is not by this build's trusted key, or it "
                         "failed to load or pass its self-tests";
    return nullptr;
  }
  return module;
}

bool MakeArchive(const std::string& archivePath, const std::string& file, const std::string& itemName,
                 std::string& error) {
  return MakeArchive(archivePath, {{file, itemName}}, error);
}

bool MakeArchive(const std::string& archivePath, const std::vector<ArchiveItem>& items, std::string& error) {
  if (items.empty()) {
    error = archivePath + ": nothing to pack";
    return false;
  }
  // All inputs are checked before anything is created, so a missing file needs no clean-up.
  for (const ArchiveItem& item : items) {
    if (!IsRegularFile(item.file)) {
      error = item.file + ": payload file not found";
      return false;
    }
  }
  // The codec stores a file under its own name: give it the item name through a link (or a copy)
  // in a private staging folder.
  std::string staging;
  // Placed beside the archive, where a hard link is possible if the inputs are on the same file
  // system; otherwise the copy below takes over.
  if (!oq::cmn::oqfCreateUniqueFolder(archivePath + ".stage-", "", staging)) {
    error = archivePath + ": cannot create a staging folder beside it: " + SystemReason();
    return false;
  }
  oq::cmn::oqcStringList staged;
  for (const ArchiveItem& item : items) {
    const std::string path = staging + "/" + item.name;
    std::error_code code;
    // Item names must be unique and plain file names. A second item with the same name fails both
    // as a link and as a copy, since neither overwrites, and packing stops with an error.
    fs::create_hard_link(item.file, path, code);
    if (code) {
      code.clear();
      fs::copy_file(item.file, path, code);
    }
    if (code) {
      error = item.file + ": cannot stage for packing: " + code.message();
      RemoveTree(staging);
      return false;
    }
    staged.Add(path);
  }

  oq::cmn::oqcZip zip;
  PackingCallback callback(items.front().name);
  bool ok = zip.Init(Options().codecPath) == 0;
  if (!ok) {
    error = Options().codecPath + ": cannot load the archive codec library";
  } else {
    zip.SetArchiveFormat(oq::cmn::ARCHIVE_FORMAT_7Z);
    zip.SetPassword(ArchivePassword());
    zip.SetUpdateCallback(&callback);
    // Removes any older file first, so that packing does not start from its content.
    unlink(archivePath.c_str());
    ok = zip.CompressFiles(archivePath, staged) == 0;
    if (!ok) error = archivePath + ": cannot pack " + items.front().file;
  }
  // Drops only the links or copies; the original files keep their content under their own names.
  RemoveTree(staging);
  if (!ok) unlink(archivePath.c_str());
  return ok;
}

bool ExtractArchive(const std::string& archivePath, const std::string& folder, std::vector<std::string>& items,
                    std::string& error) {
  oq::cmn::oqcZip zip;
  if (zip.Init(Options().codecPath) != 0) {
    error = Options().codecPath + ": cannot load the archive codec library";
    return false;
  }
  // The agent's own callbacks: what opens here opens for the agent.
  oqcOpenCallback openCallback;
  oqcExtractCallback extractCallback;
  zip.SetArchiveFormat(oq::cmn::ARCHIVE_FORMAT_7Z);
  zip.SetPassword(ArchivePassword());
  zip.SetOpenCallback(&openCallback);
  zip.SetExtractCallback(&extractCallback);
  if (!MakeFolders(folder, error)) return false;
  if (zip.Extract(archivePath, folder) != 0) {
    error = archivePath + ": cannot unpack (damaged, not 7z, or not made with this build's archive password)";
    return false;
  }
  items.clear();
  std::error_code code;
  // The names are read back from the folder, not from the archive, so a folder that already held
  // files would have them listed as well. A file in a subfolder appears as "sub/a.txt", and
  // folders themselves are left out.
  for (fs::recursive_directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    if (it->is_regular_file()) items.push_back(fs::relative(it->path(), folder).string());
  }
  return true;
}

std::string FileDigest(const std::string& path) { return oqfGetFileHash(path); }
std::string TrimmedFileDigest(const std::string& path) { return oqfGetTrimmedHash(path); }
oqUInt64 FileSize(const std::string& path) { return oqfGetFileSize(path); }

// Splits the text at its first three dots and pads each number to at least four digits. version is
// written only on success.
bool NormaliseVersion(const std::string& text, std::string& version) {
  unsigned parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // The fourth part takes all the rest, so "1.2.3.4.5" yields "4.5" there and fails the digit
    // test.
    const size_t end = i < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    const std::string part = text.substr(start, end - start);
    // Nine digits at most keep the value within unsigned, at up to 999999999, and keep stoul from
    // throwing. Four such parts with their dots also fit the buffer.
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    parts[i] = static_cast<unsigned>(std::stoul(part));
    start = end + 1;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04u.%04u.%04u.%04u", parts[0], parts[1], parts[2], parts[3]);
  version = buffer;
  return true;
}

std::string ProgramFolder() { return oq::cmn::oqcPathUtil::GetDirectoryName(oq::cmn::oqcPathUtil::GetMainModulePathName()); }

}  // namespace tvgpub
