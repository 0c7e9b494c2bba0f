/*
 * Turns an archive statement into the exact bytes to sign, and reads, writes, signs and checks the
 * text file that carries it. A check runs one way: the strict parser fills a statement, the
 * signing input is rebuilt from those parsed fields, the signatures are counted against a key set,
 * and only then are product, role and place compared with what the caller expects. Writer, parser
 * and signing input must change together, or existing signature files stop verifying. The only
 * shared state is the built-in key set, made once.
 */
#include "trust/oqSignedArchive.h"

#include <openssl/evp.h>

#include "platform/linux/oqEd25519.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqcUpdateState.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
namespace ed25519 = oq::cmn::platform::ed25519;

const char kArchiveSignatureSuffix[] = ".sig";
// Both role texts go into the signed bytes, so changing one makes every earlier signature for that
// role fail.
const char kRolePolicy[] = "policy";
const char kRoleRedirection[] = "redirection";

namespace {

const char kHeader[] = "tvg-signature 1";
const char kDomain[] = "tvg-signed-archive/v1";

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

// The loop variable is unsigned because a byte such as 0xf3 held in a signed char would shift to a
// negative index; here it gives 'f' then '3'.
oqString oqfToHex(const oqString& bytes) {
  oqString out;
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

// Uppercase digits are refused, so each byte string has just one accepted spelling. On a bad digit
// bytes is left partly filled, so callers must not use it after false.
bool oqfFromHex(const oqString& text, size_t size, oqString& bytes) {
  if (text.size() != 2 * size) return false;
  bytes.assign(size, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return false;
    }
    // Even positions set the high half and odd ones add the low half: "a7" gives 0xa0, then 0xa7.
    bytes[i / 2] = static_cast<char>(bytes[i / 2] | (i % 2 == 0 ? v << 4 : v));
  }
  return true;
}

namespace {

// The length prefix keeps neighbouring fields apart: "ab" then "c" and "a" then "bc" would
// otherwise sign the same bytes. "ab" becomes 00 00 00 02 61 62.
void AppendField(oqString& out, const oqString& field) {
  const oqUInt32 size = static_cast<oqUInt32>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out += field;
}


// The value of a line "word value"; false when the line is not of that form.
bool Field(const oqString& line, const char* word, oqString& value) {
  const oqString prefix = oqString(word) + " ";
  // A line shorter than the prefix compares unequal, so the substr below stays in range. "size "
  // with nothing after it passes with an empty value, which the caller has to judge.
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  return true;
}

// The product is written to its line unescaped, so spaces and line breaks must not get through
// here.
bool IsProductId(const oqString& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

oqString oqfSha256Hex(const oqString& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return oqString();
  return oqfToHex(oqString(reinterpret_cast<const char*>(digest), size));
}

oqString oqfArchiveSigningInput(const oqsArchiveStatement& statement) {
  oqString out(kDomain, sizeof kDomain);  // the terminating zero byte included
  AppendField(out, statement.product);
  AppendField(out, statement.role);
  AppendField(out, statement.place);
  // Big-endian like the field lengths: a size of 300 ends in the bytes 01 2c.
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((statement.size >> shift) & 0xff);
  oqString digest;
  if (!oqfFromHex(statement.sha256, 32, digest)) digest.clear();
  out += digest;
  return out;
}

oqString oqfFormatSignatureFile(const oqsSignatureFile& file) {
  const oqsArchiveStatement& s = file.statement;
  oqString text = oqString(kHeader) + "\n";
  text += "product " + s.product + "\n";
  text += "role " + s.role + "\n";
  // Only the place is escaped, since a raw line break in it would split the line and shift all
  // that follow.
  text += "place " + oqfEscapeLine(s.place) + "\n";
  text += "size " + std::to_string(s.size) + "\n";
  text += "sha256 " + s.sha256 + "\n";
  for (const oqsArchiveSignature& signature : file.signatures) {
    text += "ed25519 " + oqfToHex(signature.keyId) + " " + oqfToHex(signature.signature) + "\n";
  }
  return text;
}

// Lines are taken by position, so a missing, extra or reordered one fails. A file without
// signatures still parses, which lets oqfCheckSignatureFile report that case separately. The
// caller's file changes only on success.
bool oqfParseSignatureFile(const oqString& text, oqsSignatureFile& file) {
  if (text.size() > kMaxSignatureFileSize || text.empty() || text.back() != '\n') return false;
  std::vector<oqString> lines;
  for (size_t start = 0; start < text.size();) {
    // The text is known to end in a line feed, so find always succeeds and end + 1 cannot wrap
    // round.
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 6 || lines[0] != kHeader) return false;
  oqsSignatureFile read;
  oqsArchiveStatement& s = read.statement;
  oqString place, size, digest;
  if (!Field(lines[1], "product", s.product) || !IsProductId(s.product) || !Field(lines[2], "role", s.role) ||
      (s.role != kRolePolicy && s.role != kRoleRedirection) || !Field(lines[3], "place", place) ||
      !oqfUnescapeLine(place, s.place) || s.place.empty() || !Field(lines[4], "size", size) ||
      !oqfParseSerial(size, s.size) || !Field(lines[5], "sha256", s.sha256) || !oqfFromHex(s.sha256, 32, digest)) {
    return false;
  }
  // The subtraction cannot underflow, as fewer than six lines were refused above.
  if (lines.size() - 6 > kMaxArchiveSignatures) return false;
  for (size_t i = 6; i < lines.size(); ++i) {
    oqString rest;
    // 64 hex digits of key id, one space and 128 of signature make 193 characters; the exact
    // length also rules out trailing text.
    if (!Field(lines[i], "ed25519", rest) || rest.size() != 64 + 1 + 128 || rest[64] != ' ') return false;
    oqsArchiveSignature signature;
    if (!oqfFromHex(rest.substr(0, 64), 32, signature.keyId) || !oqfFromHex(rest.substr(65), 64, signature.signature)) {
      return false;
    }
    read.signatures.push_back(signature);
  }
  file = read;
  return true;
}

// Works on a local copy, so one bad PEM leaves the caller's keys as they were. Pass each key once,
// because signatures are later counted per entry.
bool oqfMakeTrustedKeys(const std::vector<oqString>& publicKeysPem, oqUInt32 threshold, oqsTrustedKeys& keys) {
  oqsTrustedKeys made;
  made.threshold = threshold;
  for (const oqString& pem : publicKeysPem) {
    oqsTrustedKeys::Key key;
    if (!ed25519::KeyId(pem, false, key.keyId)) return false;
    key.publicKeyPem = pem;
    made.keys.push_back(key);
  }
  keys = made;
  return true;
}

const oqsTrustedKeys& oqfBuiltInTrustedKeys() {
  // Built on the first call and shared afterwards; C++ makes this initialisation thread-safe. With
  // an empty key list the count stays 0, below the minimum of 1, so every file is refused.
  static const oqsTrustedKeys keys = [] {
    oqsTrustedKeys built;
    const oqString pem(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                       tvg::settings::kPolicyTrustedKeyPemSize);
    if (!oqfMakeTrustedKeys({pem}, 1, built)) built.keys.clear();  // no key: nothing is trusted
    return built;
  }();
  return keys;
}

oqString oqfBuiltInProductId() { return tvg::settings::kProductId; }

oqUInt32 oqfCountTrustedSignatures(const oqsSignatureFile& file, const oqsTrustedKeys& keys) {
  const oqString input = oqfArchiveSigningInput(file.statement);
  oqUInt32 count = 0;
  for (const oqsTrustedKeys::Key& key : keys.keys) {
    // Each trusted key counts once, however often it appears among the signatures.
    for (const oqsArchiveSignature& signature : file.signatures) {
      // The key id only picks candidates; Verify decides. The loop stops at a success, not at the
      // first matching id, so a bad signature under the same id does not hide a good one after it.
      if (signature.keyId == key.keyId &&
          ed25519::Verify(key.publicKeyPem, input.data(), input.size(), signature.signature)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

bool oqfIsTrustedSignatureFile(const oqsSignatureFile& file, const oqsTrustedKeys& keys) {
  // With a threshold of 0 taken literally, 0 >= 0 would accept a file nobody signed.
  const oqUInt32 needed = keys.threshold == 0 ? 1 : keys.threshold;
  return oqfCountTrustedSignatures(file, keys) >= needed;
}

// The statement must be final before this call, as any later change to it invalidates the
// signatures. On failure the signature list is unchanged.
bool oqfAddArchiveSignature(oqsSignatureFile& file, const oqString& privateKeyPem, oqString& error) {
  oqsArchiveSignature made;
  if (!ed25519::KeyId(privateKeyPem, true, made.keyId)) {
    error = "not an Ed25519 private key in PEM form";
    return false;
  }
  const oqString input = oqfArchiveSigningInput(file.statement);
  if (!ed25519::Sign(privateKeyPem, input.data(), input.size(), made.signature, error)) return false;
  // Replacement comes before the limit check, so a file already holding 32 signatures can still be
  // signed again by one of its keys.
  for (oqsArchiveSignature& signature : file.signatures) {
    if (signature.keyId == made.keyId) {
      signature = made;
      return true;
    }
  }
  if (file.signatures.size() >= kMaxArchiveSignatures) {
    error = "too many signatures";
    return false;
  }
  file.signatures.push_back(made);
  return true;
}

// On success reason is left untouched, and on failure file is, so callers should read only the one
// that matches the result.
bool oqfCheckSignatureFile(const oqString& text, const oqsTrustedKeys& keys, const oqString& product,
                           const oqString& role, const oqString& place, oqsSignatureFile& file, oqString& reason) {
  oqsSignatureFile read;
  if (!oqfParseSignatureFile(text, read)) {
    reason = "signature invalid";
    return false;
  }
  if (read.signatures.empty()) {
    reason = "signature missing";
    return false;
  }
  if (!oqfIsTrustedSignatureFile(read, keys)) {
    reason = "signature invalid";
    return false;
  }
  // Only what the trusted keys signed is compared: a refusal here names a genuine document out of place.
  if (read.statement.product != product) {
    reason = "signed for another product";
    return false;
  }
  if (read.statement.role != role) {
    reason = "signed for another role";
    return false;
  }
  if (read.statement.place != place) {
    reason = "signed for another place";
    return false;
  }
  file = read;
  return true;
}
