// The library's one lock: a recursive mutex (the holder may lock again and must unlock as often).
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcMutexImpl;

class oqcMutex {
 public:
  // Results of Lock, TryLock and Unlock.
  static constexpr int kSuccess = 0;
  static constexpr int kFailure = 1;
  static constexpr int kBusy = 3;  // TryLock only: another thread holds the mutex

  oqcMutex();
  virtual ~oqcMutex();
  oqcMutex(const oqcMutex&) = delete;
  oqcMutex& operator=(const oqcMutex&) = delete;

  int Lock();
  int TryLock();
  int Unlock();

 private:
  oqcMutexImpl* m_pImpl;
};

// Locks a mutex for the lifetime of a scope.
class oqcMutexLocker {
 public:
  explicit oqcMutexLocker(oqcMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~oqcMutexLocker() { m_mutex.Unlock(); }
  oqcMutexLocker(const oqcMutexLocker&) = delete;
  oqcMutexLocker& operator=(const oqcMutexLocker&) = delete;

 private:
  oqcMutex& m_mutex;
};

}  // namespace cmn
}  // namespace oq
