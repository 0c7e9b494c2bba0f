// The engine's root of trust: the stored root, the walk along the chain of newer roots, and the
// keys documents are judged by.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqDurableFile.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqRootOfTrust.h"
#include "trust/oqSignedArchive.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcFileUtil;
using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

namespace {

bool ReadSmallFile(const oqString& path, std::streamoff limit, oqString& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > limit) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  in.seekg(0);
  return size == 0 || static_cast<bool>(in.read(&bytes[0], size));
}

oqString RootLabel(oqUInt64 version) { return "[Root][root " + std::to_string(version) + "]"; }

// The policy's own update URL (its first "policy/updateUrl"), with a trailing '/'; "" when it names none.
oqString PolicyUpdateUrl(const oqString& text) {
  oqcMarkup xml;
  oqString url;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode("oqUpdate") || !xml.FindChildNode("policy") ||
      !xml.FindChildNode("updateUrl") || !xml.GetNodeValue(url) || url.empty()) {
    return oqString();
  }
  return oqcPathUtil::AppendSeparator(url);
}

}  // namespace

oqString oqcUpdateEngine::GetRootPath() const {
  return oqcPathUtil::GetDirectoryName(agentPath) + kRootStateFileName;
}

bool oqcUpdateEngine::LoadRoot() {
  trustedRoot = oqfBuiltInRoot();
  rootUrl.clear();
  if (tvg::settings::kPolicySignatures) {
    struct stat info {};
    const oqString path = GetRootPath();
    if (lstat(path.c_str(), &info) == 0 || errno != ENOENT) {
      oqcFileSealer sealer(module);
      oqString text, url;
      oqsRoot stored;
      if (!sealer.UnsealFileToString(path, text) || !oqfParseStoredRoot(text, stored, url) ||
          stored.product != trustedRoot.product) {
        lastError = std::string("[Root][") + kRootStateFileName + "][unreadable]";
        return false;
      }
      rootUrl = url;
      // A newer agent may carry a newer first root than the one this client stored.
      if (stored.version > trustedRoot.version) trustedRoot = stored;
    }
  }
  if (!oqfRoleTrustedKeys(trustedRoot.policy, documentKeys)) documentKeys = oqsTrustedKeys();
  return true;
}

bool oqcUpdateEngine::SaveRoot(const oqsRoot& root, const oqString& url) {
  const oqString text = oqfFormatStoredRoot(root, url);
  oqcFileSealer sealer(module);
  oqUInt32 length = oqcFileSealer::GetSealedSize(static_cast<oqUInt32>(text.size()));
  std::vector<char> sealed(length);
  if (length == 0 || !sealer.SealString(text, sealed.data(), length) ||
      !oq::cmn::oqfWriteFileAtomically(GetRootPath(), sealed.data(), length, 0600)) {
    lastError = std::string("[Root][") + kRootStateFileName + "][not written]";
    return false;
  }
  return true;
}

oqUInt32 oqcUpdateEngine::WalkRoots(const oqString& base) {
  if (!tvg::settings::kPolicySignatures) return UPDATE_OK;
  const oqString folder = base + kRootFolder;
  for (oqUInt32 step = 0; step < kMaxRootWalk; ++step) {
    const oqUInt64 version = trustedRoot.version + 1;
    const oqString name = std::to_string(version) + kRootSuffix;
    const oqString localPath = workFolder + "/" + name;
    const oqString label = RootLabel(version);
    const oqString before = lastError;
    oqString text, signatures;
    if (Fetch(folder + name, localPath, kMaxRootFileSize) != UPDATE_OK) {
      if (fetchRefusedSize != 0) {
        lastError = label + "[too large]";
        return UPDATE_ERR_POLICY;
      }
      lastError = before;  // no newer root: the walk ends here
      break;
    }
    if (Fetch(folder + name + kArchiveSignatureSuffix, localPath + kArchiveSignatureSuffix,
              kMaxRootSignatureFileSize) != UPDATE_OK) {
      lastError = label + (fetchRefusedSize != 0 ? "[signature invalid]" : "[signature missing]");
      return UPDATE_ERR_POLICY;
    }
    oqsRoot next;
    oqString reason = "signature invalid";
    if (!ReadSmallFile(localPath, kMaxRootFileSize, text) ||
        !ReadSmallFile(localPath + kArchiveSignatureSuffix, kMaxRootSignatureFileSize, signatures) ||
        !oqfCheckNextRoot(trustedRoot, text, signatures, next, reason)) {
      lastError = label + "[" + reason + "]";
      return UPDATE_ERR_POLICY;
    }
    oqcFileUtil::Delete(localPath);
    oqcFileUtil::Delete(localPath + kArchiveSignatureSuffix);

    // Stored the moment it is accepted: a server that makes this run fail later cannot take it back.
    if (!SaveRoot(next, rootUrl)) return UPDATE_ERR_STATE;
    trustedRoot = next;
    if (!oqfRoleTrustedKeys(trustedRoot.policy, documentKeys)) documentKeys = oqsTrustedKeys();
  }
  return UPDATE_OK;
}

oqUInt32 oqcUpdateEngine::CheckRootExpiry() {
  if (!tvg::settings::kPolicySignatures) return UPDATE_OK;
  if (static_cast<oqInt64>(std::time(nullptr)) < trustedRoot.expiresAt) return UPDATE_OK;
  lastError = RootLabel(trustedRoot.version) + "[expired " + trustedRoot.expires + "]";
  return UPDATE_ERR_POLICY;
}

oqUInt32 oqcUpdateEngine::FollowRootsOfPolicy(const oqString& archivePath, const oqString& policyPath,
                                              const oqString& policyUrl) {
  if (!tvg::settings::kPolicySignatures) return UPDATE_OK;
  const oqUInt64 judgedBy = trustedRoot.version;
  oqString text, reason;
  oqString url;
  if (ReadSignedDocument(policyPath, text, reason) == DOCUMENT_READ) url = PolicyUpdateUrl(text);
  // The remembered URL was walked before the policy was judged.
  if (!url.empty() && url != rootUrl) {
    const oqUInt32 walked = WalkRoots(url);
    if (walked != UPDATE_OK) return walked;
  }
  const oqUInt32 fresh = CheckRootExpiry();
  if (fresh != UPDATE_OK) return fresh;
  if (trustedRoot.version != judgedBy) {
    const oqUInt32 judged = JudgePolicyAgain(archivePath, policyPath, policyUrl);
    if (judged != UPDATE_OK) return judged;
  }
  // The next run walks this policy's update URL before it judges a policy: a policy the current root
  // refuses may be signed by keys only a newer root names.
  if (!url.empty() && url != rootUrl) {
    if (!SaveRoot(trustedRoot, url)) return UPDATE_ERR_STATE;
    rootUrl = url;
  }
  return UPDATE_OK;
}

oqUInt32 oqcUpdateEngine::JudgePolicyAgain(const oqString& archivePath, const oqString& policyPath,
                                           const oqString& policyUrl) {
  // The policy was judged by an older root: it stands only if the newest one still trusts it.
  oqString signatureText, refusal;
  oqsSignatureFile file;
  const oqString name = oqcPathUtil::GetFileName(policyPath);
  if (!ReadSmallFile(archivePath + kArchiveSignatureSuffix, kMaxSignatureFileSize, signatureText) ||
      !oqfCheckSignatureFile(signatureText, documentKeys, oqfBuiltInProductId(), kRolePolicy, PolicyPlace(policyUrl),
                             file, refusal)) {
    if (refusal.empty()) refusal = "signature invalid";
    lastError = oqcStringUtil::Format("[Path]:[%s], [Policy][%s][%s]", policyPath.c_str(), name.c_str(),
                                      refusal.c_str());
    return UPDATE_ERR_POLICY;
  }
  return UPDATE_OK;
}
