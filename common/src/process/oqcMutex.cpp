#include "oq/cmn/oqcMutex.h"

#include <pthread.h>

#include <cerrno>

namespace oq {
namespace cmn {

class oqcMutexImpl {
 public:
  oqcMutexImpl() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    m_ready = pthread_mutex_init(&m_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
  }
  virtual ~oqcMutexImpl() {
    if (m_ready) pthread_mutex_destroy(&m_mutex);
  }

  int Lock() { return m_ready && pthread_mutex_lock(&m_mutex) == 0 ? oqcMutex::kSuccess : oqcMutex::kFailure; }
  int TryLock() {
    if (!m_ready) return oqcMutex::kFailure;
    const int rc = pthread_mutex_trylock(&m_mutex);
    if (rc == 0) return oqcMutex::kSuccess;
    return rc == EBUSY ? oqcMutex::kBusy : oqcMutex::kFailure;
  }
  int Unlock() { return m_ready && pthread_mutex_unlock(&m_mutex) == 0 ? oqcMutex::kSuccess : oqcMutex::kFailure; }

 private:
  pthread_mutex_t m_mutex;
  bool m_ready = false;
};

oqcMutex::oqcMutex() : m_impl(new oqcMutexImpl) {}
oqcMutex::~oqcMutex() { oqfSafeDelete(m_impl); }
int oqcMutex::Lock() { return m_impl->Lock(); }
int oqcMutex::TryLock() { return m_impl->TryLock(); }
int oqcMutex::Unlock() { return m_impl->Unlock(); }

}  // namespace cmn
}  // namespace oq
