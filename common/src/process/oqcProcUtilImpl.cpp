#include "oqcProcUtilImpl.h"

#include <signal.h>

#include <vector>

#include "oq/cmn/oqcStringList.h"
#include "platform/oqcPrivilegeRunner.h"
#include "platform/oqcProcessTable.h"

namespace oq {
namespace cmn {

namespace {
platform::oqcProcessTable* Table() { return platform::oqcFacility<platform::oqcProcessTable>::Get(); }
}  // namespace

bool oqcProcUtilImpl::At(const std::vector<oqInt32>& list, oqInt32 index, oqInt32& pid) {
  if (index < 0 || size_t(index) >= list.size()) return false;
  pid = list[size_t(index)];
  return true;
}

oqInt32 oqcProcUtilImpl::QueryProcessIdTotal() {
  m_total.clear();
  if (!Table()->ListProcesses(m_total)) m_total.clear();
  return oqInt32(m_total.size());
}

oqInt32 oqcProcUtilImpl::QueryProcessIdFromName(const oqString& name) {
  m_selected.clear();
  if (name.empty()) return 0;
  QueryProcessIdTotal();
  for (oqInt32 pid : m_total) {
    if (GetProcessName(pid) == name) m_selected.push_back(pid);
  }
  return oqInt32(m_selected.size());
}

oqString oqcProcUtilImpl::GetProcessPath(oqInt32 pid) { return Table()->GetExecutablePath(pid); }

oqString oqcProcUtilImpl::GetProcessName(oqInt32 pid) {
  const oqString path = GetProcessPath(pid);
  const size_t slash = path.rfind('/');
  if (slash == oqString::npos) return oqString();
  return path.substr(slash + 1);
}

oqInt32 oqcProcUtilImpl::GetParentId(oqInt32 pid) { return Table()->GetParentId(pid); }

bool oqcProcUtilImpl::GetProcessArgments(oqInt32 pid, oqcStringList& list) {
  std::vector<oqString> arguments;
  if (!Table()->GetArguments(pid, arguments)) return false;
  for (const oqString& argument : arguments) list.Add(argument);
  return true;
}

oqInt32 oqcProcUtilImpl::KillProcess(oqInt32 pid, oqInt32 signal) {
  if (pid == 0) return -1;
  return kill(pid, signal) == 0 ? 0 : -1;
}

bool oqcProcUtilImpl::KillAllProcess(const oqString& name, oqInt32 signal) {
  if (name.empty()) return false;
  const oqInt32 count = QueryProcessIdFromName(name);
  for (oqInt32 i = 0; i < count; ++i) {
    oqInt32 pid = 0;
    GetIdFromProcesses(i, pid);
    if (pid == 0 || kill(pid, signal) != 0) return false;
  }
  return true;
}

oqString oqcProcUtilImpl::QuoteShellWord(const oqString& word) {
  oqString quoted;
  quoted.reserve(word.size() + 2);
  quoted += '\'';
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

oqInt32 oqcProcUtilImpl::RunWithAdminPrivilege(const oqString& command, const oqcStringList& arguments) {
  if (command.empty()) return -1;
  oqString commandLine = QuoteShellWord(command);
  for (oqInt32 i = 0; i < arguments.GetCount(); ++i) {
    commandLine += ' ';
    commandLine += QuoteShellWord(arguments.GetString(i));
  }
  return platform::oqcFacility<platform::oqcPrivilegeRunner>::Get()->Run(commandLine);
}

}  // namespace cmn
}  // namespace oq
