// Signatures and freshness of the policy and redirection documents tvgpub publishes: the signing
// key, the ".sig" entry beside a sealed document, and the serial and expires attributes.
#pragma once

#include <string>
#include <vector>

#include "trust/oqRootOfTrust.h"

#include "tvgpubArgs.h"
#include "tvgpubCommon.h"

namespace tvgpub {

// The path of the policy-signing key: --policy-key, or this build's (its development key unless
// TVG_POLICY_SIGNING_KEY was set). Empty when there is neither.
std::string PolicyKeyPath(const Args& args);
// Reads the PEM private key at path; false with error.
bool ReadPolicyKey(const std::string& path, std::string& pem, std::string& error);
// The raw Ed25519 public key of the PEM private key, in lowercase hexadecimal; empty when it is not
// an Ed25519 key. What names the signing key in reports: the private key is never shown.
std::string PolicyPublicKeyHex(const std::string& pem);
// Wipes the key text.
void ForgetPolicyKey(std::string& pem);
// Every --policy-key given, in order, or this build's key when none is.
std::vector<std::string> PolicyKeyPaths(const Args& args);
// Reads each PEM private key; false with error (nothing kept).
bool ReadPolicyKeys(const std::vector<std::string>& paths, std::vector<std::string>& pems, std::string& error);
// Wipes the keys when it goes out of scope.
struct PolicyKeysWipe {
  std::vector<std::string>& pems;
  ~PolicyKeysWipe() {
    for (std::string& pem : pems) ForgetPolicyKey(pem);
  }
};

// Writes sealedPath + ".sig": the raw Ed25519 signature over the sealed file's bytes.
bool WriteDocumentSignature(const std::string& sealedPath, const std::string& keyPem, std::string& error);

// Writes archivePath + ".sig", the detached signature file: this build's product, role, place and the
// archive's size and SHA-256, signed with keyPem (docs/formats.md).
bool WriteArchiveSignature(const std::string& archivePath, const std::string& role, const std::string& place,
                           const std::string& keyPem, std::string& error);
// The same signed by every key of keyPems (one ed25519 line each).
bool WriteArchiveSignature(const std::string& archivePath, const std::string& role, const std::string& place,
                           const std::vector<std::string>& keyPems, std::string& error);
// The same for the product identity product (another product of the same publisher).
bool WriteArchiveSignature(const std::string& archivePath, const std::string& product, const std::string& role,
                           const std::string& place, const std::string& keyPem, std::string& error);
// Empty when the agent accepts the archive at archivePath with the detached signature file at
// signaturePath in that role and place, judged by the policy role of root (default: this build's first
// root); else why not (the agent's reason first).
std::string ArchiveSignatureProblem(const std::string& archivePath, const std::string& signaturePath,
                                    const std::string& role, const std::string& place,
                                    const oqsRoot* root = nullptr);

// Days a publication stays valid unless --expires says otherwise.
constexpr int kDefaultExpiryDays = 30;

// Checks --serial and --expires (expires must lie in the future; default: kDefaultExpiryDays from now);
// serial defaults to the current UTC time in seconds since 1970, so that later publications always
// rise. Warns on standard error when expires is less than a day away. False with error.
bool ReadFreshnessOptions(const Args& args, std::string& serial, std::string& expires, std::string& error);
// Sets serial and (unless empty) expires on the root element of the document text.
bool StampFreshness(std::string& text, const std::string& root, const std::string& serial, const std::string& expires);

// Sets minSerial (the lowest serial the agent accepts for that redirection) on every fileRedirection
// element of the policy text.
bool StampMinSerial(std::string& text, const std::string& serial);

}  // namespace tvgpub
