// Implementations of the ready-made scan callbacks.
#pragma once

#include "oq/cmn/oqcPathScan.h"

namespace oq {
namespace cmn {

class oqcStringList;

class oqcPathScanCallbackImpl : public oqcPathScan::oqcCallback {
 public:
  oqcPathScanCallbackImpl(bool addDirectories, bool stopAtFirstFile, oqcStringList& list)
      : m_addDirectories(addDirectories), m_stopAtFirstFile(stopAtFirstFile), m_list(list) {}
  void HandleDirectory(const oqString& path, bool& stop) override;
  void HandleFile(const oqString& path, bool& stop) override;

 private:
  bool m_addDirectories;
  // Ends the scan at the first file reported; a folder never ends it.
  bool m_stopAtFirstFile;
  // Held by reference and not owned, so the list must outlive this object; nothing here clears it.
  oqcStringList& m_list;
};

}  // namespace cmn
}  // namespace oq
