// Settings of the archive facade and its operations.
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

// Holds one codec library and the settings, which stay in force from one operation to the next.
// The callback pointers are not owned.
class oqcZipImpl {
 public:
  oqcZipImpl() = default;

  // Load reports success as true, while callers of the facade expect 0.
  int Init(const oqString& path) { return m_library.Load(path) ? 0 : 1; }
  void SetOpenCallback(oqcOpenCallbackBase* callback) { m_openCallback = callback; }
  void SetExtractCallback(oqcExtractCallbackBase* callback) { m_extractCallback = callback; }
  void SetUpdateCallback(oqcUpdateCallbackBase* callback) { m_updateCallback = callback; }
  void SetArchiveFormat(oqeArchiveFormat format) { m_format = format; }
  void SetCompressLevel(oqeCompressLevel level) { m_level = level; }
  void SetTestMode(int mode) { m_testMode = mode; }
  void SetPassword(const oqString& password);
  // Uses the password from an earlier SetPassword; returns 1 if it is empty, if the decoder cannot
  // be created or if the derivation fails.
  int PrepareKey();

  int Extract(const oqString& archive, const oqString& folder, const std::vector<oqUInt32>& indices);
  int CompressFile(const oqString& archive, const oqString& file);
  int CompressFiles(const oqString& archive, const oqcStringList& files);
  int CompressDirectory(const oqString& archive, const oqString& folder, const oqString& filter, bool recursive);

 private:
  oqc7ZipLibrary m_library;
  oqcUpdateCallbackBase* m_updateCallback = nullptr;
  oqcOpenCallbackBase* m_openCallback = nullptr;
  oqcExtractCallbackBase* m_extractCallback = nullptr;
  // Read by the compress operations only, whereas m_format applies to extraction too.
  oqeCompressLevel m_level = COMPRESS_LEVEL_DEFAULT;
  oqeArchiveFormat m_format = ARCHIVE_FORMAT_7Z;
  // Already converted to wide characters by SetPassword; empty until then.
  oqWString m_password;
  // Passed on by Extract only.
  int m_testMode = 0;
};

}  // namespace cmn
}  // namespace oq
