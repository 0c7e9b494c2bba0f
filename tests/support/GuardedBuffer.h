// Bytes placed at the very end of a readable page, followed by an inaccessible page: a read past
// their end faults at once, also in code built without a sanitizer (a system library).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tvgtest {

class GuardedBuffer {
 public:
  // The bytes, then a NUL when nulTerminated (the NUL is then the page's last byte). Bytes larger than
  // one page are cut to fit.
  GuardedBuffer(const void* bytes, std::size_t size, bool nulTerminated) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t room = page - (nulTerminated ? 1 : 0);
    if (size > room) size = room;
    void* base = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED || mprotect(static_cast<char*>(base) + page, page, PROT_NONE) != 0) std::abort();
    base_ = base;
    page_ = page;
    size_ = size;
    data_ = static_cast<char*>(base) + room - size;
    if (size != 0) std::memcpy(data_, bytes, size);
    if (nulTerminated) data_[size] = '\0';
  }
  ~GuardedBuffer() { munmap(base_, 2 * page_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* base_ = nullptr;
  std::size_t page_ = 0;
  std::size_t size_ = 0;
  char* data_ = nullptr;
};

}  // namespace tvgtest
