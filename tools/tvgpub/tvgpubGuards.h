// The publisher's guards that publish and package share: the serial lineage of a published folder,
// whether a policy-signing key is the one this build trusts, and whether it is a development key.
#pragma once

#include <vector>

#include "trust/oqRootOfTrust.h"

#include <string>

#include "oq/cmn/oqTypes.h"

class oqcFileSealer;

namespace tvgpub {

// The policy serial of the update published in folder (its tvginst.oqc.7z). found is false when the
// folder holds no policy archive; false with error when it holds one that cannot be read.
bool PublishedSerial(const std::string& folder, oqcFileSealer& sealer, bool& found, oq::cmn::oqUInt64& serial,
                     std::string& error);

// The raw Ed25519 public key, as hex, of a PEM public or private key; "" when it is none.
std::string PublicKeyHexOfPem(const std::string& pem);
// The public key the agents of this build trust for policy documents, as hex.
std::string TrustedPolicyKeyHex();
// Whether the key with this public half is the development key generated in this build tree.
bool IsDevelopmentPolicyKey(const std::string& publicHex);
// Whether the agents of this build trust the module signed with the development key of this build tree.
bool TrustsDevelopmentModuleKey();
// A warning on standard error (also under --quiet): the documents are signed with the development key.
void WarnDevelopmentKey(const std::string& what);

}  // namespace tvgpub

namespace tvgpub {

// Refuses (false with error) signing keys that agents holding root would not accept: a key the root's
// policy role does not name, or fewer keys than its threshold; unless allowed. Warns when one is the
// development key.
bool CheckSigningKeys(const std::vector<std::string>& publicHexes, const oqsRoot& root, bool allowUntrusted,
                      const std::string& what, std::string& error);
// Refuses (false with error) a serial that is not above the one published in previous (no publication
// there: any serial). A serial tvgpub chose (given is false) is raised to one above instead.
bool CheckSerialAbove(const std::string& previous, oqcFileSealer& sealer, bool given, std::string& serial,
                      std::string& error);

}  // namespace tvgpub
