// The running processes: listing, lookup by executable name, path, name, parent, arguments,
// signals, and running a command line with administrator privileges.
// Failures are results (false, -1, 0 or ""). One object serves one thread.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcProcUtilImpl;
class oqcStringList;

class oqcProcUtil {
 public:
  oqcProcUtil();
  virtual ~oqcProcUtil();
  oqcProcUtil(const oqcProcUtil&) = delete;
  oqcProcUtil& operator=(const oqcProcUtil&) = delete;

  // Fills the list of all processes; returns its length.
  oqInt32 QueryProcessIdTotal();
  oqInt32 GetTotalCount() const;
  bool GetIdFromTotal(oqInt32 index, oqInt32& pid) const;

  // Fills the selected list with the processes whose executable file name equals name (case-sensitive);
  // an empty name gives 0. Returns the list's length.
  oqInt32 QueryProcessIdFromName(const oqString& name);
  oqInt32 GetSelectedCount() const;
  bool GetIdFromProcesses(oqInt32 index, oqInt32& pid) const;

  oqString GetProcessPath(oqInt32 pid);  // "" when it cannot be read
  oqString GetProcessName(oqInt32 pid);  // the path's last component; ""
  oqInt32 GetParentId(oqInt32 pid);      // -1 when it cannot be read
  // Appends the process's arguments, argv[0] first, to list.
  bool GetProcessArgments(oqInt32 pid, oqcStringList& list);

  oqInt32 KillProcess(oqInt32 pid, oqInt32 signal);  // 0, or -1 (also for pid 0)
  // Signals every process of that executable name; true when there is none. Stops at the first failure.
  bool KillAllProcess(const oqString& name, oqInt32 signal);

  // Runs command (one word) with the arguments (one word each) as administrator: 0 on success, else the
  // system's error number; -1 for an empty command. Every word is quoted so no argument can end its quoting.
  oqInt32 RunWithAdminPrivilege(const oqString& command);
  oqInt32 RunWithAdminPrivilege(const oqString& command, const oqcStringList& arguments);

 private:
  oqcProcUtilImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
