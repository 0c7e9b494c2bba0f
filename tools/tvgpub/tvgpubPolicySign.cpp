// sign-policy, and the signing and freshness pieces publish shares with it.
#include "tvgpubPolicySign.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "tvgpubCommands.h"
#include "tvgpubMessages.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

// The text WantsHelp leads to in RunSignPolicy. It states the defaults for place and product in
// words, so a change to those defaults in the loop there has to be repeated here.
const char kSignPolicyHelp[] =
    "usage: tvgpub sign-policy [--policy-key PRIVATE.pem] [--place PLACE] [--product ID] ARCHIVE...\n"
    "Signs policy or redirection archives made by other means, in place: each ARCHIVE (NAME.7z, made with\n"
    "this build's archive password) must hold the sealed document NAME; the archive is rewritten to hold\n"
    "NAME and NAME.sig, the Ed25519 signature over NAME's sealed bytes (an existing NAME.sig is replaced),\n"
    "and ARCHIVE.sig is written beside it: the archive's size and SHA-256 signed for this product, its role\n"
    "(policy for tvginst.oqc.7z, redirection otherwise) and its place.\n"
    "The document itself is not changed: its serial and expires stay as they were sealed.\n"
    "  --policy-key FILE  the PEM Ed25519 private key (default: this build's policy-signing key)\n"
    "  --product ID       the product it is for (default: this build's TVG_PRODUCT_ID); agents of other\n"
    "                     products refuse it\n"
    "  --place PLACE      where agents fetch it: for a policy its path below the agent's folder (default\n"
    "                     tvginst.oqc.7z), for a redirection its <source> exactly as the policy writes it\n"
    "                     (required for redirections)\n";

}  // namespace

std::string PolicyKeyPath(const Args& args) { return args.Value("--policy-key", TVGPUB_DEFAULT_POLICY_KEY); }

// Loads the file and looks only for the text that closes a PEM private key header. The key is not
// parsed here, so a key of the wrong type passes and shows up later, as a failed signature or as
// an empty result of PolicyPublicKeyHex.
bool ReadPolicyKey(const std::string& path, std::string& pem, std::string& error) {
  // An empty path means that neither the option nor the build names a key, so the message points
  // to the option instead of reporting a file that cannot be read.
  if (path.empty()) {
    error = "no policy-signing key: give --policy-key PRIVATE.pem";
    return false;
  }
  if (!ReadWholeFile(path, pem, error)) return false;
  if (pem.find("PRIVATE KEY-----") == std::string::npos) {
    // What was read is not a usable key but may still be secret, so it is wiped before the caller
    // gets control back.
    ForgetPolicyKey(pem);
    error = path + ": not a PEM private key";
    return false;
  }
  return true;
}

// Parses the private key from memory, asks OpenSSL for its raw public half and spells that in
// hexadecimal. The memory BIO reads pem in place without copying it, so it has to be freed before
// pem changes; BIO_free and EVP_PKEY_free both accept null, which lets the failure paths share the
// cleanup.
std::string PolicyPublicKeyHex(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = in == nullptr ? nullptr : PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  unsigned char raw[32];
  size_t length = sizeof(raw);
  std::string hex;
  // An Ed25519 public key is 32 bytes long. RSA and EC keys have no raw form, so the call fails
  // for them and hex stays empty.
  if (key != nullptr && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1 && length == sizeof(raw)) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
      // The high four bits come first: the byte 0xA7 gives "a" from 0xA7 >> 4 = 10, then "7" from
      // 0xA7 & 15 = 7. The 32 bytes become 64 digits.
      hex += kDigits[raw[i] >> 4];
      hex += kDigits[raw[i] & 15];
    }
  }
  EVP_PKEY_free(key);
  return hex;
}

void ForgetPolicyKey(std::string& pem) {
  // clear() alone sets the length to zero and leaves the key's bytes in memory, and a plain memset
  // before it could be optimized away. OPENSSL_cleanse is made not to be.
  if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
  pem.clear();
}

// Walks the raw option list because the option may be repeated. The result holds at least one
// entry, which lets RunPublish call front(); that entry may be an empty path, which ReadPolicyKey
// refuses. The order matters, since the first key also signs the sealed documents themselves.
std::vector<std::string> PolicyKeyPaths(const Args& args) {
  std::vector<std::string> paths;
  for (const auto& value : args.values) {
    if (value.first == "--policy-key") paths.push_back(value.second);
  }
  if (paths.empty()) paths.push_back(TVGPUB_DEFAULT_POLICY_KEY);
  return paths;
}

bool ReadPolicyKeys(const std::vector<std::string>& paths, std::vector<std::string>& pems, std::string& error) {
  for (const std::string& path : paths) {
    std::string pem;
    if (!ReadPolicyKey(path, pem, error)) {
      // Keys read before the failing one are wiped too, so a caller that gets false has nothing
      // left to clean up.
      for (std::string& read : pems) ForgetPolicyKey(read);
      pems.clear();
      return false;
    }
    pems.push_back(pem);
    // push_back made a copy, so the local one is wiped at once and the vector is the one holder
    // the caller has to wipe.
    ForgetPolicyKey(pem);
  }
  return true;
}

// Signs the bytes of the sealed file, not the plain document, so the document has to be sealed
// before this runs. An existing signature file at that path is overwritten.
bool WriteDocumentSignature(const std::string& sealedPath, const std::string& keyPem, std::string& error) {
  std::string sealed, signature;
  if (!ReadWholeFile(sealedPath, sealed, error)) return false;
  if (!oqfSignDocument(sealed, keyPem, signature, error)) {
    error = "cannot sign " + oqcPathUtil::GetFileName(sealedPath) + ": " + error;
    return false;
  }
  const std::string path = sealedPath + kDocumentSignatureSuffix;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(signature.data(), 1, signature.size(), out) == signature.size();
  // fclose stands before "&& ok" so that the stream is closed even after a short write. Its result
  // counts because buffered bytes may reach the disk only then, and a full disk can show up as
  // late as this.
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) error = path + ": cannot write the signature";
  return ok;
}

bool WriteArchiveSignature(const std::string& archivePath, const std::string& role, const std::string& place,
                           const std::string& keyPem, std::string& error) {
  // With six arguments this resolves to the overload that takes the product as its second string.
  // The overloads differ mainly in their number of strings, so a dropped or swapped argument may
  // still compile.
  return WriteArchiveSignature(archivePath, oqfBuiltInProductId(), role, place, keyPem, error);
}

// Reads the archive once and takes size and digest from the same bytes, so the two describe one
// state of the file. The archive must have its final content before the call, because a later
// change makes ArchiveSignatureProblem report a difference.
bool WriteArchiveSignature(const std::string& archivePath, const std::string& role, const std::string& place,
                           const std::vector<std::string>& keyPems, std::string& error) {
  std::string bytes;
  if (!ReadWholeFile(archivePath, bytes, error)) return false;
  oqsSignatureFile file;
  file.statement.product = oqfBuiltInProductId();
  file.statement.role = role;
  file.statement.place = place;
  file.statement.size = bytes.size();
  file.statement.sha256 = oqfSha256Hex(bytes);
  // The statement is complete before the first key signs it, and each key adds its signature to
  // the same file object. One failing key ends the call before anything is written.
  for (const std::string& keyPem : keyPems) {
    if (!oqfAddArchiveSignature(file, keyPem, error)) {
      error = "cannot sign " + oqcPathUtil::GetFileName(archivePath) + ": " + error;
      return false;
    }
  }
  const std::string text = oqfFormatSignatureFile(file);
  const std::string path = archivePath + kArchiveSignatureSuffix;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) error = path + ": cannot write the signature";
  return ok;
}

// Takes the product from the caller, which is how sign-policy --product signs for agents of
// another product. Apart from that and the single key, the steps are those of the overload for
// several keys.
bool WriteArchiveSignature(const std::string& archivePath, const std::string& product, const std::string& role,
                           const std::string& place, const std::string& keyPem, std::string& error) {
  std::string bytes;
  if (!ReadWholeFile(archivePath, bytes, error)) return false;
  oqsSignatureFile file;
  file.statement.product = product;
  file.statement.role = role;
  file.statement.place = place;
  file.statement.size = bytes.size();
  file.statement.sha256 = oqfSha256Hex(bytes);
  if (!oqfAddArchiveSignature(file, keyPem, error)) {
    error = "cannot sign " + oqcPathUtil::GetFileName(archivePath) + ": " + error;
    return false;
  }
  const std::string text = oqfFormatSignatureFile(file);
  const std::string path = archivePath + kArchiveSignatureSuffix;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  bool ok = out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) error = path + ": cannot write the signature";
  return ok;
}

// Goes from cheap to costly checks: the signature file's presence and size, then its signatures
// and statement, and last the archive's own bytes. An empty result means no problem, which is also
// the answer when kPolicySignatures is off; nothing is read in that case.
std::string ArchiveSignatureProblem(const std::string& archivePath, const std::string& signaturePath,
                                    const std::string& role, const std::string& place, const oqsRoot* root) {
  if (!tvg::settings::kPolicySignatures) return "";
  std::string text, bytes, error;
  if (!IsRegularFile(signaturePath)) {
    return "signature missing: no " + oqcPathUtil::GetFileName(archivePath) + kArchiveSignatureSuffix + " beside it";
  }
  // The size is compared before reading, so an oversized file is turned down without being loaded.
  if (FileSize(signaturePath) > kMaxSignatureFileSize || !ReadWholeFile(signaturePath, text, error)) {
    return "signature invalid: " + oqcPathUtil::GetFileName(signaturePath) + " is unreadable or too large";
  }
  oqsSignatureFile file;
  std::string reason;
  const oqsRoot& judge = root != nullptr ? *root : oqfBuiltInRoot();
  oqsTrustedKeys keys;
  // If the role yields no usable keys, the set is reset to an empty one, so that keys filled in
  // before the failure cannot count.
  if (!oqfRoleTrustedKeys(judge.policy, keys)) keys = oqsTrustedKeys();
  if (!oqfCheckSignatureFile(text, keys, oqfBuiltInProductId(), role, place, file, reason)) {
    // The file is parsed a second time only to explain the refusal. With one good signature under
    // a root of version 3 and threshold 2, the reason reads "signature invalid: 1 valid
    // signature(s) by the policy keys of root 3, which needs 2".
    if (reason == "signature invalid") {
      oqsSignatureFile read;
      const oq::cmn::oqUInt32 count = oqfParseSignatureFile(text, read) ? oqfCountTrustedSignatures(read, keys) : 0;
      reason += ": " + std::to_string(count) + " valid signature(s) by the policy keys of root " +
                std::to_string(judge.version) + ", which needs " + std::to_string(judge.policy.threshold);
    }
    // These comparisons rely on the exact reason texts of oqfCheckSignatureFile. If the wording
    // changes there, the refusal stands but loses the detail added here.
    if (reason == "signed for another product") reason += " (" + file.statement.product + ", this build is " + oqfBuiltInProductId() + ")";
    if (reason == "signed for another role") reason += " (" + file.statement.role + ", expected " + role + ")";
    if (reason == "signed for another place") reason += " (" + file.statement.place + ", expected " + place + ")";
    return reason;
  }
  if (!ReadWholeFile(archivePath, bytes, error)) return error;
  // The sizes are compared first, so a truncated or grown archive is found without computing its
  // digest.
  if (bytes.size() != file.statement.size || oqfSha256Hex(bytes) != file.statement.sha256) {
    return "archive differs from its signature";
  }
  return "";
}

// Settles both values for a whole run, so that the documents of one publication can share them.
// serial and expires are outputs; what they held before is overwritten.
bool ReadFreshnessOptions(const Args& args, std::string& serial, std::string& expires, std::string& error) {
  serial = args.Value("--serial", std::to_string(static_cast<long long>(std::time(nullptr))));
  oq::cmn::oqUInt64 number = 0;
  if (!oqfParseSerial(serial, number)) {
    error = "--serial " + serial + ": must be a decimal number from 0 to 18446744073709551615";
    return false;
  }
  // Rewritten from the parsed number, so the documents carry the plain decimal form whatever
  // spelling was given.
  serial = std::to_string(number);
  const oq::cmn::oqInt64 now = static_cast<oq::cmn::oqInt64>(std::time(nullptr));
  // The default lies 30 * 86400 = 2592000 seconds after now.
  expires = args.Value("--expires", oqfFormatUtcTime(now + kDefaultExpiryDays * 86400LL));
  {
    oq::cmn::oqInt64 when = 0;
    if (!oqfParseUtcTime(expires, when)) {
      error = "--expires " + expires + ": must be a UTC time such as 2027-03-01T00:00:00Z";
      return false;
    }
    // A time equal to now counts as passed. One that lies 3600 seconds ahead is accepted, but it
    // is below 86400 and so brings the warning that follows.
    if (when <= now) {
      error = "--expires " + expires + ": has already passed; the agent would refuse the documents";
      return false;
    }
    if (when - now < 86400) {
      std::fprintf(stderr, "tvgpub: warning: the documents expire in less than a day (%s); agents refuse them "
                           "from then on unless tvgpub refresh re-signs them\n", expires.c_str());
    }
  }
  return true;
}

// Loads the text, moves to the root element and sets the attributes there. text is replaced by the
// last call alone, so a failure while loading or setting attributes leaves the caller's document
// as it was.
bool StampFreshness(std::string& text, const std::string& root, const std::string& serial,
                    const std::string& expires) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode(root) || !xml.SetAttribText("serial", serial)) return false;
  if (!expires.empty() && !xml.SetAttribText("expires", expires)) return false;
  return xml.XmlGetString(text);
}

namespace {

// Sets minSerial on every fileRedirection child of every service child of the cursor's element.
bool StampServices(oqcMarkup& xml, const std::string& serial) {
  // A parent without services has nothing to stamp, which is success. The cursor has not gone down
  // in that case, so there is no step back up.
  if (!xml.FindChildNode("service")) return true;
  do {
    if (xml.FindChildNode("fileRedirection")) {
      do {
        std::string name;
        // The walk goes over the siblings that follow the first redirection, and the name check
        // keeps the attribute off elements of another kind.
        if (xml.GetNodeName(name) && name == "fileRedirection" && !xml.SetAttribText("minSerial", serial)) return false;
      } while (xml.FindNextNode());
      // Back up to the service, so that the outer loop goes on among services and not among their
      // children.
      xml.FindParentNode();
    }
  } while (xml.FindNextNode());
  xml.FindParentNode();
  return true;
}

}  // namespace

// Stamps the services directly below oqUpdate first, then those below a customer element. The
// second lookup works because StampServices puts the cursor back on the element it started from; a
// new return path there has to do the same.
bool StampMinSerial(std::string& text, const std::string& serial) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("oqUpdate") || !StampServices(xml, serial)) return false;
  if (xml.FindChildNode("customer")) {
    if (!StampServices(xml, serial)) return false;
    xml.FindParentNode();
  }
  return xml.XmlGetString(text);
}

// Handles the archives one after the other with a single key. A problem with one is recorded in
// status and the loop goes on, so the others still get signed and the run still ends with a
// failure. A later success does not reset status.
int RunSignPolicy(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kSignPolicyHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--policy-key", "--place", "--product"}, {}, args, error)) return UsageError("sign-policy", error);
  if (args.positional.empty()) return UsageError("sign-policy", "expected ARCHIVE");
  std::string key;
  if (!ReadPolicyKey(PolicyKeyPath(args), key, error)) return Fail(error);

  int status = 0;
  for (const std::string& given : args.positional) {
    const std::string archive = AbsolutePath(given);
    const std::string name = oqcPathUtil::GetFileName(archive);
    // The length check refuses a file called just ".7z", which would leave an empty document name.
    // The comparison is case-sensitive, so "list.7Z" is refused as well.
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".7z") != 0) {
      status = Fail(given + ": the archive's name must be the document's name followed by .7z");
      continue;
    }
    const std::string document = name.substr(0, name.size() - 3);
    // The file name alone decides the role: tvginst.oqc.7z is signed as the policy and every other
    // archive as a redirection.
    const bool isPolicy = document == "tvginst.oqc";
    // Only the policy has a default place, its own file name. A --place that is given applies to
    // each archive of the run.
    const std::string place = args.Value("--place", isPolicy ? name : std::string());
    if (place.empty()) {
      status = Fail(given + ": a redirection archive needs --place (its <source> as the policy writes it)");
      continue;
    }
    // Each archive gets its own folder, so a document extracted from one cannot be taken for that
    // of another.
    TempFolder temp;
    std::vector<std::string> items;
    if (temp.path().empty()) {
      status = Fail("cannot create a temporary folder");
      continue;
    }
    if (!IsRegularFile(archive) || !ExtractArchive(archive, temp.path() + "/items", items, error)) {
      status = Fail(IsRegularFile(archive) ? error : given + ": no such file");
      continue;
    }
    const std::string sealed = temp.path() + "/items/" + document;
    if (!IsRegularFile(sealed)) {
      status = Fail(given + ": does not hold the sealed document " + document);
      continue;
    }
    for (const std::string& item : items) {
      if (item != document && item != document + kDocumentSignatureSuffix) {
        Progress(given + ": leaves out " + item + " (the archive holds the document and its signature only)");
      }
    }
    // The new archive is made beside the old one and renamed over it.
    PendingFile replacement(archive);
    // The second path need not exist yet: WriteDocumentSignature creates it in the next statement,
    // or overwrites the signature that was extracted with the document.
    const std::vector<ArchiveItem> signedItems = {
        {sealed, document}, {sealed + kDocumentSignatureSuffix, document + kDocumentSignatureSuffix}};
    // The order is fixed. The document's signature has to exist before it is packed, and the
    // archive's signature comes after Commit because it records size and digest of the file at its
    // final path. The || chain stops at the first failing step, so error describes that one.
    if (!replacement.Prepare(error) || !WriteDocumentSignature(sealed, key, error) ||
        !MakeArchive(replacement.path(), signedItems, error) || !replacement.Commit(error) ||
        !WriteArchiveSignature(archive, args.Value("--product", oqfBuiltInProductId()),
                               isPolicy ? kRolePolicy : kRoleRedirection, place, key, error)) {
      status = Fail(error);
      continue;
    }
    std::printf("signed %s (%s%s) and wrote %s%s for %s\n", given.c_str(), document.c_str(), kDocumentSignatureSuffix,
                given.c_str(), kArchiveSignatureSuffix, place.c_str());
  }
  // The one exit after the key was read, since the loop uses continue and not return. A return
  // added inside the loop would have to wipe the key too.
  ForgetPolicyKey(key);
  return status;
}

}  // namespace tvgpub
