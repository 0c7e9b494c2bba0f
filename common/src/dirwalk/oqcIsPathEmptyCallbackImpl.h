// Implementation of oqcIsPathEmptyCallback.
#pragma once

#include "oq/cmn/oqcPathScan.h"

namespace oq {
namespace cmn {

// Treats directories and files alike: the first entry of either sort settles the answer.
class oqcIsPathEmptyCallbackImpl : public oqcPathScan::oqcCallback {
 public:
  void HandleDirectory(const oqString&, bool& stop) override { Found(stop); }
  void HandleFile(const oqString&, bool& stop) override { Found(stop); }
  bool IsEmpty() const { return m_empty; }

 private:
  // Setting stop asks the scan to end, as further entries cannot change the result.
  void Found(bool& stop) {
    m_empty = false;
    stop = true;
  }
  // Never returns to true, so each scan needs a new object.
  bool m_empty = true;
};

}  // namespace cmn
}  // namespace oq
