// One extraction: settings and the run.
#pragma once

#include <vector>

#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcOpenCallbackBase;
class oqcExtractCallbackBase;

// The library is held by reference and both callbacks as raw pointers that are not deleted here,
// so they must stay alive while ExtractArchive runs. The archive name, password and index list are
// copies. Settings survive a run, so the object can extract again after changing just what
// differs.
class oqc7ZipExtractorImpl {
 public:
  oqc7ZipExtractorImpl(oqc7ZipLibrary& library, oqcOpenCallbackBase* openCallback,
                       oqcExtractCallbackBase* extractCallback, const oqWString& archive, const oqWString& password)
      : m_library(library),
        m_openCallback(openCallback),
        m_extractCallback(extractCallback),
        m_archive(archive),
        m_password(password) {}

  void SetOpenCallback(oqcOpenCallbackBase* callback) { m_openCallback = callback; }
  void SetExtractCallback(oqcExtractCallbackBase* callback) { m_extractCallback = callback; }
  void SetArchivePathName(const oqWString& archive) { m_archive = archive; }
  void SetArchiveFormat(oqeArchiveFormat format) { m_format = format; }
  void SetPassword(const oqWString& password) { m_password = password; }
  void SetTestMode(oqInt32 testMode) { m_testMode = testMode; }
  void SetIndex(const std::vector<oqUInt32>& indices) { m_indices = indices; }
  bool ExtractArchive(const oqWString& folder);

 private:
  oqc7ZipLibrary& m_library;
  oqcOpenCallbackBase* m_openCallback;
  oqcExtractCallbackBase* m_extractCallback;
  oqWString m_archive;
  oqeArchiveFormat m_format = ARCHIVE_FORMAT_7Z;
  oqWString m_password;
  // Handed to the codec's Extract as it is; nonzero makes the codec test the items without writing
  // them.
  oqInt32 m_testMode = 0;
  // Item numbers in the archive, in whatever order the caller gave; the adapter sorts its own
  // copy.
  std::vector<oqUInt32> m_indices;
};

}  // namespace cmn
}  // namespace oq
