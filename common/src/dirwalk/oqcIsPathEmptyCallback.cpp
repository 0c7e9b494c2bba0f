/*
 * Passes the directories and files reported by a path scan to an implementation object it owns,
 * which stops the scan at the first one and remembers that the path was not empty.
 */
#include "oq/cmn/oqcIsPathEmptyCallback.h"

#include "oqcIsPathEmptyCallbackImpl.h"

namespace oq {
namespace cmn {

oqcIsPathEmptyCallback::oqcIsPathEmptyCallback() : m_pImpl(new oqcIsPathEmptyCallbackImpl()) {}
oqcIsPathEmptyCallback::~oqcIsPathEmptyCallback() { oqfSafeDelete(m_pImpl); }
void oqcIsPathEmptyCallback::HandleDirectory(const oqString& path, bool& stop) { m_pImpl->HandleDirectory(path, stop); }
void oqcIsPathEmptyCallback::HandleFile(const oqString& path, bool& stop) { m_pImpl->HandleFile(path, stop); }
bool oqcIsPathEmptyCallback::IsEmpty() const { return m_pImpl->IsEmpty(); }

}  // namespace cmn
}  // namespace oq
