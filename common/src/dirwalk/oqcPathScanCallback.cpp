/*
 * Offers a ready-made scan callback whose two handlers pass straight to an implementation object
 * it owns. That object adds paths to the caller's list, which must outlive the callback.
 */
#include "oq/cmn/oqcPathScanCallback.h"

#include "oqcPathScanCallbackImpl.h"

namespace oq {
namespace cmn {

oqcPathScanCallback::oqcPathScanCallback(bool addDirectories, bool stopAtFirstFile, oqcStringList& list)
    : m_pImpl(new oqcPathScanCallbackImpl(addDirectories, stopAtFirstFile, list)) {}
oqcPathScanCallback::~oqcPathScanCallback() { oqfSafeDelete(m_pImpl); }
void oqcPathScanCallback::HandleDirectory(const oqString& path, bool& stop) { m_pImpl->HandleDirectory(path, stop); }
void oqcPathScanCallback::HandleFile(const oqString& path, bool& stop) { m_pImpl->HandleFile(path, stop); }

}  // namespace cmn
}  // namespace oq
