// 7z and zip archives through the codec library, with UTF-8 paths.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqc7ZipLibrary.h"

namespace oq {
namespace cmn {

class oqcOpenCallbackBase;
class oqcExtractCallbackBase;
class oqcUpdateCallbackBase;
class oqcStringList;
class oqcStream;
class oqcZipImpl;

// Holds the settings (codec library, format, password, level, test mode, user callbacks) and runs
// one extraction or compression per call. Operations return 0 for success and 1 for failure;
// without a successful Init every operation fails. Callbacks are not owned. Not copyable; one
// operation at a time.
class oqcZip {
 public:
  oqcZip();
  // Unloads the codec library.
  ~oqcZip();
  oqcZip(const oqcZip&) = delete;
  oqcZip& operator=(const oqcZip&) = delete;

  // Loads the codec library at path (unloading any loaded before).
  int Init(const oqString& path);

  void SetOpenCallback(oqcOpenCallbackBase* callback);
  void SetExtractCallback(oqcExtractCallbackBase* callback);
  void SetUpdateCallback(oqcUpdateCallbackBase* callback);
  void SetArchiveFormat(oqeArchiveFormat format);
  void SetCompressLevel(oqeCompressLevel level);
  // Non-zero: extractions test every item and write nothing.
  void SetTestMode(int mode);
  // UTF-8; handed to the user callbacks' password member before every operation.
  void SetPassword(const oqString& password);
  // Derives, once, the key of a 7z archive encrypted with this password in the format's usual way
  // (2^19 rounds of SHA-256, no salt). The codec keeps derived keys for the life of the process
  // (and of processes forked from it), so later archives encrypted so skip the derivation. 0 when
  // the key was derived; a failure changes nothing but speed.
  int PrepareKey();
  // Volumes are not supported; does nothing.
  void SetMultiVolSize(oqUInt64 size);

  // Extracts every item of archive into folder (created as needed). Fails when the archive cannot
  // be read, when any written item does not come out intact (its output is removed) and when an
  // item name would lead outside folder (nothing is written there).
  int Extract(const oqString& archive, const oqString& folder);
  // As Extract, writing only the items whose indices are listed.
  int ExtractIndex(const oqString& archive, const oqString& folder, const std::vector<oqUInt32>& indices);

  // Each packs into a new archive file and fails, leaving it untouched, when it exists.
  // One file, stored under its file name.
  int CompressFile(const oqString& archive, const oqString& file);
  // The listed files, each under its file name; paths that cannot be examined are left out.
  int CompressFiles(const oqString& archive, const oqcStringList& files);
  // The folder's content, names relative to folder; fails for a missing or empty folder.
  int CompressDirectory(const oqString& archive, const oqString& folder, bool recursive);
  // The folder's files matching filter (directories too for "*" and "*.*").
  int CompressDirectory(const oqString& archive, const oqString& folder, const oqString& filter, bool recursive);

  // No format detection: both return 0.
  int GetArchiveFormatToFile(const oqString& path);
  int GetArchiveFormatToMemory(const void* data, oqUInt32 size);
  // Not available: all return 1.
  int Extract(const void* data, oqUInt32 size, oqcStream* memoryStream, int flag);
  int GetFileList(const oqString& archive, oqcStringList& list);
  int GetFileList(const void* data, oqUInt32 size, oqcStringList& list);

 private:
  oqcZipImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
