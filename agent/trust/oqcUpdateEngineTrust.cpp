// The engine's trust in the documents it reads: detached signatures checked before an archive is
// parsed, serials that never go back (recorded as soon as a document is accepted), expiry, and the
// state file that remembers the serials.
#include <ctime>
#include <fstream>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "install/oqFileDigest.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqSignedArchive.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;
using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

namespace {

// Sealed documents are small; anything larger is not read at all.
constexpr std::streamoff kMaxDocumentSize = 64 << 20;

// The whole file when it is at most limit bytes long.
bool ReadSmallFile(const oqString& path, std::streamoff limit, oqString& bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0 || size > limit) return false;
  bytes.assign(static_cast<size_t>(size), '\0');
  in.seekg(0);
  return size == 0 || static_cast<bool>(in.read(&bytes[0], size));
}

}  // namespace

oqeDocumentRead oqcUpdateEngine::FetchSignedArchive(const oqString& url, const oqString& localPath,
                                                    const oqString& role, const oqString& place, oqString& reason) {
  const oqString signaturePath = localPath + kArchiveSignatureSuffix;
  oqcFileUtil::Delete(localPath);
  oqcFileUtil::Delete(signaturePath);
  if (!tvg::settings::kPolicySignatures) return Fetch(url, localPath) == 0 ? DOCUMENT_READ : DOCUMENT_UNREADABLE;

  // The detached signature comes first, small and bounded; the archive only once it is trusted.
  oqString text;
  // A signature file that does not arrive is a document that does not arrive (retried, or skipped
  // when optional); one that arrives empty of signatures is "signature missing".
  if (Fetch(url + kArchiveSignatureSuffix, signaturePath, kMaxSignatureFileSize) != 0) return DOCUMENT_UNREADABLE;
  if (!ReadSmallFile(signaturePath, kMaxSignatureFileSize, text)) {
    reason = "signature invalid";
    return DOCUMENT_REFUSED;
  }
  oqsSignatureFile file;
  if (!oqfCheckSignatureFile(text, documentKeys, oqfBuiltInProductId(), role, place, file, reason)) {
    return DOCUMENT_REFUSED;
  }
  const oqsArchiveStatement& statement = file.statement;
  if (statement.size == 0 || statement.size > documentCap) {
    reason = "signed size " + std::to_string(statement.size) + " out of bounds";
    return DOCUMENT_REFUSED;
  }
  // No more than the signed size is taken in, and those bytes must be the signed ones before the codec
  // sees them.
  if (Fetch(url, localPath, statement.size) != 0) return DOCUMENT_UNREADABLE;
  const oqString digest = fetchedDigest.empty() ? oqfGetFileHash(localPath) : fetchedDigest;
  if (oqfGetFileSize(localPath) != statement.size || digest.empty() ||
      oqcStringUtil::CompareNoCase(digest, statement.sha256) != 0) {
    oqcFileUtil::Delete(localPath);
    reason = "archive differs from its signature";
    return DOCUMENT_REFUSED;
  }
  return DOCUMENT_READ;
}

oqString oqcUpdateEngine::PolicyPlace(const oqString& policyUrl) const {
  const oqString folder = "file://" + oqcPathUtil::GetDirectoryName(agentPath);
  if (policyUrl.size() > folder.size() && policyUrl.compare(0, folder.size(), folder) == 0) {
    return policyUrl.substr(folder.size());
  }
  return oqcPathUtil::GetFileName(policyUrl);
}

oqeDocumentRead oqcUpdateEngine::ReadSignedDocument(const oqString& path, oqString& text, oqString&) {
  // The archive this document came from was authenticated whole before it was unpacked.
  oqString sealed;
  if (!ReadSmallFile(path, kMaxDocumentSize, sealed) || sealed.empty()) return DOCUMENT_UNREADABLE;
  std::vector<char> plain(sealed.size());
  oqUInt32 length = static_cast<oqUInt32>(plain.size());
  oqcFileSealer sealer(module);
  if (!sealer.UnsealBuffer(sealed.data(), static_cast<oqUInt32>(sealed.size()), plain.data(), length)) {
    return DOCUMENT_UNREADABLE;
  }
  oqString unsealed(plain.data(), length);
  text = unsealed.substr(0, unsealed.find('\0'));
  return DOCUMENT_READ;
}

bool oqcUpdateEngine::CheckFreshness(oqcMarkup& xml, const oqString& url, oqUInt64 minSerial, oqString& reason) {
  if (!tvg::settings::kPolicySignatures) return true;
  oqUInt64 serial = 0;
  oqString text;
  if (xml.GetAttribText("serial", text) && !oqfParseSerial(text, serial)) {
    reason = "serial malformed";
    return false;
  }
  const oqUInt64 recorded = state.Recorded(url);
  if (serial < recorded) {
    reason = "serial " + std::to_string(serial) + " below " + std::to_string(recorded);
    return false;
  }
  if (serial < minSerial) {
    reason = "serial " + std::to_string(serial) + " below " + std::to_string(minSerial) + " named by the policy";
    return false;
  }
  if (!xml.GetAttribText("expires", text)) {
    reason = "expires missing";
    return false;
  }
  oqInt64 expires = 0;
  if (!oqfParseUtcTime(text, expires)) {
    reason = "expires malformed";
    return false;
  }
  if (static_cast<oqInt64>(std::time(nullptr)) >= expires) {
    reason = "expired " + text;
    return false;
  }
  // The serial is recorded the moment the document is accepted: a run that fails later must not leave
  // the door open to an older document.
  return RecordSerial(url, serial, reason);
}

bool oqcUpdateEngine::CheckFreshness(const oqString& text, const oqString& root, const oqString& url,
                                     oqUInt64 minSerial, oqString& reason) {
  if (!tvg::settings::kPolicySignatures) return true;
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode(root)) return true;
  return CheckFreshness(xml, url, minSerial, reason);
}

bool oqcUpdateEngine::RecordSerial(const oqString& url, oqUInt64 serial, oqString& reason) {
  accepted.Raise(url, serial);
  if (serial <= state.Recorded(url)) return true;  // nothing new: the file is not rewritten
  oqcUpdateState raised = state;
  raised.Raise(url, serial);
  oqcFileSealer sealer(module);
  if (!raised.Save(GetStatePath(), sealer)) {
    stateNotWritten = true;
    reason = "serial not recorded";
    return false;
  }
  state = raised;
  return true;
}

oqString oqcUpdateEngine::GetStatePath() const {
  return oqcPathUtil::GetDirectoryName(agentPath) + kUpdateStateFileName;
}

bool oqcUpdateEngine::LoadState() {
  stateNotWritten = false;
  accepted.Clear();
  if (!tvg::settings::kPolicySignatures) return true;
  oqcFileSealer sealer(module);
  if (!state.Load(GetStatePath(), sealer)) {
    lastError = std::string("[State][") + kUpdateStateFileName + "][unreadable]";
    return false;
  }
  return true;
}
