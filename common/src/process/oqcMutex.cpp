#include "oq/cmn/oqcMutex.h"

#include "oqcMutexImpl.h"

namespace oq {
namespace cmn {

oqcMutex::oqcMutex() : m_pImpl(new oqcMutexImpl) {}
oqcMutex::~oqcMutex() { oqfSafeDelete(m_pImpl); }
int oqcMutex::Lock() { return m_pImpl->Lock(); }
int oqcMutex::TryLock() { return m_pImpl->TryLock(); }
int oqcMutex::Unlock() { return m_pImpl->Unlock(); }

}  // namespace cmn
}  // namespace oq
