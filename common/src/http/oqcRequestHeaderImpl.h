#pragma once

#include "oq/cmn/oqcRequestHeader.h"
#include "oq/cmn/oqcStringList.h"

namespace oq {
namespace cmn {

// The fields as entries "name:value".
class oqcRequestHeaderImpl {
 public:
  oqcRequestHeaderImpl() { list.SetNameValueSeparator(":"); }
  oqcStringList list;
};

}  // namespace cmn
}  // namespace oq
