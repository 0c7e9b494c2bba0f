// The build's secrets as the tests use them, and sealing under them with the OpenSSL reference.
// Header-only: it reads the generated settings header, which only the suites that link the build's
// settings can see.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/OpenSslReference.h"
#include "support/ProductFixture.h"
#include "support/TestSupport.h"
#include "tvg/tvgSettings.h"

namespace tvgtest {

// The archive password as text.
inline std::string ArchivePassword() {
  return std::string(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                     tvg::settings::kArchivePasswordSize);
}

// The sealing key (32 bytes) and initial value (16 bytes).
inline std::string SealKey() {
  return std::string(reinterpret_cast<const char*>(tvg::settings::kSealKey), sizeof(tvg::settings::kSealKey));
}
inline std::string SealIv() {
  return std::string(reinterpret_cast<const char*>(tvg::settings::kSealIv), sizeof(tvg::settings::kSealIv));
}

// Sealing and unsealing under the build's key and initial value, by OpenSSL.
inline std::string Seal(const std::string& plain) { return SealWith(SealKey(), SealIv(), plain); }
inline bool Unseal(const std::string& sealed, std::string& plain) {
  return UnsealWith(SealKey(), SealIv(), sealed, plain);
}

// A 7z archive of the items under the build's archive password.
inline std::string Make7z(const std::vector<std::pair<std::string, std::string>>& items) {
  return Make7z(items, ArchivePassword());
}

// The build's policy-signing key (PEM Ed25519 private key; the development key unless configured).
inline std::string PolicySigningKey() { return TVG_TEST_POLICY_SIGNING_KEY; }

// The keys products are made with in this build.
inline ProductKeys BuildKeys() {
  return ProductKeys{SealKey(), SealIv(), ArchivePassword(), PolicySigningKey(), tvg::settings::kProductId};
}

// A document signed as a publisher of this build serves it (SignDocument with the build's keys).
inline SignedArchive SignDocument(const std::string& name, const std::string& xml, const std::string& role,
                                  const std::string& place, const std::string& product = "") {
  return SignDocument(name, xml, role, place, BuildKeys(), product);
}

// A sealed document's archive under the build's password, signed with the build's policy key.
inline std::string SignedDocumentArchive(const std::string& name, const std::string& sealed) {
  return SignedDocumentArchive(name, sealed, BuildKeys());
}
inline std::string Sign(const std::string& bytes, const std::string& keyPath = PolicySigningKey()) {
  return OpenSslEd25519Sign(keyPath, bytes);
}

}  // namespace tvgtest
