#include "BoundModule.h"

#include <string>

#include "module/oqcCryptoModule.h"
#include "support/TestSupport.h"

namespace tvgtest {

oqcCryptoModule* BoundModule() {
  // The copy stays for the whole process: the loaded library remains mapped from it.
  static tvgtest::TempDir* folder = new tvgtest::TempDir();
  static const std::string copy = [] {
    const std::string path = (*folder) / "libtvcf_osx_u.dylib";
    tvgtest::WriteFile(path, tvgtest::ReadFile(tvgtest::BinDir() + "/libtvcf_osx_u.dylib"));
    return path;
  }();
  return oqfGetCryptoModule(copy);
}

}  // namespace tvgtest
