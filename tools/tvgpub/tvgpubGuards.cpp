/*
 * Settles, before anything is signed or replaced, whether clients could accept the result, by
 * comparing keys and serials with what they already hold. Keys are compared as lower-case hex of
 * the raw public half, so PublicKeyHexOfPem reduces both private and public PEM text to one form.
 * CheckSerialAbove takes the earlier serial from PublishedSerial and either raises the new one or
 * refuses it. CheckSigningKeys measures the signers against the root's policy role and warns about
 * a development key even when that key is accepted.
 */
#include "tvgpubGuards.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcMarkup.h"
#include "trust/oqDocumentFreshness.h"
#include "tvg/tvgSettings.h"
#include "tvgpubCommon.h"

namespace tvgpub {

bool PublishedSerial(const std::string& folder, oqcFileSealer& sealer, bool& found, oq::cmn::oqUInt64& serial,
                     std::string& error) {
  found = false;
  const std::string archive = folder + "/tvginst.oqc.7z";
  // No archive is a successful answer: found stays false and serial is not written, so a caller
  // must test found before using serial.
  if (!IsRegularFile(archive)) return true;
  TempFolder temp;
  std::vector<std::string> items;
  std::string text;
  // The order matters: the temporary folder must exist before extraction, and extraction must
  // succeed before the policy can be unsealed. Unsealing gives no error text, so the message
  // appends a reason only when error holds one.
  if (temp.path().empty() || !ExtractArchive(archive, temp.path() + "/policy", items, error) ||
      !sealer.UnsealFileToString(temp.path() + "/policy/tvginst.oqc", text)) {
    error = archive + ": cannot read the previous publication's policy" + (error.empty() ? "" : ": " + error);
    return false;
  }
  oq::cmn::oqcMarkup xml;
  std::string value;
  serial = 0;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("oqUpdate")) {
    error = archive + ": no <oqUpdate> policy document";
    return false;
  }
  // A policy without a serial reads as serial 0, as the agent reads it.
  if (xml.GetAttribText("serial", value) && !oqfParseSerial(value, serial)) {
    error = archive + ": serial \"" + value + "\" malformed";
    return false;
  }
  // Set last, so every failure above leaves found false.
  found = true;
  return true;
}

std::string PublicKeyHexOfPem(const std::string& pem) {
  // The BIO reads the bytes of pem in place, so pem must outlive it.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = nullptr;
  if (in != nullptr) {
    key = pem.find("PRIVATE KEY-----") != std::string::npos ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr)
                                                             : PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr);
  }
  // This and EVP_PKEY_free accept null, so the failure paths need no branches of their own.
  BIO_free(in);
  unsigned char raw[32];
  size_t length = sizeof(raw);
  std::string hex;
  // length goes in as the buffer size and comes back as the bytes written. A key type without a
  // raw form, such as RSA, fails here and leaves hex empty.
  if (key != nullptr && EVP_PKEY_get_raw_public_key(key, raw, &length) == 1 && length == sizeof(raw)) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
      // High half first: byte 0xA7 gives "a7".
      hex += kDigits[raw[i] >> 4];
      hex += kDigits[raw[i] & 15];
    }
  }
  EVP_PKEY_free(key);
  return hex;
}

std::string TrustedPolicyKeyHex() {
  return PublicKeyHexOfPem(std::string(reinterpret_cast<const char*>(tvg::settings::kPolicyTrustedKeyPem),
                                       tvg::settings::kPolicyTrustedKeyPemSize));
}

bool IsDevelopmentPolicyKey(const std::string& publicHex) {
  // Configuration generates the development pair only when no policy keys are given; its public half
  // stays in the build tree, so a key matching it is a development key wherever it was copied to.
  const std::string developmentPublic = TVGPUB_DEVELOPMENT_POLICY_PUBLIC_KEY;
  // An empty publicHex is what PublicKeyHexOfPem returns for text it cannot read; without this
  // test two failed conversions would compare equal.
  if (developmentPublic.empty() || publicHex.empty()) return false;
  std::string pem, error;
  if (ReadWholeFile(developmentPublic, pem, error)) return PublicKeyHexOfPem(pem) == publicHex;
  // The build tree is gone: the agents of this build trust the development key only when it was built in.
  return publicHex == TrustedPolicyKeyHex();
}

bool TrustsDevelopmentModuleKey() {
  const std::string developmentPublic = TVGPUB_DEVELOPMENT_MODULE_PUBLIC_KEY;
  if (developmentPublic.empty()) return false;
  const std::string trusted = PublicKeyHexOfPem(std::string(
      reinterpret_cast<const char*>(tvg::settings::kTrustedKeyPem), tvg::settings::kTrustedKeyPemSize));
  std::string pem, error;
  // A public key file that cannot be read counts as trusted, so doubt is answered with true.
  return !ReadWholeFile(developmentPublic, pem, error) || PublicKeyHexOfPem(pem) == trusted;
}

void WarnDevelopmentKey(const std::string& what) {
  std::fprintf(stderr,
               "tvgpub: WARNING: %s with the DEVELOPMENT policy key generated in the build tree: anyone holding "
               "that tree can sign documents its agents accept; set TVG_POLICY_TRUSTED_KEY and "
               "TVG_POLICY_SIGNING_KEY (docs/settings.md) before shipping\n",
               what.c_str());
}

}  // namespace tvgpub

namespace tvgpub {

bool CheckSigningKeys(const std::vector<std::string>& publicHexes, const oqsRoot& root, bool allowUntrusted,
                      const std::string& what, std::string& error) {
  size_t trusted = 0;
  for (const std::string& publicHex : publicHexes) {
    std::string raw;
    // The root holds raw 32-byte keys, so the hex is decoded before the search; hex that does not
    // decode counts as not named.
    const bool named = oqfFromHex(publicHex, 32, raw) &&
                       std::find(root.policy.keys.begin(), root.policy.keys.end(), raw) != root.policy.keys.end();
    if (named) ++trusted;
    if (!named && !allowUntrusted) {
      error = "the policy-signing key " + publicHex + " is not the one this build's agents trust (root " +
              std::to_string(root.version) + " does not name it for the policy role): every client would refuse " +
              what + " (--allow-untrusted-key signs for agents built with another key)";
      return false;
    }
    if (!named) {
      std::fprintf(stderr, "tvgpub: WARNING: %s signed with a key this build's agents do not trust\n", what.c_str());
    }
    if (IsDevelopmentPolicyKey(publicHex)) WarnDevelopmentKey(what + " signed");
  }
  // Every key can be named and still be too few: with a threshold of 2, one named key passes the
  // loop and is refused here.
  if (trusted < root.policy.threshold && !allowUntrusted) {
    error = std::to_string(trusted) + " of root " + std::to_string(root.version) + "'s policy keys sign, and it needs " +
            std::to_string(root.policy.threshold) + ": every client would refuse " + what +
            " (give one --policy-key per key holder)";
    return false;
  }
  return true;
}

bool CheckSerialAbove(const std::string& previous, oqcFileSealer& sealer, bool given, std::string& serial,
                      std::string& error) {
  bool found = false;
  oq::cmn::oqUInt64 before = 0, now = 0;
  // An unreadable earlier publication is an error, not a first publication, since its serial could
  // be higher than the new one.
  if (!PublishedSerial(previous, sealer, found, before, error)) return false;
  if (!found) return true;
  if (!oqfParseSerial(serial, now)) {
    error = "serial \"" + serial + "\" malformed";
    return false;
  }
  // With 100 published and 100 chosen by the clock, serial becomes "101". At UINT64_MAX adding one
  // would wrap to 0, so that case falls through to the refusal below.
  if (now <= before && !given && before < UINT64_MAX) {
    // The clock gave no higher serial (a second publication within the second, or a clock behind).
    serial = std::to_string(before + 1);
    return true;
  }
  if (now <= before) {
    error = "serial " + std::to_string(now) + " is not above " + std::to_string(before) + ", the serial of " +
            previous + ": clients that accepted it refuse a serial that is not higher (give a higher --serial)";
    return false;
  }
  return true;
}

}  // namespace tvgpub
