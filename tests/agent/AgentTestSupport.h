// Helpers of the agent tests: the built, signed crypto module, signing copies of it, and a binding made
// from a copy in a temporary folder.
#pragma once

#include <string>

#include "support/BuildSettings.h"
#include "support/TestSupport.h"

class oqcCryptoModule;

namespace tvgtest {

// build/bin/libtvcf_osx_u.dylib, signed at build time with the development key.
std::string BuiltModulePath();
// Copies the built module into folder under the module's file name; returns the copy's path.
std::string CopyBuiltModule(const std::string& folder);
// Signs file in place with the PEM private key for team; true when the signing tool succeeded.
bool SignFile(const std::string& file, const std::string& privateKey, const std::string& team);
// The signing key the build uses.
std::string DevSigningKey();
// Writes file + ".sig": the raw Ed25519 signature over the file's bytes by the PEM private key (default:
// the build's policy-signing key), made by the openssl command. True when openssl succeeded.
bool SignDocument(const std::string& file, const std::string& privateKey = PolicySigningKey());

// A process-wide binding made from a copy of the built module in a folder of its own; any binding
// present before is released first, and the binding is released on destruction.
class ScopedBinding {
 public:
  ScopedBinding();
  ~ScopedBinding();
  ScopedBinding(const ScopedBinding&) = delete;
  ScopedBinding& operator=(const ScopedBinding&) = delete;

  oqcCryptoModule* module() const { return module_; }
  const std::string& folder() const { return dir_.path(); }

 private:
  tvgtest::TempDir dir_;
  oqcCryptoModule* module_;
};

}  // namespace tvgtest
