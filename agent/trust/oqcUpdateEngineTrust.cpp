// The engine's trust in the documents it reads: signatures over the sealed bytes, serials that never
// go back, expiry, and the state file that remembers the serials of completed runs.
#include <ctime>
#include <fstream>
#include <vector>

#include "manifest/oqcFileSealer.h"
#include "oq/cmn/oqcMarkup.h"
#include "oq/cmn/oqcPathUtil.h"
#include "run/oqcUpdateEngine.h"
#include "trust/oqDocumentFreshness.h"
#include "trust/oqDocumentSignature.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqcMarkup;
using oq::cmn::oqcPathUtil;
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

oqeDocumentRead oqcUpdateEngine::ReadSignedDocument(const oqString& path, oqString& text, oqString& reason) {
  oqString sealed;
  if (!ReadSmallFile(path, kMaxDocumentSize, sealed) || sealed.empty()) return DOCUMENT_UNREADABLE;
  if (tvg::settings::kPolicySignatures) {
    oqString signature;
    if (!ReadSmallFile(path + kDocumentSignatureSuffix, kDocumentSignatureSize + 1, signature)) {
      reason = "signature missing";
      return DOCUMENT_REFUSED;
    }
    if (!oqfVerifyTrustedDocumentSignature(sealed, signature)) {
      reason = "signature invalid";
      return DOCUMENT_REFUSED;
    }
  }
  // The bytes just verified are the ones unsealed: the file is not read a second time.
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

bool oqcUpdateEngine::CheckFreshness(oqcMarkup& xml, const oqString& url, oqString& reason) {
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
  if (xml.GetAttribText("expires", text)) {
    oqInt64 expires = 0;
    if (!oqfParseUtcTime(text, expires)) {
      reason = "expires malformed";
      return false;
    }
    if (static_cast<oqInt64>(std::time(nullptr)) >= expires) {
      reason = "expired " + text;
      return false;
    }
  }
  accepted.Raise(url, serial);
  return true;
}

bool oqcUpdateEngine::CheckFreshness(const oqString& text, const oqString& root, const oqString& url,
                                     oqString& reason) {
  if (!tvg::settings::kPolicySignatures) return true;
  oqcMarkup xml;
  if (!xml.XmlLoadMemory(text) || !xml.FindFirstNode(root)) return true;
  return CheckFreshness(xml, url, reason);
}

oqString oqcUpdateEngine::GetStatePath() const {
  return oqcPathUtil::GetDirectoryName(agentPath) + kUpdateStateFileName;
}

bool oqcUpdateEngine::LoadState() {
  accepted.Clear();
  if (!tvg::settings::kPolicySignatures) return true;
  oqcFileSealer sealer(module);
  if (!state.Load(GetStatePath(), sealer)) {
    lastError = std::string("[State][") + kUpdateStateFileName + "][unreadable]";
    return false;
  }
  return true;
}

bool oqcUpdateEngine::CommitState() {
  if (!tvg::settings::kPolicySignatures) return true;
  oqcUpdateState raised = state;
  raised.Raise(accepted);
  if (raised == state) return true;  // nothing new: the file is not rewritten
  oqcFileSealer sealer(module);
  if (!raised.Save(GetStatePath(), sealer)) {
    lastError = std::string("[State][") + kUpdateStateFileName + "][not written]";
    return false;
  }
  state = raised;
  return true;
}
