// Facility: the code signature of a library file.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oqcPlatformFacility.h"

namespace oq {
namespace cmn {
namespace platform {

class oqcCodeSignature {
 public:
  virtual ~oqcCodeSignature() = default;

  // Checks that the file at path carries a valid signature made by the holder of trustedKey (a PEM public
  // key) and that nothing it covers has changed since; on success gives the signed requirement text.
  // False for an unsigned or damaged file, a signature by another key, or content changed after signing.
  virtual bool CheckSignature(const oqString& path, const oqString& trustedKey, oqString& requirements) = 0;

  static oqcCodeSignature* Default();
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
