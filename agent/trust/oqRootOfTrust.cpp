/*
 * Reads, writes, signs and checks root documents: line-based texts naming a product, a version, an
 * expiry time and the keys and threshold of the root and policy roles. Trust starts at the
 * built-in root and moves one version at a time through oqfCheckNextRoot, which counts signatures
 * against both the old and the new root keys. Signatures cover the exact text, so each parsed or
 * formatted root carries it in its text field, and storing a root writes that field back. The
 * parsers fill local objects and assign them to the caller's only on success.
 */
#include "trust/oqRootOfTrust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/linux/oqEd25519.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqcUpdateState.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
namespace ed25519 = oq::cmn::platform::ed25519;

const char kRootFolder[] = "root/";
const char kRootSuffix[] = ".root";
const char kRootStateFileName[] = "tvgroot.oqc";
const char kRoleRoot[] = "root";

namespace {

const char kHeader[] = "tvg-root 1";
const char kSignatureHeader[] = "tvg-root-signature 1";
const char kDomain[] = "tvg-root/v1";
const char kNeverExpires[] = "9999-12-31T23:59:59Z";
const char kStoredHeader[] = "tvgroot 1";

// Lines of a text whose every line ends in "\n"; false for any other text.
bool SplitLines(const oqString& text, std::vector<oqString>& lines) {
  if (text.empty() || text.back() != '\n') return false;
  // The final "\n" checked above guarantees that find succeeds for every line. An empty line is
  // kept as an empty string, which the parsers then refuse.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// Exactly one space separates word and value; anything after it, further spaces included, belongs
// to the value, which may be empty. The callers therefore check the value's form themselves.
bool Field(const oqString& line, const char* word, oqString& value) {
  const oqString prefix = oqString(word) + " ";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  return true;
}

// The allowed characters exclude space and line break, so an id cannot spill into another field or
// line.
bool IsProductId(const oqString& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "role NAME K" then 1 to kMaxRoleKeys lines "key HEX" from lines[at]; at moves past them.
bool ReadRole(const std::vector<oqString>& lines, size_t& at, const oqString& name, oqsRootRole& role) {
  oqString rest;
  // For name "root" the line "role root 2" leaves rest as "root 2". Comparing the space as well
  // keeps a longer name with the same beginning from matching, and makes the substr below valid.
  if (at >= lines.size() || !Field(lines[at], "role", rest) || rest.compare(0, name.size() + 1, name + " ") != 0) {
    return false;
  }
  oqUInt64 threshold = 0;
  if (!oqfParseSerial(rest.substr(name.size() + 1), threshold)) return false;
  ++at;
  role = oqsRootRole();
  for (oqString hex; at < lines.size() && Field(lines[at], "key", hex); ++at) {
    oqString raw;
    if (!oqfFromHex(hex, 32, raw) || oqfPublicKeyPem(raw).empty()) return false;
    // A key listed twice would be counted twice by oqfCountRootSignatures, letting one signer fill
    // two places of the threshold.
    for (const oqString& key : role.keys) {
      if (key == raw) return false;
    }
    role.keys.push_back(raw);
  }
  // A threshold of 0 would accept a text without signatures, and one above the number of keys
  // could not be reached. Checking the range here also makes the narrowing to 32 bits below
  // lossless.
  if (role.keys.empty() || role.keys.size() > kMaxRoleKeys || threshold == 0 || threshold > role.keys.size()) {
    return false;
  }
  role.threshold = static_cast<oqUInt32>(threshold);
  return true;
}

oqString FormatRole(const char* name, const oqsRootRole& role) {
  oqString text = oqString("role ") + name + " " + std::to_string(role.threshold) + "\n";
  for (const oqString& key : role.keys) text += "key " + oqfToHex(key) + "\n";
  return text;
}

// These deleters let unique_ptr release the OpenSSL objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

// Writes the lines in the order oqfParseRoot expects but does not validate the fields. It also
// replaces root.text, so signatures made over an earlier text no longer apply if the text changes.
oqString oqfFormatRoot(oqsRoot& root) {
  oqString text = oqString(kHeader) + "\n";
  text += "product " + root.product + "\n";
  text += "version " + std::to_string(root.version) + "\n";
  text += "expires " + root.expires + "\n";
  text += FormatRole(kRoleRoot, root.root);
  text += FormatRole(kRolePolicy, root.policy);
  root.text = text;
  return text;
}

bool oqfParseRoot(const oqString& text, oqsRoot& root) {
  std::vector<oqString> lines;
  if (text.size() > kMaxRootFileSize || !SplitLines(text, lines)) return false;
  // Eight is the shortest possible root: header, product, version and expires, then two roles of
  // one "role" and at least one "key" line each. It also makes lines[1] to lines[3] valid below.
  if (lines.size() < 8 || lines[0] != kHeader) return false;
  oqsRoot read;
  oqString version;
  if (!Field(lines[1], "product", read.product) || !IsProductId(read.product) || !Field(lines[2], "version", version) ||
      !oqfParseSerial(version, read.version) || read.version == 0 || !Field(lines[3], "expires", read.expires) ||
      !oqfParseUtcTime(read.expires, read.expiresAt)) {
    return false;
  }
  size_t at = 4;
  // The roles have a fixed order, root before policy, and at must end on the last line, so
  // trailing lines are refused.
  if (!ReadRole(lines, at, kRoleRoot, read.root) || !ReadRole(lines, at, kRolePolicy, read.policy) ||
      at != lines.size()) {
    return false;
  }
  // The original bytes are kept rather than formatted anew: "version 07" parses as 7 but would be
  // written as "version 7", and the signatures would no longer match.
  read.text = text;
  root = read;
  return true;
}

// Needs root.text to be filled, by parsing or by oqfFormatRoot. An empty url gets no line at all,
// because oqfParseStoredRoot refuses a "url" line with an empty value.
oqString oqfFormatStoredRoot(const oqsRoot& root, const oqString& url) {
  oqString text = oqString(kStoredHeader) + "\n";
  if (!url.empty()) text += "url " + oqfEscapeLine(url) + "\n";
  return text + root.text;
}

bool oqfParseStoredRoot(const oqString& text, oqsRoot& root, oqString& url) {
  const oqString header = oqString(kStoredHeader) + "\n";
  if (text.compare(0, header.size(), header) != 0) return false;
  size_t at = header.size();
  oqString read;
  // The line is optional; without it, url is returned empty. What follows must be a complete root
  // document by itself.
  if (text.compare(at, 4, "url ") == 0) {
    const size_t end = text.find('\n', at);
    if (end == oqString::npos || !oqfUnescapeLine(text.substr(at + 4, end - at - 4), read) || read.empty()) {
      return false;
    }
    at = end + 1;
  }
  oqsRoot parsed;
  if (!oqfParseRoot(text.substr(at), parsed)) return false;
  root = parsed;
  url = read;
  return true;
}

// One key that cannot be turned into PEM fails the whole role, instead of leaving fewer keys under
// the same threshold.
bool oqfRoleTrustedKeys(const oqsRootRole& role, oqsTrustedKeys& keys) {
  std::vector<oqString> pems;
  for (const oqString& raw : role.keys) {
    pems.push_back(oqfPublicKeyPem(raw));
    if (pems.back().empty()) return false;
  }
  return oqfMakeTrustedKeys(pems, role.threshold, keys);
}

// Signer and verifier both build their input here, so any change invalidates existing signatures.
// The input is the 11 characters of kDomain, a zero byte and the 32-byte SHA-256 digest, 44 bytes
// in all; the prefix separates root signatures from signatures made for other purposes.
oqString oqfRootSigningInput(const oqString& rootText) {
  oqString digest;
  if (!oqfFromHex(oqfSha256Hex(rootText), 32, digest)) digest.clear();
  return oqString(kDomain, sizeof kDomain) + digest;  // the terminating zero byte included
}

oqString oqfFormatRootSignatures(const std::vector<oqsArchiveSignature>& signatures) {
  oqString text = oqString(kSignatureHeader) + "\n";
  for (const oqsArchiveSignature& signature : signatures) {
    text += "ed25519 " + oqfToHex(signature.keyId) + " " + oqfToHex(signature.signature) + "\n";
  }
  return text;
}

bool oqfParseRootSignatures(const oqString& text, std::vector<oqsArchiveSignature>& signatures) {
  std::vector<oqString> lines;
  if (text.size() > kMaxRootSignatureFileSize || !SplitLines(text, lines)) return false;
  if (lines.size() < 2 || lines.size() - 1 > kMaxArchiveSignatures || lines[0] != kSignatureHeader) return false;
  std::vector<oqsArchiveSignature> read;
  for (size_t i = 1; i < lines.size(); ++i) {
    oqString rest;
    oqsArchiveSignature signature;
    // The value has 193 characters: 64 hex digits for the 32-byte key id, a space, and 128 hex
    // digits for the 64-byte signature. Repeated key ids are let through here; the counting deals
    // with them.
    if (!Field(lines[i], "ed25519", rest) || rest.size() != 64 + 1 + 128 || rest[64] != ' ' ||
        !oqfFromHex(rest.substr(0, 64), 32, signature.keyId) ||
        !oqfFromHex(rest.substr(65), 64, signature.signature)) {
      return false;
    }
    read.push_back(signature);
  }
  signatures = read;
  return true;
}

// Returns how many of the role's keys signed rootText; the caller compares that with the
// threshold. Signatures by keys outside the role are ignored, and a role whose keys cannot be used
// counts as 0.
oqUInt32 oqfCountRootSignatures(const oqString& rootText, const std::vector<oqsArchiveSignature>& signatures,
                                const oqsRootRole& role) {
  oqsTrustedKeys keys;
  if (!oqfRoleTrustedKeys(role, keys)) return 0;
  const oqString input = oqfRootSigningInput(rootText);
  oqUInt32 count = 0;
  for (const oqsTrustedKeys::Key& key : keys.keys) {
    // Each key counts once, however often it appears among the signatures.
    for (const oqsArchiveSignature& signature : signatures) {
      // The key id only picks the candidates. When one fails to verify, the search goes on, so a
      // bad entry does not hide a valid one with the same id.
      if (signature.keyId == key.keyId &&
          ed25519::Verify(key.publicKeyPem, input.data(), input.size(), signature.signature)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool oqfAddRootSignature(const oqString& rootText, std::vector<oqsArchiveSignature>& signatures,
                         const oqString& privateKeyPem, oqString& error) {
  oqsArchiveSignature made;
  if (!ed25519::KeyId(privateKeyPem, true, made.keyId)) {
    error = "not an Ed25519 private key in PEM form";
    return false;
  }
  const oqString input = oqfRootSigningInput(rootText);
  if (!ed25519::Sign(privateKeyPem, input.data(), input.size(), made.signature, error)) return false;
  // Signing again with the same key replaces its entry, which works even when the list is full;
  // the limit applies to new keys only. The list is untouched on failure.
  for (oqsArchiveSignature& signature : signatures) {
    if (signature.keyId == made.keyId) {
      signature = made;
      return true;
    }
  }
  if (signatures.size() >= kMaxArchiveSignatures) {
    error = "too many signatures";
    return false;
  }
  signatures.push_back(made);
  return true;
}

// Decides whether text may succeed trusted; next is set only on success and reason only on
// failure. Both thresholds must be met, but one signature can serve both: if the old root needs 2
// of A, B, C and the new one 2 of C, D, E, signatures by A, C and D are enough.
bool oqfCheckNextRoot(const oqsRoot& trusted, const oqString& text, const oqString& signatureText, oqsRoot& next,
                      oqString& reason) {
  std::vector<oqsArchiveSignature> signatures;
  // The bytes are authenticated by the keys already trusted before a line of them is read.
  if (text.size() > kMaxRootFileSize || !oqfParseRootSignatures(signatureText, signatures) ||
      oqfCountRootSignatures(text, signatures, trusted.root) < trusted.root.threshold) {
    reason = "signature invalid";
    return false;
  }
  oqsRoot read;
  if (!oqfParseRoot(text, read)) {
    reason = "unreadable";
    return false;
  }
  if (read.product != trusted.product) {
    reason = "signed for another product";
    return false;
  }
  // Versions cannot be skipped or repeated: from version 3 only 4 is accepted, and 5 has to wait
  // until 4 is the trusted root. This way each change of keys is approved by the keys directly
  // before it.
  if (read.version != trusted.version + 1) {
    reason = "version " + std::to_string(read.version) + " instead of " + std::to_string(trusted.version + 1);
    return false;
  }
  // The new keys must be able to act, so that a root nobody can follow is never accepted.
  if (oqfCountRootSignatures(text, signatures, read.root) < read.root.threshold) {
    reason = "not signed by its own keys";
    return false;
  }
  next = read;
  return true;
}

bool oqfRawPublicKey(const oqString& pem, bool isPrivate, oqString& raw) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                                    : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  unsigned char bytes[32];
  // On input the size is the buffer's capacity, on return the number of bytes written, hence the
  // second comparison. The key type is checked first because other types can have raw keys too.
  size_t size = sizeof bytes;
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(key.get(), bytes, &size) != 1 || size != sizeof bytes) {
    return false;
  }
  raw.assign(reinterpret_cast<const char*>(bytes), size);
  return true;
}

oqString oqfPublicKeyPem(const oqString& raw) {
  if (raw.size() != 32) return oqString();
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1) return oqString();
  char* data = nullptr;
  // data points into memory owned by bio, so the bytes are copied into the returned string before
  // bio is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? oqString(data, static_cast<size_t>(size)) : oqString();
}

bool oqfDefaultRoot(const oqString& publicKeyPem, const oqString& product, oqsRoot& root) {
  oqString raw;
  if (!oqfRawPublicKey(publicKeyPem, false, raw)) return false;
  oqsRoot made;
  made.product = product;
  made.version = 1;
  made.expires = kNeverExpires;
  // The result can be ignored: kNeverExpires is a valid constant, the latest time the parser
  // accepts.
  oqfParseUtcTime(made.expires, made.expiresAt);
  made.root.keys = {raw};
  made.policy.keys = {raw};
  // Must come after all fields are set, as it derives made.text from them; without it the root
  // would be stored with no document.
  oqfFormatRoot(made);
  root = made;
  return true;
}

// Built on the first call and shared by reference afterwards; initialisation of a local static is
// thread-safe. An embedded document takes precedence, and the PEM key serves both roles only when
// there is none. An embedded document that is unreadable or for another product does not fall back
// to the PEM key.
const oqsRoot& oqfBuiltInRoot() {
  static const oqsRoot root = [] {
    oqsRoot built;
    const oqString embedded(reinterpret_cast<const char*>(tvg::settings::kRootDocument),
                            tvg::settings::kRootDocumentSize);
    const oqString pem(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                       tvg::settings::kPolicyTrustedKeyPemSize);
    const bool ok = embedded.empty() ? oqfDefaultRoot(pem, oqfBuiltInProductId(), built)
                                     : oqfParseRoot(embedded, built) && built.product == oqfBuiltInProductId();
    // The reset matters when parsing succeeded but the product differs, since built then already
    // holds that document's keys.
    if (!ok) built = oqsRoot();  // version 0: no keys, nothing is trusted
    return built;
  }();
  return root;
}
