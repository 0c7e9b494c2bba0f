#pragma once

#include "oq/cmn/oqcResponseHeader.h"
#include "oq/cmn/oqcStringList.h"

namespace oq {
namespace cmn {

// The fields as entries "name:value".
class oqcResponseHeaderImpl {
 public:
  oqcResponseHeaderImpl() { list.SetNameValueSeparator(":"); }
  oqcStringList list;
};

}  // namespace cmn
}  // namespace oq
