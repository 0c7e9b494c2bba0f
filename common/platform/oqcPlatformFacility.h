// The seam between the library and the operating system.
//
// Every system facility the library needs beyond plain POSIX is one small abstract
// interface in this folder. Its Default() instance is the implementation for the
// platform the build targets (platform/linux/*_linux.cpp); nothing outside those files
// knows which platform it runs on. A test can install another instance for a facility
// that cannot exist on the machine it runs on.
#pragma once

#include <atomic>

namespace oq {
namespace cmn {
namespace platform {

// The instance of facility T the library uses: the installed one, else T::Default().
// T provides `static T* Default()`, an instance that lives for the whole process.
template <class T>
class oqcFacility {
 public:
  static T* Get() {
    T* installed = installed_.load(std::memory_order_acquire);
    return installed != nullptr ? installed : T::Default();
  }
  // Makes `instance` (not owned; null restores the default) the one Get() returns.
  // Returns the instance installed before.
  static T* Install(T* instance) { return installed_.exchange(instance, std::memory_order_acq_rel); }

 private:
  static inline std::atomic<T*> installed_{nullptr};
};

// Installs an instance for the lifetime of a scope, then restores the previous one.
template <class T>
class oqcScopedFacility {
 public:
  explicit oqcScopedFacility(T* instance) : previous_(oqcFacility<T>::Install(instance)) {}
  ~oqcScopedFacility() { oqcFacility<T>::Install(previous_); }
  oqcScopedFacility(const oqcScopedFacility&) = delete;
  oqcScopedFacility& operator=(const oqcScopedFacility&) = delete;

 private:
  T* previous_;
};

}  // namespace platform
}  // namespace cmn
}  // namespace oq
