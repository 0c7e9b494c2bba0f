// Facility: where the running program and the library's code come from.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oqcPlatformFacility.h"

namespace oq {
namespace cmn {
namespace platform {

class oqcProcessImage {
 public:
  virtual ~oqcProcessImage() = default;

  // Full path of the running executable; "" when the system cannot tell.
  virtual oqString GetExecutablePath() = 0;
  // File name of the loaded image (program or shared library) that holds `address`,
  // as the dynamic loader reports it (not resolved); "" when no image holds it.
  virtual oqString GetImagePath(const void* address) = 0;

  static oqcProcessImage* Default();
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
