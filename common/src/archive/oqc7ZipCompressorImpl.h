// One compression: settings and the run.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcFileSysUtil.h"

namespace oq {
namespace cmn {

class oqcStringList;
class oqcUpdateCallbackBase;

// The library is held by reference and the callback as a raw pointer, and neither is deleted here,
// so both must outlive the runs that use them. The archive name and password are copied. Settings
// stay in the object between runs, so a value set for one archive also applies to the next until
// its setter is called again.
class oqc7ZipCompressorImpl {
 public:
  oqc7ZipCompressorImpl(oqc7ZipLibrary& library, oqcUpdateCallbackBase* updateCallback, const oqWString& archive,
                        const oqWString& password)
      : m_library(library), m_updateCallback(updateCallback), m_archive(archive), m_password(password) {}

  void SetUpdateCallback(oqcUpdateCallbackBase* callback) { m_updateCallback = callback; }
  void SetArchivePathName(const oqWString& archive) { m_archive = archive; }
  void SetCompressLevel(oqeCompressLevel level) { m_level = level; }
  void SetArchiveFormat(oqeArchiveFormat format) { m_format = format; }
  void SetPassword(const oqWString& password) { m_password = password; }

  bool CompressDirectory(const oqWString& folder, const oqWString& filter, bool recursive);
  bool CompressFiles(const oqcStringList& paths);
  bool CompressFile(const oqWString& path);

 private:
  // Packs files into a new archive; names relative to basePath, or file names when it is empty.
  bool Pack(const oqFilePathInfoList& files, const oqString& basePath);

  oqc7ZipLibrary& m_library;
  oqcUpdateCallbackBase* m_updateCallback;
  oqWString m_archive;
  // The constructor takes neither level nor format, so these two defaults hold until
  // SetCompressLevel or SetArchiveFormat is called.
  oqeCompressLevel m_level = COMPRESS_LEVEL_DEFAULT;
  oqeArchiveFormat m_format = ARCHIVE_FORMAT_7Z;
  oqWString m_password;
};

}  // namespace cmn
}  // namespace oq
