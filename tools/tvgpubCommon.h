// Shared pieces of tvgpub: messages, files written under a temporary name, the crypto module and
// the codec library, and the 7z archives every published file travels in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "oq/cmn/oqTypes.h"

class oqcCryptoModule;
class oqcFileSealer;

namespace tvgpub {

// Options every subcommand understands.
struct GlobalOptions {
  std::string codecPath = "/usr/lib/p7zip/7z.so";  // the archive codec library
  bool quiet = false;                              // no progress lines
};
GlobalOptions& Options();

// "tvgpub: <message>" on standard error; returns the failure status 1.
int Fail(const std::string& message);
// A usage problem: the message and a pointer to --help on standard error; returns 2.
int UsageError(const std::string& command, const std::string& message);
// A progress line on standard error (suppressed by --quiet).
void Progress(const std::string& line);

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

// An output file written under a temporary name beside its final path. Commit renames it into place;
// a pending file that is never committed is removed, so a failure leaves no half-written output.
class PendingFile {
 public:
  explicit PendingFile(const std::string& finalPath);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return temporary_; }
  bool Commit(std::string& error);

 private:
  std::string final_;
  std::string temporary_;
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


// A subcommand's arguments: words that are no option, options with a value, switches.
struct Args {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;  // in command-line order
  std::vector<std::string> switches;

  bool Has(const std::string& name) const;
  // The last value given for name, or fallback.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
};

// Splits words into Args. valued: options that take the next word; switches: options that do not.
// --codec PATH and --quiet are understood everywhere and applied to Options(). False with error for
// an unknown option or a missing value. "--" ends the options.
bool ParseArgs(const std::vector<std::string>& words, const std::vector<std::string>& valued,
               const std::vector<std::string>& switches, Args& args, std::string& error);
// Whether --help or -h is among the words.
bool WantsHelp(const std::vector<std::string>& words);

}  // namespace tvgpub
