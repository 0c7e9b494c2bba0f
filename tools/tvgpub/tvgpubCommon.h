// Shared pieces of tvgpub: files written under a temporary name, the crypto module and the codec
// library, the 7z archives every published file travels in, digests and versions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oq/cmn/oqTypes.h"

class oqcCryptoModule;
class oqcFileSealer;

namespace tvgpub {

// Reads or writes a whole file. Failures fill error with the path and the system's reason.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error);
bool IsRegularFile(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder and its missing parents.
bool MakeFolders(const std::string& path, std::string& error);
// Removes a file or a folder with everything below it; true when nothing is left.
bool RemoveTree(const std::string& path);
// Absolute form of path (resolved against the current folder, not through symbolic links).
std::string AbsolutePath(const std::string& path);

// An output file. "-" is standard output. A regular file (or nothing) at the path is replaced in one
// rename by a temporary file made beside it under a name nobody can foresee (O_EXCL|O_NOFOLLOW). A
// FIFO or a character device, also at the end of symbolic links, is written through: there is no
// file to replace. A symbolic link to anything else (a file, nothing), a folder or another kind of
// file is refused and left as it is. Prepare makes the temporary file path() names; Commit puts its
// content in place. A pending file that is never committed is removed, so a failure leaves no
// half-written output and writes nothing to a stream.
class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // False with error (naming the output) when it cannot be written.
  bool Prepare(std::string& error);
  const std::string& path() const { return temporary_; }
  bool Commit(std::string& error);
  // Whether the output goes to standard output ("-").
  bool ToStandardOutput() const { return final_ == "-"; }

 private:
  bool CopyTo(int fd, std::string& error) const;

  enum class Kind { kReplace, kStream };
  std::string final_;
  std::string temporary_;
  Kind kind_ = Kind::kReplace;
  bool committed_ = false;
};

// The crypto module beside this program, bound through the agent's own binding (signature checked
// against the build's trusted key), and a sealer with the build's sealing key. Null with error set
// when the module cannot be bound.
std::unique_ptr<oqcFileSealer> MakeSealer(std::string& error);
oqcCryptoModule* BindModule(std::string& error);

// A new empty folder under $TMPDIR (or /tmp), removed with its content when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }  // empty when it could not be made

 private:
  std::string path_;
};

// Packs one file into a new password-protected 7z archive, stored under itemName at the top level.
// The archive must not exist; on failure nothing is left at archivePath.
bool MakeArchive(const std::string& archivePath, const std::string& file, const std::string& itemName,
                 std::string& error);
// The same for several files, each stored under its item name at the top level.
struct ArchiveItem {
  std::string file;
  std::string name;
};
bool MakeArchive(const std::string& archivePath, const std::vector<ArchiveItem>& items, std::string& error);
// Unpacks an archive made with the build's password into folder. items receives the relative names
// of the files written.
bool ExtractArchive(const std::string& archivePath, const std::string& folder, std::vector<std::string>& items,
                    std::string& error);

// Lowercase hexadecimal SHA-256 of a file ("" when it cannot be read) and its size.
std::string FileDigest(const std::string& path);
std::string TrimmedFileDigest(const std::string& path);
oq::cmn::oqUInt64 FileSize(const std::string& path);

// "1.2.3.4" -> "0001.0002.0003.0004"; false unless the text is four dot-separated decimal numbers.
bool NormaliseVersion(const std::string& text, std::string& version);

// The folder of this program, ending in '/'.
std::string ProgramFolder();

}  // namespace tvgpub
