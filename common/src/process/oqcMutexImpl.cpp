#include "oqcMutexImpl.h"

#include <cerrno>

#include "oq/cmn/oqcMutex.h"

namespace oq {
namespace cmn {

oqcMutexImpl::oqcMutexImpl() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  m_ready = pthread_mutex_init(&m_mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
}

oqcMutexImpl::~oqcMutexImpl() {
  if (m_ready) pthread_mutex_destroy(&m_mutex);
}

int oqcMutexImpl::Lock() { return m_ready && pthread_mutex_lock(&m_mutex) == 0 ? oqcMutex::kSuccess : oqcMutex::kFailure; }

int oqcMutexImpl::TryLock() {
  if (!m_ready) return oqcMutex::kFailure;
  const int rc = pthread_mutex_trylock(&m_mutex);
  if (rc == 0) return oqcMutex::kSuccess;
  return rc == EBUSY ? oqcMutex::kBusy : oqcMutex::kFailure;
}

int oqcMutexImpl::Unlock() { return m_ready && pthread_mutex_unlock(&m_mutex) == 0 ? oqcMutex::kSuccess : oqcMutex::kFailure; }

}  // namespace cmn
}  // namespace oq
