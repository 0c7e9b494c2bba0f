/*
 * Appends reported paths to the caller's list, folders only on request, and can end the scan after
 * one file.
 */
#include "oqcPathScanCallbackImpl.h"

#include "oq/cmn/oqcStringList.h"

namespace oq {
namespace cmn {

void oqcPathScanCallbackImpl::HandleDirectory(const oqString& path, bool&) {
  if (m_addDirectories) m_list.Add(path);
}

void oqcPathScanCallbackImpl::HandleFile(const oqString& path, bool& stop) {
  m_list.Add(path);
  if (m_stopAtFirstFile) stop = true;
}

}  // namespace cmn
}  // namespace oq
