// Facility: running a shell command line with administrator privileges.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oqcPlatformFacility.h"

namespace oq {
namespace cmn {
namespace platform {

class oqcPrivilegeRunner {
 public:
  virtual ~oqcPrivilegeRunner() = default;

  // Runs commandLine (one /bin/sh command line, already quoted) as administrator after the
  // system has authorised it. Returns 0 on success, else a non-zero error number.
  virtual oqInt32 Run(const oqString& commandLine) = 0;

  static oqcPrivilegeRunner* Default();
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
