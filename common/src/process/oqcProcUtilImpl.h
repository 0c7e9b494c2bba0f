#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;

class oqcProcUtilImpl {
 public:
  oqcProcUtilImpl() = default;
  virtual ~oqcProcUtilImpl() = default;

  oqInt32 QueryProcessIdTotal();
  oqInt32 GetTotalCount() const { return oqInt32(m_total.size()); }
  bool GetIdFromTotal(oqInt32 index, oqInt32& pid) const { return At(m_total, index, pid); }
  oqInt32 QueryProcessIdFromName(const oqString& name);
  oqInt32 GetSelectedCount() const { return oqInt32(m_selected.size()); }
  bool GetIdFromProcesses(oqInt32 index, oqInt32& pid) const { return At(m_selected, index, pid); }
  oqString GetProcessPath(oqInt32 pid);
  oqString GetProcessName(oqInt32 pid);
  oqInt32 GetParentId(oqInt32 pid);
  bool GetProcessArgments(oqInt32 pid, oqcStringList& list);
  oqInt32 KillProcess(oqInt32 pid, oqInt32 signal);
  bool KillAllProcess(const oqString& name, oqInt32 signal);
  oqInt32 RunWithAdminPrivilege(const oqString& command, const oqcStringList& arguments);

  // One single-quoted /bin/sh word; each ' inside becomes '\'' so the text cannot end its quoting.
  static oqString QuoteShellWord(const oqString& word);

 private:
  static bool At(const std::vector<oqInt32>& list, oqInt32 index, oqInt32& pid);

  std::vector<oqInt32> m_total;
  std::vector<oqInt32> m_selected;
};

}  // namespace cmn
}  // namespace oq
