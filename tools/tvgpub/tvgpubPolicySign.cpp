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
#include "tvgpubCommands.h"
#include "tvgpubMessages.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;

namespace tvgpub {

namespace {

const char kSignPolicyHelp[] =
    "usage: tvgpub sign-policy [--policy-key PRIVATE.pem] ARCHIVE...\n"
    "Signs policy or redirection archives made by other means, in place: each ARCHIVE (NAME.7z, made with\n"
    "this build's archive password) must hold the sealed document NAME; the archive is rewritten to hold\n"
    "NAME and NAME.sig, the Ed25519 signature over NAME's sealed bytes (an existing NAME.sig is replaced).\n"
    "The document itself is not changed: its serial and expires stay as they were sealed.\n"
    "  --policy-key FILE  the PEM Ed25519 private key (default: this build's policy-signing key)\n";

}  // namespace

std::string PolicyKeyPath(const Args& args) { return args.Value("--policy-key", TVGPUB_DEFAULT_POLICY_KEY); }

bool ReadPolicyKey(const std::string& path, std::string& pem, std::string& error) {
  if (path.empty()) {
    error = "no policy-signing key: give --policy-key PRIVATE.pem";
    return false;
  }
  if (!ReadWholeFile(path, pem, error)) return false;
  if (pem.find("PRIVATE KEY-----") == std::string::npos) {
    ForgetPolicyKey(pem);
    error = path + ": not a PEM private key";
    return false;
  }
  return true;
}

std::string PolicyPublicKeyHex(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = in == nullptr ? nullptr : PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  unsigned char raw[32];
  size_t length = sizeof(raw);
  std::string hex;
  if (key != nullptr && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1 && length == sizeof(raw)) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
      hex += kDigits[raw[i] >> 4];
      hex += kDigits[raw[i] & 15];
    }
  }
  EVP_PKEY_free(key);
  return hex;
}

void ForgetPolicyKey(std::string& pem) {
  if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
  pem.clear();
}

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
  if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  if (!ok) error = path + ": cannot write the signature";
  return ok;
}

bool ReadFreshnessOptions(const Args& args, std::string& serial, std::string& expires, std::string& error) {
  serial = args.Value("--serial", std::to_string(static_cast<long long>(std::time(nullptr))));
  oq::cmn::oqUInt64 number = 0;
  if (!oqfParseSerial(serial, number)) {
    error = "--serial " + serial + ": must be a decimal number from 0 to 18446744073709551615";
    return false;
  }
  serial = std::to_string(number);
  expires = args.Value("--expires");
  if (!expires.empty()) {
    oq::cmn::oqInt64 when = 0;
    if (!oqfParseUtcTime(expires, when)) {
      error = "--expires " + expires + ": must be a UTC time such as 2027-03-01T00:00:00Z";
      return false;
    }
    if (when <= static_cast<oq::cmn::oqInt64>(std::time(nullptr))) {
      error = "--expires " + expires + ": has already passed; the agent would refuse the documents";
      return false;
    }
  }
  return true;
}

bool StampFreshness(std::string& text, const std::string& root, const std::string& serial,
                    const std::string& expires) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode(root) || !xml.SetAttribText("serial", serial)) return false;
  if (!expires.empty() && !xml.SetAttribText("expires", expires)) return false;
  return xml.XmlGetString(text);
}

int RunSignPolicy(const std::vector<std::string>& words) {
  if (WantsHelp(words)) {
    std::fputs(kSignPolicyHelp, stdout);
    return 0;
  }
  Args args;
  std::string error;
  if (!ParseArgs(words, {"--policy-key"}, {}, args, error)) return UsageError("sign-policy", error);
  if (args.positional.empty()) return UsageError("sign-policy", "expected ARCHIVE");
  std::string key;
  if (!ReadPolicyKey(PolicyKeyPath(args), key, error)) return Fail(error);

  int status = 0;
  for (const std::string& given : args.positional) {
    const std::string archive = AbsolutePath(given);
    const std::string name = oqcPathUtil::GetFileName(archive);
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".7z") != 0) {
      status = Fail(given + ": the archive's name must be the document's name followed by .7z");
      continue;
    }
    const std::string document = name.substr(0, name.size() - 3);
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
    const std::vector<ArchiveItem> signedItems = {
        {sealed, document}, {sealed + kDocumentSignatureSuffix, document + kDocumentSignatureSuffix}};
    if (!replacement.Prepare(error) || !WriteDocumentSignature(sealed, key, error) ||
        !MakeArchive(replacement.path(), signedItems, error) ||
        !replacement.Commit(error)) {
      status = Fail(error);
      continue;
    }
    std::printf("signed %s (%s%s)\n", given.c_str(), document.c_str(), kDocumentSignatureSuffix);
  }
  ForgetPolicyKey(key);
  return status;
}

}  // namespace tvgpub
