#include "oq/cmn/oqcProcUtil.h"

#include "oq/cmn/oqcStringList.h"
#include "oqcProcUtilImpl.h"

namespace oq {
namespace cmn {

oqcProcUtil::oqcProcUtil() : m_impl(new oqcProcUtilImpl) {}
oqcProcUtil::~oqcProcUtil() { oqfSafeDelete(m_impl); }

oqInt32 oqcProcUtil::QueryProcessIdTotal() { return m_impl->QueryProcessIdTotal(); }
oqInt32 oqcProcUtil::GetTotalCount() const { return m_impl->GetTotalCount(); }
bool oqcProcUtil::GetIdFromTotal(oqInt32 index, oqInt32& pid) const { return m_impl->GetIdFromTotal(index, pid); }
oqInt32 oqcProcUtil::QueryProcessIdFromName(const oqString& name) { return m_impl->QueryProcessIdFromName(name); }
oqInt32 oqcProcUtil::GetSelectedCount() const { return m_impl->GetSelectedCount(); }
bool oqcProcUtil::GetIdFromProcesses(oqInt32 index, oqInt32& pid) const {
  return m_impl->GetIdFromProcesses(index, pid);
}
oqString oqcProcUtil::GetProcessPath(oqInt32 pid) { return m_impl->GetProcessPath(pid); }
oqString oqcProcUtil::GetProcessName(oqInt32 pid) { return m_impl->GetProcessName(pid); }
oqInt32 oqcProcUtil::GetParentId(oqInt32 pid) { return m_impl->GetParentId(pid); }
bool oqcProcUtil::GetProcessArgments(oqInt32 pid, oqcStringList& list) {
  return m_impl->GetProcessArgments(pid, list);
}
oqInt32 oqcProcUtil::KillProcess(oqInt32 pid, oqInt32 signal) { return m_impl->KillProcess(pid, signal); }
bool oqcProcUtil::KillAllProcess(const oqString& name, oqInt32 signal) { return m_impl->KillAllProcess(name, signal); }
oqInt32 oqcProcUtil::RunWithAdminPrivilege(const oqString& command) {
  oqcStringList none;
  return m_impl->RunWithAdminPrivilege(command, none);
}
oqInt32 oqcProcUtil::RunWithAdminPrivilege(const oqString& command, const oqcStringList& arguments) {
  return m_impl->RunWithAdminPrivilege(command, arguments);
}

}  // namespace cmn
}  // namespace oq
