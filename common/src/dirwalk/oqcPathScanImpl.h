// Implementation of oqcPathScan.
#pragma once

#include "oq/cmn/oqcPathScan.h"

namespace oq {
namespace cmn {

class oqcPathScanImpl {
 public:
  void Scan(const oqString& path, const oqString& filter, oqcPathScan::oqcCallback& callback, bool recursive);
};

}  // namespace cmn
}  // namespace oq
