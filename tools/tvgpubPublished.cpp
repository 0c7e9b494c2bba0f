#include "tvgpubPublished.h"

#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqcFileSealer.h"
#include "tvgpubArgs.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace tvgpub {

namespace {

bool SameText(const std::string& a, const std::string& b) { return oqcStringUtil::CompareNoCase(a, b) == 0; }

bool HasScheme(const std::string& text) {
  const std::string scheme = oqcStringUtil::Left(text, 4);
  return SameText(scheme, "http") || SameText(scheme, "file");
}

}  // namespace

bool IsUrl(const std::string& location) { return location.find("://") != std::string::npos && HasScheme(location); }

bool PublishedUpdate::Open(const std::string& location, oqcCryptoModule* module, std::string& error) {
  module_ = module;
  remote_ = IsUrl(location);
  location_ = remote_ ? oqcPathUtil::AppendSeparator(location) : oqcPathUtil::RemoveSeparator(AbsolutePath(location));
  if (temp_.path().empty()) {
    error = "cannot create a temporary folder";
    return false;
  }
  if (!engine_.Init(module, true, Options().codecPath, temp_.path() + "/agent/tvginst") || !engine_.archiveReady) {
    error = Options().codecPath + ": cannot load the archive codec library";
    return false;
  }
  std::string archive = location_ + "/tvginst.oqc.7z";
  if (remote_) {
    archive = temp_.path() + "/tvginst.oqc.7z";
    if (engine_.Fetch(location_ + "tvginst.oqc.7z", archive) != 0) {
      error = location_ + "tvginst.oqc.7z: the agent could not fetch it: " + engine_.lastError;
      return false;
    }
  } else if (!IsRegularFile(archive)) {
    error = archive + ": no policy archive";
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
  if (!xml.FindChildNode("policy")) {
    error = "tvginst.oqc: the policy has no <policy> element";
    return false;
  }
  if (xml.FindChildNode("updateUrl")) {
    xml.GetNodeValue(updateUrl_);
  } else {
    xml.InsertChildEnd("updateUrl");
  }
  xml.SetNodeValue(remote_ ? location_ : "file://" + location_ + "/");
  xml.FindParentNode();
  xml.FindParentNode();
  updateUrl_ = oqcPathUtil::AppendSeparator(updateUrl_);

  engine_.ReadPolicyHeader(xml);
  engine_.ReadScripts(xml, "onEnter", engine_.policy->onEnter);
  oq::cmn::oqUInt32 result = engine_.ReadServices(xml);
  if (result == 0) {
    engine_.ReadScripts(xml, "onLeave", engine_.policy->onLeave);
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
  return true;
}

bool PublishedUpdate::Relative(const std::string& source, std::string& relative) const {
  relative = source;
  if (HasScheme(source)) {
    if (!SameText(source.substr(0, updateUrl_.size()), updateUrl_)) return false;
    relative = source.substr(updateUrl_.size());
  }
  return true;
}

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
  if (engine_.Fetch(url, path) != 0) {
    problem = url + ": archive missing: " + engine_.lastError;
    return false;
  }
  return true;
}

}  // namespace tvgpub
