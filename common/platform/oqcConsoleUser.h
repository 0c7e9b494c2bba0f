// Facility: the user sitting at the machine's console and that user's home folder.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oqcPlatformFacility.h"

namespace oq {
namespace cmn {
namespace platform {

class oqcConsoleUser {
 public:
  virtual ~oqcConsoleUser() = default;

  // Login name of the console user; false (name untouched) when nobody is at the console
  // or the system cannot tell.
  virtual bool GetUserName(oqString& name) = 0;
  // Home folder of the named account; false (home untouched) for an unknown account.
  virtual bool GetHomeFolder(const oqString& name, oqString& home) = 0;

  static oqcConsoleUser* Default();
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
