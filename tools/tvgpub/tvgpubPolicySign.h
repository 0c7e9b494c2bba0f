// Signatures and freshness of the policy and redirection documents tvgpub publishes: the signing
// key, the ".sig" entry beside a sealed document, and the serial and expires attributes.
#pragma once

#include <string>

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

// Writes sealedPath + ".sig": the raw Ed25519 signature over the sealed file's bytes.
bool WriteDocumentSignature(const std::string& sealedPath, const std::string& keyPem, std::string& error);

// Checks --serial and --expires (expires must lie in the future); serial defaults to the current UTC
// time in seconds since 1970, so that later publications always rise. False with error.
bool ReadFreshnessOptions(const Args& args, std::string& serial, std::string& expires, std::string& error);
// Sets serial and (unless empty) expires on the root element of the document text.
bool StampFreshness(std::string& text, const std::string& root, const std::string& serial, const std::string& expires);

}  // namespace tvgpub
