#include "oq/cmn/oqcProcUtil.h"

#include "oq/cmn/oqcStringList.h"
#include "oqcProcUtilImpl.h"

namespace oq {
namespace cmn {

oqcProcUtil::oqcProcUtil() : m_pImpl(new oqcProcUtilImpl) {}
oqcProcUtil::~oqcProcUtil() { oqfSafeDelete(m_pImpl); }

oqInt32 oqcProcUtil::QueryProcessIdTotal() { return m_pImpl->QueryProcessIdTotal(); }
oqInt32 oqcProcUtil::GetTotalCount() const { return m_pImpl->GetTotalCount(); }
bool oqcProcUtil::GetIdFromTotal(oqInt32 index, oqInt32& pid) const { return m_pImpl->GetIdFromTotal(index, pid); }
oqInt32 oqcProcUtil::QueryProcessIdFromName(const oqString& name) { return m_pImpl->QueryProcessIdFromName(name); }
oqInt32 oqcProcUtil::GetSelectedCount() const { return m_pImpl->GetSelectedCount(); }
bool oqcProcUtil::GetIdFromProcesses(oqInt32 index, oqInt32& pid) const {
  return m_pImpl->GetIdFromProcesses(index, pid);
}
oqString oqcProcUtil::GetProcessPath(oqInt32 pid) { return m_pImpl->GetProcessPath(pid); }
oqString oqcProcUtil::GetProcessName(oqInt32 pid) { return m_pImpl->GetProcessName(pid); }
oqInt32 oqcProcUtil::GetParentId(oqInt32 pid) { return m_pImpl->GetParentId(pid); }
bool oqcProcUtil::GetProcessArgments(oqInt32 pid, oqcStringList& list) {
  return m_pImpl->GetProcessArgments(pid, list);
}
oqInt32 oqcProcUtil::KillProcess(oqInt32 pid, oqInt32 signal) { return m_pImpl->KillProcess(pid, signal); }
bool oqcProcUtil::KillAllProcess(const oqString& name, oqInt32 signal) { return m_pImpl->KillAllProcess(name, signal); }
oqInt32 oqcProcUtil::RunWithAdminPrivilege(const oqString& command) {
  oqcStringList none;
  return m_pImpl->RunWithAdminPrivilege(command, none);
}
oqInt32 oqcProcUtil::RunWithAdminPrivilege(const oqString& command, const oqcStringList& arguments) {
  return m_pImpl->RunWithAdminPrivilege(command, arguments);
}

}  // namespace cmn
}  // namespace oq
