// Code signatures on Linux: an Ed25519 signature block appended to the library file (oqcSignatureBlock.h).
#include "platform/oqcCodeSignature.h"
#include "platform/linux/oqcSignatureBlock.h"

namespace oq {
namespace cmn {
namespace platform {
namespace {

class LinuxCodeSignature : public oqcCodeSignature {
 public:
  bool CheckSignature(const oqString& path, const oqString& trustedKey, oqString& requirements) override {
    if (path.empty() || trustedKey.empty()) return false;
    std::string file;
    if (!sigblock::ReadFile(path, file)) return false;
    return sigblock::VerifyInPlace(file, trustedKey, requirements);
  }
};

}  // namespace

oqcCodeSignature* oqcCodeSignature::Default() {
  static LinuxCodeSignature instance;
  return &instance;
}

}  // namespace platform
}  // namespace cmn
}  // namespace oq
