// Helpers of the agent tests: the built, signed crypto module, signing copies of it, and a binding made
// from a copy in a temporary folder.
#pragma once

#include <string>

#include "support/TestSupport.h"

class oqcCryptoModule;

namespace agenttest {

// build/bin/libtvcf_osx_u.dylib, signed at build time with the development key.
std::string BuiltModulePath();
// Copies the built module into folder under the module's file name; returns the copy's path.
std::string CopyBuiltModule(const std::string& folder);
// Signs file in place with the PEM private key for team; true when the signing tool succeeded.
bool SignFile(const std::string& file, const std::string& privateKey, const std::string& team);
// The signing key the build uses.
std::string DevSigningKey();
// The build's policy-signing key (a PEM Ed25519 private key).
std::string DevPolicySigningKey();
// Writes file + ".sig": the raw Ed25519 signature over the file's bytes by the PEM private key, made by
// the openssl command (independently of the agent's code). True when openssl succeeded.
bool SignDocument(const std::string& file, const std::string& privateKey = DevPolicySigningKey());
// The seal key and IV of the build as hexadecimal text (for the openssl command line).
std::string SealKeyHex();
std::string SealIvHex();
// SHA-256 of a file by sha256sum.
std::string Sha256sum(const std::string& path);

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

}  // namespace agenttest
