// One extraction of an archive through the codec library.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqc7ZipLibrary.h"

namespace oq {
namespace cmn {

class oqcOpenCallbackBase;
class oqcExtractCallbackBase;
class oqc7ZipExtractorImpl;

// Paths are wide strings (converted under the classic locale). The library and the callbacks are
// not owned and must outlive the extractor. Not copyable.
class oqc7ZipExtractor {
 public:
  oqc7ZipExtractor(oqc7ZipLibrary& library, oqcOpenCallbackBase* openCallback,
                   oqcExtractCallbackBase* extractCallback, const oqWString& archive, const oqWString& password);
  ~oqc7ZipExtractor();
  oqc7ZipExtractor(const oqc7ZipExtractor&) = delete;
  oqc7ZipExtractor& operator=(const oqc7ZipExtractor&) = delete;

  void SetOpenCallback(oqcOpenCallbackBase* callback);
  void SetExtractCallback(oqcExtractCallbackBase* callback);
  void SetArchivePathName(const oqWString& archive);
  void SetArchiveFormat(oqeArchiveFormat format);
  void SetPassword(const oqWString& password);
  // Non-zero: items are tested and reported to SkipItem, nothing is written.
  void SetTestMode(oqInt32 testMode);
  // Indices of the items to write (copied); empty means every item.
  void SetIndex(const std::vector<oqUInt32>& indices);

  // Extracts into folder (created as needed). False when the archive cannot be opened, an item
  // name is absolute, holds a ".." component or would lead outside folder, a file cannot be
  // created, or any written item does not come out intact (wrong password, damaged data); the
  // output of such an item is removed, items written before stay.
  bool ExtractArchive(const oqWString& folder);

 private:
  oqc7ZipExtractorImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
