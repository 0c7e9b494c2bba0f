// Detached Ed25519 signatures on policy and redirection documents. A sealed document "name" travels in
// its archive beside "name.sig": the 64-byte raw signature over the sealed bytes exactly as stored.
#pragma once

#include "oq/cmn/oqTypes.h"

// Suffix of a document's signature entry, and the signature's size in bytes.
extern const char kDocumentSignatureSuffix[];
constexpr oq::cmn::oqUInt32 kDocumentSignatureSize = 64;

// Whether signature is a valid Ed25519 signature over data by the key in publicKeyPem (a PEM
// public key). False for anything else: another key type, a signature of another size, no key.
bool oqfVerifyDocumentSignature(const oq::cmn::oqString& data, const oq::cmn::oqString& signature,
                                const oq::cmn::oqString& publicKeyPem);

// The same against the policy-signing public key built into this program.
bool oqfVerifyTrustedDocumentSignature(const oq::cmn::oqString& data, const oq::cmn::oqString& signature);

// Signs data with the Ed25519 key in privateKeyPem (a PEM private key). On failure false with a
// reason in error; signature is then left as it was.
bool oqfSignDocument(const oq::cmn::oqString& data, const oq::cmn::oqString& privateKeyPem,
                     oq::cmn::oqString& signature, oq::cmn::oqString& error);
