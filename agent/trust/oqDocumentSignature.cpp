/*
 * Passes document bytes, signature and PEM key to the Ed25519 wrapper, with no parsing or hashing
 * of its own; the trusted variant only supplies the built-in key. The assertion stops the build if
 * the header's signature size and the wrapper's ever differ.
 */
#include "trust/oqDocumentSignature.h"

#include "platform/linux/oqEd25519.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqString;
namespace ed25519 = oq::cmn::platform::ed25519;

const char kDocumentSignatureSuffix[] = ".sig";

static_assert(kDocumentSignatureSize == ed25519::kSignatureSize, "a document signature is one Ed25519 signature");

bool oqfVerifyDocumentSignature(const oqString& data, const oqString& signature, const oqString& publicKeyPem) {
  return ed25519::Verify(publicKeyPem, data.data(), data.size(), signature);
}

bool oqfVerifyTrustedDocumentSignature(const oqString& data, const oqString& signature) {
  // Built once, on the first call; the explicit size means the key array needs no terminating
  // zero.
  static const oqString trusted(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                                tvg::settings::kPolicyTrustedKeyPemSize);
  return oqfVerifyDocumentSignature(data, signature, trusted);
}

bool oqfSignDocument(const oqString& data, const oqString& privateKeyPem, oqString& signature, oqString& error) {
  return ed25519::Sign(privateKeyPem, data.data(), data.size(), signature, error);
}
