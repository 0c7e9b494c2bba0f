// Facility: the system's process table.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oqcPlatformFacility.h"

namespace oq {
namespace cmn {
namespace platform {

class oqcProcessTable {
 public:
  virtual ~oqcProcessTable() = default;

  // Ids of all processes, in the table's order; false when the table cannot be read.
  virtual bool ListProcesses(std::vector<oqInt32>& ids) = 0;
  // Full path of the process's executable; "" when it cannot be read.
  virtual oqString GetExecutablePath(oqInt32 pid) = 0;
  // Id of the parent process; -1 when it cannot be read.
  virtual oqInt32 GetParentId(oqInt32 pid) = 0;
  // The process's arguments, argv[0] first; false when they cannot be read.
  virtual bool GetArguments(oqInt32 pid, std::vector<oqString>& arguments) = 0;

  static oqcProcessTable* Default();
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
