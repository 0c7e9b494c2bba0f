// Implementation of oqcMutex: a recursive pthread mutex. A mutex that could not be initialised
// fails every operation.
#pragma once

#include <pthread.h>

namespace oq {
namespace cmn {

class oqcMutexImpl {
 public:
  oqcMutexImpl();
  virtual ~oqcMutexImpl();

  int Lock();
  int TryLock();
  int Unlock();

 private:
  pthread_mutex_t m_mutex;
  bool m_ready = false;
};

}  // namespace cmn
}  // namespace oq
