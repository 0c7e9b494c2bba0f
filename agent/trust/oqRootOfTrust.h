// The root of trust: a signed, versioned root document that names the Ed25519 keys of each role and how
// many of them must sign (the threshold). Role "root" signs the next root; role "policy" signs policy
// and redirection documents. A new root is trusted only when a threshold of the previous root's root
// keys and a threshold of its own root keys signed its exact bytes; versions only ever rise, so a key
// a later root leaves out is revoked for good.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "trust/oqSignedArchive.h"

// Bounds of a root document and of its detached signature file, and of one walk along the chain.
constexpr oq::cmn::oqUInt32 kMaxRootFileSize = 65536;
constexpr oq::cmn::oqUInt32 kMaxRootSignatureFileSize = 16384;
constexpr oq::cmn::oqUInt32 kMaxRootWalk = 64;
constexpr size_t kMaxRoleKeys = 32;

// Where root N lies below a base URL or folder: "root/N.root", and its signatures in "root/N.root.sig".
extern const char kRootFolder[];
extern const char kRootSuffix[];
// File name of the highest accepted root in the agent's folder (sealed).
extern const char kRootStateFileName[];
// The role names a root knows.
extern const char kRoleRoot[];

// One role: its raw 32-byte Ed25519 public keys (distinct) and how many of them must sign.
struct oqsRootRole {
  std::vector<oq::cmn::oqString> keys;
  oq::cmn::oqUInt32 threshold = 1;
};

struct oqsRoot {
  oq::cmn::oqString product;
  oq::cmn::oqUInt64 version = 0;
  oq::cmn::oqString expires;         // as written, YYYY-MM-DDThh:mm:ssZ
  oq::cmn::oqInt64 expiresAt = 0;    // seconds since 1970
  oqsRootRole root;                  // signs the next root
  oqsRootRole policy;                // signs policy and redirection documents
  oq::cmn::oqString text;            // the exact bytes read or written
};

// The text form (docs/formats.md), and its strict reader: false for anything that is not exactly that
// form within kMaxRootFileSize bytes (a threshold of 0 or above the number of keys, a key twice in a
// role, no keys, more than kMaxRoleKeys). Format sets root.text.
oq::cmn::oqString oqfFormatRoot(oqsRoot& root);
bool oqfParseRoot(const oq::cmn::oqString& text, oqsRoot& root);

// The plaintext of the stored root file: "tvgroot 1", then "url <update URL>" ('%', CR and LF escaped as
// in the state file) when one is known, then the root's exact text. The reader is strict.
oq::cmn::oqString oqfFormatStoredRoot(const oqsRoot& root, const oq::cmn::oqString& url);
bool oqfParseStoredRoot(const oq::cmn::oqString& text, oqsRoot& root, oq::cmn::oqString& url);

// A role's keys as the signature verifier takes them; false when a key is not a valid Ed25519 key.
bool oqfRoleTrustedKeys(const oqsRootRole& role, oqsTrustedKeys& keys);

// The bytes a root signature covers: "tvg-root/v1", a zero byte, and the 32-byte SHA-256 of the root's
// exact bytes.
oq::cmn::oqString oqfRootSigningInput(const oq::cmn::oqString& rootText);

// The detached signature file of a root: "tvg-root-signature 1" then 1 to kMaxArchiveSignatures lines
// "ed25519 <key id> <signature>". Strict reader as for document signature files.
oq::cmn::oqString oqfFormatRootSignatures(const std::vector<oqsArchiveSignature>& signatures);
bool oqfParseRootSignatures(const oq::cmn::oqString& text, std::vector<oqsArchiveSignature>& signatures);

// How many distinct keys of role made a valid signature over rootText.
oq::cmn::oqUInt32 oqfCountRootSignatures(const oq::cmn::oqString& rootText,
                                         const std::vector<oqsArchiveSignature>& signatures,
                                         const oqsRootRole& role);

// Adds (or replaces) the signature of the PEM private key over rootText. False with error.
bool oqfAddRootSignature(const oq::cmn::oqString& rootText, std::vector<oqsArchiveSignature>& signatures,
                         const oq::cmn::oqString& privateKeyPem, oq::cmn::oqString& error);

// Judges root trusted.version + 1: its signatures are checked over the exact bytes against the trusted
// root's root keys before the text is read at all, then against its own root keys. On success next
// holds it; otherwise false with reason: "signature invalid" (file unreadable or below the trusted
// root's threshold), "unreadable", "signed for another product", "version N instead of M", "not signed
// by its own keys".
bool oqfCheckNextRoot(const oqsRoot& trusted, const oq::cmn::oqString& text, const oq::cmn::oqString& signatureText,
                      oqsRoot& next, oq::cmn::oqString& reason);

// The raw public key of a PEM Ed25519 key (public, or private when isPrivate), and the PEM public key of
// a raw one. False or "" for anything else.
bool oqfRawPublicKey(const oq::cmn::oqString& pem, bool isPrivate, oq::cmn::oqString& raw);
oq::cmn::oqString oqfPublicKeyPem(const oq::cmn::oqString& raw);

// The root a build generates from one key when it is given none: version 1, never expiring
// (9999-12-31T23:59:59Z), that key alone for both roles, thresholds 1.
bool oqfDefaultRoot(const oq::cmn::oqString& publicKeyPem, const oq::cmn::oqString& product, oqsRoot& root);
// The first root built into this program (TVG_ROOT_FILE, else the default root of the policy key).
// Version 0 when it cannot be read: then nothing is trusted.
const oqsRoot& oqfBuiltInRoot();
