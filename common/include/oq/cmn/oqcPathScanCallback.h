// A scan callback that collects the reported paths into a string list.
#pragma once

#include "oq/cmn/oqcPathScan.h"

namespace oq {
namespace cmn {

class oqcStringList;
class oqcPathScanCallbackImpl;


// Collects the reported paths into a list (not owned, must outlive the callback).
class oqcPathScanCallback : public oqcPathScan::oqcCallback {
 public:
  // addDirectories: folders are collected too; stopAtFirstFile: the first file ends the scan.
  oqcPathScanCallback(bool addDirectories, bool stopAtFirstFile, oqcStringList& list);
  ~oqcPathScanCallback() override;
  oqcPathScanCallback(const oqcPathScanCallback&) = delete;
  oqcPathScanCallback& operator=(const oqcPathScanCallback&) = delete;

  void HandleDirectory(const oqString& path, bool& stop) override;
  void HandleFile(const oqString& path, bool& stop) override;

 private:
  oqcPathScanCallbackImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
