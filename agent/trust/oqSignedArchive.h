// Detached signatures of policy and redirection archives. Beside every such archive NAME.7z lies
// NAME.7z.sig: a short text that states what the archive is (product, role, place, size, SHA-256)
// and carries one or more Ed25519 signatures over that statement. The agent reads and checks it before
// a byte of the archive reaches the codec, so nothing unauthenticated is ever parsed, and a genuine
// document cannot be moved to another product, role or place.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

// Suffix of the detached signature file beside an archive, and its bounds.
extern const char kArchiveSignatureSuffix[];
constexpr oq::cmn::oqUInt32 kMaxSignatureFileSize = 16384;
constexpr size_t kMaxArchiveSignatures = 32;

// Roles a signed archive can play.
extern const char kRolePolicy[];
extern const char kRoleRedirection[];

// What a signature vouches for.
struct oqsArchiveStatement {
  oq::cmn::oqString product;  // the product identity (TVG_PRODUCT_ID)
  oq::cmn::oqString role;     // kRolePolicy or kRoleRedirection
  oq::cmn::oqString place;    // the policy archive's path below the agent's folder, or a redirection's
                              // source exactly as the policy writes it
  oq::cmn::oqUInt64 size = 0;  // of the archive, in bytes
  oq::cmn::oqString sha256;    // of the archive: 64 lowercase hex digits

  bool operator==(const oqsArchiveStatement& o) const {
    return product == o.product && role == o.role && place == o.place && size == o.size && sha256 == o.sha256;
  }
};

// One signature: the signer's key identity (SHA-256 of its raw public key, 32 bytes) and the 64-byte
// Ed25519 signature over oqfArchiveSigningInput.
struct oqsArchiveSignature {
  oq::cmn::oqString keyId;
  oq::cmn::oqString signature;
};

struct oqsSignatureFile {
  oqsArchiveStatement statement;
  std::vector<oqsArchiveSignature> signatures;
};

// A set of keys and how many of them must sign (k of n).
struct oqsTrustedKeys {
  struct Key {
    oq::cmn::oqString keyId;         // SHA-256 of the raw public key
    oq::cmn::oqString publicKeyPem;  // PEM Ed25519 public key
  };
  std::vector<Key> keys;
  oq::cmn::oqUInt32 threshold = 1;
};

// The bytes a signature covers: "tvg-signed-archive/v1" and a zero byte, then product, role and place
// each as a 4-byte big-endian length and its bytes, the size as 8 bytes big-endian, and the 32-byte
// SHA-256. Domain separated from every other use of the key.
oq::cmn::oqString oqfArchiveSigningInput(const oqsArchiveStatement& statement);

// The text form (docs/formats.md), and its strict reader: false for anything that is not exactly that
// form, at most kMaxSignatureFileSize bytes and kMaxArchiveSignatures signatures.
oq::cmn::oqString oqfFormatSignatureFile(const oqsSignatureFile& file);
bool oqfParseSignatureFile(const oq::cmn::oqString& text, oqsSignatureFile& file);

// The keys from PEM public keys; false when one is no Ed25519 key.
bool oqfMakeTrustedKeys(const std::vector<oq::cmn::oqString>& publicKeysPem, oq::cmn::oqUInt32 threshold,
                        oqsTrustedKeys& keys);
// The keys built into this program: today the one policy key, threshold 1.
const oqsTrustedKeys& oqfBuiltInTrustedKeys();
// The product identity built into this program.
oq::cmn::oqString oqfBuiltInProductId();

// How many distinct keys of keys made a valid signature in file over its statement.
oq::cmn::oqUInt32 oqfCountTrustedSignatures(const oqsSignatureFile& file, const oqsTrustedKeys& keys);
// Whether at least keys.threshold (never fewer than one) of them did.
bool oqfIsTrustedSignatureFile(const oqsSignatureFile& file, const oqsTrustedKeys& keys);

// The checks an archive's detached signature file must pass before the archive is looked at: it reads,
// carries at least one signature, the trusted keys signed it (threshold), and it names this product, the
// given role and place. On success file holds it; otherwise false with reason: "signature missing",
// "signature invalid", "signed for another product", "signed for another role", "signed for another
// place".
bool oqfCheckSignatureFile(const oq::cmn::oqString& text, const oqsTrustedKeys& keys, const oq::cmn::oqString& product,
                           const oq::cmn::oqString& role, const oq::cmn::oqString& place, oqsSignatureFile& file,
                           oq::cmn::oqString& reason);

// Adds the signature of the PEM private key over file's statement (replacing an earlier one by the same
// key). False with error.
bool oqfAddArchiveSignature(oqsSignatureFile& file, const oq::cmn::oqString& privateKeyPem, oq::cmn::oqString& error);

// Bytes as lowercase hex, and back: exactly 2 * size lowercase hex digits, else false.
oq::cmn::oqString oqfToHex(const oq::cmn::oqString& bytes);
bool oqfFromHex(const oq::cmn::oqString& text, size_t size, oq::cmn::oqString& bytes);

// The SHA-256 of bytes in lowercase hex.
oq::cmn::oqString oqfSha256Hex(const oq::cmn::oqString& bytes);
