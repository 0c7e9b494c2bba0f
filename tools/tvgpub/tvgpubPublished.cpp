/*
 * Opens a published update location, a local folder or a URL, and puts it through the agent's own
 * engine to learn whether the agent would accept it. Open settles where the documents are, walks
 * the roots, checks the policy archive's signature, unpacks and unseals it, then hands the text to
 * ReadPolicy. ReadPolicy checks freshness, points updateUrl at the published location, checks the
 * redirections and lets the engine read the services. Refusals of signed documents collect in
 * problems_, accepted ones in notes_ and documents_. Relative and Archive depend on the updateUrl_
 * that ReadPolicy saves, so Open has to come first.
 */
#include "tvgpubPublished.h"

#include <ctime>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "policy/oqPolicyLocation.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "trust/oqSignedArchive.h"
#include "tvg/tvgSettings.h"
#include "tvgpubArgs.h"
#include "tvgpubDescription.h"
#include "tvgpubJson.h"
#include "tvgpubPolicySign.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

// The place a published policy archive is signed for: beside the agent.
const char kPolicyPlace[] = "tvginst.oqc.7z";

bool SameText(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

// Compares just the first four characters, so https passes as well as http.
bool HasScheme(const std::string& text) {
  const std::string scheme = oqcStringUtil::Left(text, 4);
  return SameText(scheme, "http") || SameText(scheme, "file");
}

// The root element's serial and expires, as the agent reads them: empty when it accepts them (summary
// describes them, facts holds them as JSON members), else why not.
std::string FreshnessProblem(oqcMarkup& xml, oq::cmn::oqUInt64 minSerial, std::string& summary, JsonObject& facts) {
  std::string serial, expires;
  // Stays 0 when the serial attribute is absent, so such a document passes a minSerial of 0 and
  // fails any higher one: with minSerial 5 the answer is "serial 0 below 5". A serial equal to
  // minSerial is accepted.
  oq::cmn::oqUInt64 number = 0;
  facts.AddString("signature", tvg::settings::kPolicySignatures ? "valid" : "not checked");
  summary = tvg::settings::kPolicySignatures ? "signature valid, serial " : "signatures not checked (OFF build), serial ";
  if (!xml.GetAttribText("serial", serial)) {
    summary += "0 (none)";
  } else if (!oqfParseSerial(serial, number)) {
    return "serial \"" + serial + "\" malformed: the agent refuses the document";
  } else {
    summary += serial;
  }
  if (number < minSerial) {
    return "serial " + std::to_string(number) + " below " + std::to_string(minSerial) +
           " named by the policy (minSerial): the agent refuses the document";
  }
  if (xml.GetAttribText("expires", expires)) {
    oq::cmn::oqInt64 when = 0;
    if (!oqfParseUtcTime(expires, when)) return "expires \"" + expires + "\" malformed: the agent refuses the document";
    // The expiry second itself already counts as expired, because the comparison is >=.
    if (static_cast<oq::cmn::oqInt64>(std::time(nullptr)) >= when) {
      return "expired " + expires + ": the agent refuses the document";
    }
    summary += ", expires " + expires;
  } else if (tvg::settings::kPolicySignatures) {
    return "expires missing: the agent refuses a document without an expiry";
  } else {
    summary += ", no expiry";
  }
  // Reached only by an accepted document, so after a refusal facts lacks these two members. Add
  // takes raw JSON, which is why a missing expiry can be written as a bare null while a present
  // one goes through JsonString.
  facts.Add("serial", std::to_string(number)).Add("expires", expires.empty() ? "null" : JsonString(expires));
  return "";
}

// Calls visit with the cursor on each child element named name (any letter case, as the agent reads
// them); the cursor returns to the parent.
template <typename Visit>
void ForEachChild(oqcMarkup& xml, const std::string& name, Visit visit) {
  // With no such child the cursor has not descended, so returning here must skip the
  // FindParentNode below.
  if (!xml.FindChildNode(name)) return;
  do {
    std::string element;
    // FindNextNode steps through siblings of every name, so each one is tested again here. The
    // visitor must leave the cursor on the element it was given, or the walk continues from the
    // wrong place.
    if (xml.GetNodeName(element) && SameText(element, name)) visit();
  } while (xml.FindNextNode());
  xml.FindParentNode();
}

}  // namespace

bool IsUrl(const std::string& location) { return location.find("://") != std::string::npos && HasScheme(location); }

bool PublishedUpdate::Open(const std::string& location, oqcCryptoModule* module, std::string& error) {
  module_ = module;
  remote_ = IsUrl(location);
  // A remote location_ ends with a separator and a local one does not. Later code relies on this:
  // it appends names directly to a remote location_ but puts "/" before them for a local one.
  location_ = remote_ ? oqcPathUtil::AppendSeparator(location) : oqcPathUtil::RemoveSeparator(AbsolutePath(location));
  if (temp_.path().empty()) {
    error = "cannot create a temporary folder";
    return false;
  }
  if (!engine_.Init(module, true, Options().codecPath, temp_.path() + "/agent/tvginst") || !engine_.archiveReady) {
    error = Options().codecPath + ": cannot load the archive codec library";
    return false;
  }
  MakeFolders(temp_.path() + "/agent", error);
  std::string archive = location_ + "/tvginst.oqc.7z";
  if (remote_) {
    archive = temp_.path() + "/tvginst.oqc.7z";
    // A missing signature shows as such below.
    engine_.Fetch(location_ + "tvginst.oqc.7z" + kArchiveSignatureSuffix, archive + kArchiveSignatureSuffix,
                  kMaxSignatureFileSize);
    if (engine_.Fetch(location_ + "tvginst.oqc.7z", archive) != 0) {
      error = location_ + "tvginst.oqc.7z: the agent could not fetch it: " + engine_.lastError;
      return false;
    }
  } else if (!IsRegularFile(archive)) {
    error = archive + ": no policy archive";
    return false;
  }
  // As the agent does: the chain of roots published beside the documents is walked first, and every
  // signature is judged by the newest root's policy keys.
  if (tvg::settings::kPolicySignatures) {
    engine_.LoadRoot();
    if (engine_.WalkRoots(remote_ ? location_ : "file://" + location_ + "/") != 0 ||
        engine_.CheckRootExpiry() != 0) {
      problems_.emplace_back("root", engine_.lastError);
      error = location_ + ": the agent refuses its chain of roots: " + engine_.lastError;
      return false;
    }
    notes_.push_back("root " + std::to_string(engine_.trustedRoot.version) + ": policy keys " +
                     std::to_string(engine_.trustedRoot.policy.keys.size()) + ", threshold " +
                     std::to_string(engine_.trustedRoot.policy.threshold) + ", expires " +
                     engine_.trustedRoot.expires);
  }
  // The archive is authenticated before it is unpacked.
  const std::string signature = ArchiveSignatureProblem(archive, archive + kArchiveSignatureSuffix, kRolePolicy,
                                                        kPolicyPlace, &engine_.trustedRoot);
  // A refusal is recorded in problems_ as well as in error, whereas a missing archive or a failed
  // unseal sets error alone.
  if (!signature.empty()) {
    problems_.emplace_back("policy tvginst.oqc", signature);
    error = archive + ": the agent refuses this policy";
    return false;
  }
  std::vector<std::string> items;
  const std::string folder = temp_.path() + "/policy";
  if (!ExtractArchive(archive, folder, items, error)) return false;
  const std::string sealed = folder + "/tvginst.oqc";
  if (!IsRegularFile(sealed)) {
    error = archive + ": does not hold tvginst.oqc";
    return false;
  }
  oqcFileSealer sealer(module_);
  // text_ receives the unsealed XML, which is the input of ReadPolicy.
  if (!sealer.UnsealFileToString(sealed, text_)) {
    error = archive + ": tvginst.oqc cannot be unsealed with this build's key";
    return false;
  }
  return ReadPolicy(error);
}

// The agent's reader, with the published location standing in for updateUrl.
bool PublishedUpdate::ReadPolicy(std::string& error) {
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text_) || !xml.FindFirstNode("oqUpdate")) {
    error = "tvginst.oqc: no <oqUpdate> policy document";
    return false;
  }
  std::string summary;
  JsonObject facts;
  facts.AddString("document", "policy tvginst.oqc");
  // A minimum of 0 sets no lower bound: nothing names a least serial for the policy itself, as it
  // does for redirections.
  const std::string stale = FreshnessProblem(xml, 0, summary, facts);
  if (!stale.empty()) {
    problems_.emplace_back("policy tvginst.oqc", stale);
    error = "tvginst.oqc: the agent refuses this policy";
    return false;
  }
  notes_.push_back("policy tvginst.oqc: " + summary);
  documents_.push_back(facts.Text());
  if (!xml.FindChildNode("policy")) {
    error = "tvginst.oqc: the policy has no <policy> element";
    return false;
  }
  if (xml.FindChildNode("updateUrl")) {
    // The original value is kept before the node is overwritten, because Relative needs it to
    // recognise absolute sources below the published address.
    xml.GetNodeValue(updateUrl_);
  } else {
    xml.InsertChildEnd("updateUrl");
  }
  // Makes the engine resolve against the location under test rather than the address the policy
  // names.
  xml.SetNodeValue(remote_ ? location_ : "file://" + location_ + "/");
  // Two steps up, from updateUrl to policy and then to the root, whose service children
  // CheckRedirections looks for.
  xml.FindParentNode();
  xml.FindParentNode();
  updateUrl_ = oqcPathUtil::AppendSeparator(updateUrl_);
  // Runs ahead of the engine's reading, so the reason a particular redirection fails is in
  // problems_ even if the engine then refuses the whole policy.
  CheckRedirections(xml);
  if (xml.FindChildNode("customer")) {
    CheckRedirections(xml);
    xml.FindParentNode();
  }

  engine_.ReadPolicyHeader(xml);
  engine_.ReadScripts(xml, "onEnter", engine_.policy->onEnter);
  oq::cmn::oqUInt32 result = engine_.ReadServices(xml);
  if (result == 0) {
    engine_.ReadScripts(xml, "onLeave", engine_.policy->onLeave);
    // The customer element is read as a second policy body into the same engine_.policy, and only
    // if the main services were read without error. The cursor may stay inside it, since xml is
    // not used afterwards.
    if (xml.FindChildNode("customer")) {
      engine_.ReadPolicyHeader(xml);
      engine_.ReadScripts(xml, "onEnter", engine_.policy->onEnter);
      result = engine_.ReadServices(xml);
      engine_.ReadScripts(xml, "onLeave", engine_.policy->onLeave);
    }
  }
  if (result != 0) {
    std::string why = engine_.policyError.empty() ? "" : ": " + engine_.policyError;
    if (!engine_.lastError.empty()) why += " (" + engine_.lastError + ")";
    error = "the agent would refuse this policy (result " + std::to_string(result) + ")" + why;
    return false;
  }
  // True means the engine read the policy; problems_ can still hold entries from
  // CheckRedirections, which does not stop the reading.
  return true;
}

// Expects the cursor on the element that holds the service children, the root or customer, and
// leaves it there. A return inside the inner lambda gives up on one redirection only, and the loop
// goes on with the next.
void PublishedUpdate::CheckRedirections(oqcMarkup& xml) {
  ForEachChild(xml, "service", [&]() {
    ForEachChild(xml, "fileRedirection", [&]() {
      std::string place, minText;
      oq::cmn::oqUInt64 minSerial = 0;
      if (xml.GetAttribText("minSerial", minText) && !oqfParseSerial(minText, minSerial)) {
        problems_.emplace_back("policy tvginst.oqc", "minSerial \"" + minText + "\" malformed: the agent refuses the policy");
        return;
      }
      if (xml.FindChildNode("source")) {
        xml.GetNodeValue(place);
        // Has to come before any of the returns below, because ForEachChild needs the cursor back
        // on the fileRedirection element.
        xml.FindParentNode();
      }
      // place keeps the text exactly as the policy has it, since the signature is checked against
      // that, while source becomes the path to look up. If the kernel major version is 6, place
      // "/drv/$kversion$/r.7z" gives source "drv/6/r.7z".
      std::string source = place;
      if (!source.empty() && source[0] == '/') source = source.substr(1);
      source = oqcStringUtil::Replace(source, "$kversion$", oqfGetKernelMajorVersion());
      std::string relative, archive, problem;
      if (source.empty() || !Relative(source, relative)) return;  // reported by the reader, or not ours
      const std::string who = "redirection " + source;
      // The counter gives each redirection its own folders, so equal file names do not collide. It
      // is raised before LocalArchive reads it: the first redirection unpacks into redirections/0
      // but is fetched into fetched/d1.
      const std::string folder = temp_.path() + "/redirections/" + std::to_string(fetched_++);
      if (!LocalArchive(relative, oqcPathUtil::GetFileName(relative), archive, problem)) {
        problems_.emplace_back(who, problem);
        return;
      }
      const std::string signature =
          ArchiveSignatureProblem(archive, archive + kArchiveSignatureSuffix, kRoleRedirection, place,
                                  &engine_.trustedRoot);
      if (!signature.empty()) {
        problems_.emplace_back(who, signature);
        return;
      }
      std::vector<std::string> items;
      if (!ExtractArchive(archive, folder, items, problem)) {
        problems_.emplace_back(who, problem);
        return;
      }
      const std::string document = folder + "/" + RedirectionItemName(source);
      std::string text, summary;
      oqcFileSealer sealer(module_);
      oqcMarkup redirection;
      if (!sealer.UnsealFileToString(document, text) || !redirection.XmlLoadMemory(text) ||
          !redirection.FindFirstNode("fileRedirection")) {
        problems_.emplace_back(who, "cannot be unsealed and read as a <fileRedirection> document");
        return;
      }
      JsonObject facts;
      facts.AddString("document", who);
      // Here the minimum comes from the policy's minSerial attribute, so a correctly signed but
      // older redirection document is still refused.
      const std::string stale = FreshnessProblem(redirection, minSerial, summary, facts);
      if (!stale.empty()) {
        problems_.emplace_back(who, stale);
        return;
      }
      notes_.push_back(who + ": " + summary);
      documents_.push_back(facts.Text());
    });
  });
}

// Finds the archive in the local folder, or fetches it together with its signature into the
// temporary folder. The caller looks for the signature at path plus the suffix in both cases.
bool PublishedUpdate::LocalArchive(const std::string& relative, const std::string& name, std::string& path,
                                   std::string& problem) {
  if (!remote_) {
    path = location_ + "/" + relative;
    if (IsRegularFile(path)) return true;
    problem = path + ": archive missing";
    return false;
  }
  // The letter d keeps these folders apart from the purely numeric ones that Archive creates under
  // fetched.
  path = temp_.path() + "/fetched/d" + std::to_string(fetched_) + "/" + name;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(path), problem)) return false;
  // The result is not tested, because a signature that did not arrive is reported by the caller's
  // ArchiveSignatureProblem.
  engine_.Fetch(location_ + relative + kArchiveSignatureSuffix, path + kArchiveSignatureSuffix, kMaxSignatureFileSize);
  if (engine_.Fetch(location_ + relative, path) == 0) return true;
  problem = location_ + relative + ": archive missing: " + engine_.lastError;
  return false;
}

bool PublishedUpdate::Relative(const std::string& source, std::string& relative) const {
  relative = source;
  if (HasScheme(source)) {
    if (!SameText(source.substr(0, updateUrl_.size()), updateUrl_)) return false;
    relative = source.substr(updateUrl_.size());
  }
  return true;
}

// Yields a local path to a file's archive, fetching it first when the location is remote. The
// index names the download folder, so callers must pass a different one for each file to keep
// equal names apart.
bool PublishedUpdate::Archive(const oqsUpdateFile& file, size_t index, std::string& path, std::string& problem) {
  std::string relative;
  if (!Relative(file.source, relative)) {
    problem = "source " + file.source + " is not below updateUrl " + updateUrl_ + ": cannot check it here";
    return false;
  }
  if (!remote_) {
    path = location_ + "/" + relative;
    if (!IsRegularFile(path)) {
      problem = path + ": archive missing";
      return false;
    }
    return true;
  }
  const std::string url = location_ + relative;
  path = temp_.path() + "/fetched/" + std::to_string(index) + "/" + oqcPathUtil::GetFileName(relative);
  std::string error;
  if (!MakeFolders(oqcPathUtil::GetDirectoryName(path), error)) {
    problem = error;
    return false;
  }
  // Bounded as the agent bounds a file's archive: by its published size, not by the cap of documents.
  const oq::cmn::oqUInt64 bound = file.zipSize > 0 ? static_cast<oq::cmn::oqUInt64>(file.zipSize) : engine_.documentCap;
  if (engine_.Fetch(url, path, bound) != 0) {
    problem = url + ": archive missing: " + engine_.lastError;
    return false;
  }
  return true;
}

}  // namespace tvgpub
