// The update engine's context: construction, Init, the work folder and the archive callbacks.
#include "run/oqcUpdateEngine.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "oq/cmn/oqc7ZipLibrary.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcZip.h"
#include "tvg/tvgSettings.h"

using oq::cmn::oqInt32;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqcDirUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

constexpr oqInt32 kOutOfMemory = static_cast<oqInt32>(0x8007000Eu);
constexpr oqInt32 kExtractAbort = static_cast<oqInt32>(0x80004004u);
const char kWorkLevels[] = "/install/temp";

bool IsFreeName(const oqString& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// A real folder (no link) of this process's user that neither group nor others can write to.
bool IsPrivateFolder(const oqString& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CreatePrivateFolder(const oqString& path) {
  if (mkdir(path.c_str(), 0700) == 0) return chmod(path.c_str(), 0700) == 0;
  return errno == EEXIST && IsPrivateFolder(path);
}

// UTF-8 decoded into code points; invalid sequences become U+FFFD.
oq::cmn::oqWString DecodeUtf8(const oqString& text) {
  oq::cmn::oqWString wide;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      wide.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    wide.push_back(static_cast<wchar_t>(code));
    i += static_cast<std::size_t>(length);
  }
  return wide;
}

// A new codec string holding password (empty when it is), as the codec expects in
// CryptoGetTextPassword; the codec frees it. The classic locale converts ASCII only; the password
// is UTF-8 text, so other text is decoded as UTF-8.
oqInt32 AllocPassword(const oqString& password, wchar_t** out) {
  if (out == nullptr) return kOutOfMemory;
  oq::cmn::oqWString wide = password.empty() ? oq::cmn::oqWString() : oqcStringUtil::MbsToWcs(password);
  if (wide.empty() && !password.empty()) wide = DecodeUtf8(password);
  *out = oq::cmn::oqc7ZipLibrary::SysAllocString(wide.c_str());
  return *out == nullptr ? kOutOfMemory : 0;
}

}  // namespace

// --- Archive callbacks ----------------------------------------------------------------------------

oqInt32 oqcOpenCallback::Reset() {
  password.clear();
  return 0;
}
oqInt32 oqcOpenCallback::SetTotal(const oqUInt64*, const oqUInt64*) { return 0; }
oqInt32 oqcOpenCallback::SetCompleted(const oqUInt64*, const oqUInt64*) { return 0; }
oqInt32 oqcOpenCallback::CryptoGetTextPassword(wchar_t** out) { return AllocPassword(password, out); }

oqInt32 oqcExtractCallback::Reset() {
  total = 0;
  itemPath.clear();
  password.clear();
  items = 0;
  writtenPaths.clear();
  return 0;
}
// An archive that announces more than the bound is refused before anything is written; the
// progress check stops one whose announcement does not hold.
oqInt32 oqcExtractCallback::SetTotal(oqUInt64 size) {
  total = size;
  return maxBytes != 0 && size > maxBytes ? kExtractAbort : 0;
}
oqInt32 oqcExtractCallback::SetCompleted(const oqUInt64* completed) {
  return maxBytes != 0 && completed != nullptr && *completed > maxBytes ? kExtractAbort : 0;
}
oqInt32 oqcExtractCallback::SetCurrentFile(oqUInt32, const oqString& path) {
  itemPath = path;
  writtenPaths.push_back(path);
  return 0;
}
oqInt32 oqcExtractCallback::PrepareOperation(oqInt32) {
  ++items;
  return maxItems != 0 && items > maxItems ? kExtractAbort : 0;
}
oqInt32 oqcExtractCallback::SetOperationResult(oqInt32) { return 0; }
oqInt32 oqcExtractCallback::CryptoGetTextPassword(wchar_t** out) { return AllocPassword(password, out); }
oqInt32 oqcExtractCallback::SkipItem(oqUInt32, const oqString&, oqUInt64) { return 0; }

// --- Engine context -------------------------------------------------------------------------------

oqcUpdateEngine::oqcUpdateEngine() : trustedRoot(oqfBuiltInRoot()) {
  SetDefaultBounds();
  if (!oqfRoleTrustedKeys(trustedRoot.policy, documentKeys)) documentKeys = oqsTrustedKeys();
}

void oqcUpdateEngine::SetDefaultBounds() {
  connectTimeoutMs = tvg::settings::kConnectTimeoutSeconds * 1000u;
  lowSpeedLimit = tvg::settings::kLowSpeedLimit;
  lowSpeedTime = tvg::settings::kLowSpeedTimeSeconds;
  documentCap = tvg::settings::kDocumentArchiveCap;
  extractMaxItems = tvg::settings::kExtractMaxItems;
  transferTimeoutS = tvg::settings::kTransferTimeoutSeconds;
  runBudgetS = tvg::settings::kRunBudgetSeconds;
  deltaMemoryLimit = static_cast<std::size_t>(tvg::settings::kDeltaMemoryLimit);
}

// The archive is destroyed (and the codec unloaded) before the callbacks it refers to.
oqcUpdateEngine::~oqcUpdateEngine() {
  RemoveEmptyWorkFolders();
  archive.reset();
  httpClient.reset();
}

bool oqcUpdateEngine::Init(oqcCryptoModule* cryptoModule, bool tls, const oqString& codec) {
  return Init(cryptoModule, tls, codec, oqcPathUtil::GetMainModulePathName());
}

bool oqcUpdateEngine::Init(oqcCryptoModule* cryptoModule, bool tls, const oqString& codec,
                           const oqString& executablePath) {
  archive.reset(new oq::cmn::oqcZip());
  httpClient.reset(new oq::cmn::oqcHttpClient());
  module = cryptoModule;
  codecPath = codec;
  agentPath.clear();
  lastError.clear();
  policyError.clear();
  workFolder.clear();
  policy.reset();
  serviceFiles.clear();
  serviceBackups.clear();
  useTls = tls;
  archiveReady = false;
  fetchRetries = 3;
  requestMethod = REQUEST_POST_THEN_GET;
  SetDefaultBounds();
  runStartedMs = SteadyNowMs();
  budgetSpent = false;
  extractCallback.reset(new oqcExtractCallback());
  openCallback.reset(new oqcOpenCallback());

  agentPath = executablePath;
  const oqString agentFolder = oqcPathUtil::GetDirectoryName(agentPath);
  if (oqcStringUtil::CompareNoCase(codecPath, "./7z.so") == 0) {
    codecPath = oqcStringUtil::Format("%s7z.so", agentFolder.c_str());
  }

  if (archive->Init(codecPath) == 0) {
    archive->SetArchiveFormat(oq::cmn::ARCHIVE_FORMAT_7Z);
    archive->SetPassword(oqString(reinterpret_cast<const char*>(tvg::settings::kArchivePassword),
                                  tvg::settings::kArchivePasswordSize));
    archive->SetOpenCallback(openCallback.get());
    archive->SetExtractCallback(extractCallback.get());
    archiveReady = true;
  }

  workFolder = ChooseWorkFolder(agentFolder);
  journal = oqcInstallJournal(agentFolder + kJournalFileName);
  const bool created = CreateWorkFolder();

  if (useTls) {
    httpClient->SetUseSSL(true);
    httpClient->SetSSLMode(true, true);
  }
  return created;
}

oqString oqcUpdateEngine::GetLastError() const { return lastError; }

oqString oqcUpdateEngine::ChooseWorkFolder(const oqString& agentFolder) {
  const oqString base = agentFolder + "update";
  std::vector<oqString> candidates{base};
  for (int number = 1; number <= 9; ++number) candidates.push_back(oqcStringUtil::Format("%s%02d", base.c_str(), number));
  // A free name is one where nothing exists at all: a link or file there is never taken over.
  for (const oqString& candidate : candidates) {
    if (IsFreeName(candidate)) return candidate + kWorkLevels;
  }
  // All taken: the first that is a folder of this process's user no one else can write to.
  for (const oqString& candidate : candidates) {
    if (IsPrivateFolder(candidate)) return candidate + kWorkLevels;
  }
  return oqString();
}

void oqcUpdateEngine::RemoveEmptyWorkFolders() const {
  if (workFolder.empty()) return;
  const oqString install = oqcPathUtil::RemoveSeparator(oqcPathUtil::GetDirectoryName(workFolder));
  const oqString chosen = oqcPathUtil::RemoveSeparator(oqcPathUtil::GetDirectoryName(install));
  // rmdir removes only an empty folder and never what a link points to; a level that is not this
  // process's own private folder is not the run's to remove. A level already gone (a completed run
  // deletes temp) lets the next one be looked at.
  for (const oqString& level : {workFolder, install, chosen}) {
    if (IsFreeName(level)) continue;
    if (!IsPrivateFolder(level) || rmdir(level.c_str()) != 0) return;
  }
}

bool oqcUpdateEngine::CreateWorkFolder() {
  if (workFolder.empty()) return false;
  // The chosen name and the two levels below it: each made 0700 here, or already a folder that
  // only this process's user can write to. Folders below are then out of every other user's reach.
  const oqString install = oqcPathUtil::RemoveSeparator(oqcPathUtil::GetDirectoryName(workFolder));
  const oqString chosen = oqcPathUtil::RemoveSeparator(oqcPathUtil::GetDirectoryName(install));
  // The agent's folder above them is made as any folder would be, when missing.
  const oqString agentFolder = oqcPathUtil::GetDirectoryName(chosen);
  if (!agentFolder.empty() && !oqcDirUtil::IsExists(agentFolder) && !oqcDirUtil::Create(agentFolder)) return false;
  for (const oqString& level : {chosen, install, workFolder}) {
    if (!CreatePrivateFolder(level)) return false;
  }
  return true;
}
