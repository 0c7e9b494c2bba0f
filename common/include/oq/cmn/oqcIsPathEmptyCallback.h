// A scan callback that tells whether a scan found anything.
#pragma once

#include "oq/cmn/oqcPathScan.h"

namespace oq {
namespace cmn {

class oqcIsPathEmptyCallbackImpl;


// Ends the scan at the first file or folder reported and remembers that there was one.
class oqcIsPathEmptyCallback : public oqcPathScan::oqcCallback {
 public:
  oqcIsPathEmptyCallback();
  ~oqcIsPathEmptyCallback() override;
  oqcIsPathEmptyCallback(const oqcIsPathEmptyCallback&) = delete;
  oqcIsPathEmptyCallback& operator=(const oqcIsPathEmptyCallback&) = delete;

  void HandleDirectory(const oqString& path, bool& stop) override;
  void HandleFile(const oqString& path, bool& stop) override;
  // True until something was reported.
  bool IsEmpty() const;

 private:
  oqcIsPathEmptyCallbackImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
