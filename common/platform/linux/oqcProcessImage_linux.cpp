// The running image on Linux: /proc/self/exe and the dynamic loader's dladdr.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <vector>

#include "platform/oqcProcessImage.h"

namespace oq {
namespace cmn {
namespace platform {
namespace {

class LinuxProcessImage : public oqcProcessImage {
 public:
  oqString GetExecutablePath() override {
    // readlink does not terminate and truncates silently: grow until the text fits.
    for (std::size_t size = PATH_MAX;; size *= 2) {
      std::vector<char> buffer(size);
      ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (length <= 0) return oqString();
      if (static_cast<std::size_t>(length) < buffer.size()) return oqString(buffer.data(), length);
      if (size > 1024 * 1024) return oqString();
    }
  }

  oqString GetImagePath(const void* address) override {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return oqString();
    return oqString(info.dli_fname);
  }
};

}  // namespace

oqcProcessImage* oqcProcessImage::Default() {
  static LinuxProcessImage instance;
  return &instance;
}

}  // namespace platform
}  // namespace cmn
}  // namespace oq
