// One compression into a new archive through the codec library.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqc7ZipLibrary.h"

namespace oq {
namespace cmn {

class oqcStringList;
class oqcUpdateCallbackBase;
class oqc7ZipCompressorImpl;

// Paths are wide strings (converted under the classic locale). The library and the callback are
// not owned and must outlive the compressor. Every operation creates the archive as a new file:
// it fails when the archive exists (leaving it untouched), and removes what it wrote on failure.
class oqc7ZipCompressor {
 public:
  oqc7ZipCompressor(oqc7ZipLibrary& library, oqcUpdateCallbackBase* updateCallback, const oqWString& archive,
                    const oqWString& password);
  ~oqc7ZipCompressor();
  oqc7ZipCompressor(const oqc7ZipCompressor&) = delete;
  oqc7ZipCompressor& operator=(const oqc7ZipCompressor&) = delete;

  void SetUpdateCallback(oqcUpdateCallbackBase* callback);
  void SetArchivePathName(const oqWString& archive);
  void SetCompressLevel(oqeCompressLevel level);
  void SetArchiveFormat(oqeArchiveFormat format);
  void SetPassword(const oqWString& password);

  // Packs the folder's content (filter "*"), names relative to folder. False when folder is not
  // an existing directory or is empty.
  bool CompressDirectory(const oqWString& folder, bool recursive);
  // Packs the folder's files matching filter (directories too for "*" and "*.*").
  bool CompressDirectory(const oqWString& folder, const oqWString& filter, bool recursive);
  // Packs the listed UTF-8 paths, each under its file name; unreadable paths are left out.
  bool CompressFiles(const oqcStringList& paths);
  // Packs one file under its file name; false when it cannot be examined.
  bool CompressFile(const oqWString& path);

 private:
  oqc7ZipCompressorImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
