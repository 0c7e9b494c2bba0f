// Fetching a URL into a local file, unpacking an archive, and where a file entry's archive and
// unpacked file lie.
#include "install/oqFileDigest.h"
#include "oq/cmn/oqcFileStream.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcZip.h"
#include "run/oqDownloadStream.h"
#include "run/oqcUpdateEngine.h"

using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqcFileUtil;
using oq::cmn::oqcPathUtil;
using oq::cmn::oqcStringUtil;

namespace {

// Option word of the stream a transfer writes into: read-write, created when missing.
constexpr oqUInt32 kStreamReadWriteCreate = 514;
constexpr oqUInt32 kHttpOk = 200;

bool StartsWithNoCase(const oqString& text, const char* prefix) {
  const oqString head = text.substr(0, std::char_traits<char>::length(prefix));
  return oqcStringUtil::CompareNoCase(head, prefix) == 0;
}

}  // namespace

oqUInt32 oqcUpdateEngine::Fetch(const oqString& url, const oqString& localPath) {
  return Fetch(url, localPath, documentCap);
}

void oqcUpdateEngine::ApplyTransferBounds(oqUInt64 maxBytes) {
  httpClient->SetConnectTimeout(connectTimeoutMs);
  httpClient->SetLowSpeedLimit(lowSpeedLimit, lowSpeedTime);
  httpClient->SetMaxReceiveSize(maxBytes);
}

oqUInt32 oqcUpdateEngine::Fetch(const oqString& url, const oqString& localPath, oqUInt64 maxBytes) {
  fetchedDigest.clear();
  fetchRefusedSize = 0;
  if (StartsWithNoCase(url, "file")) {
    const oqString filePath = url.size() > 7 ? url.substr(7) : oqString();
    if (!oqcFileUtil::IsExists(filePath)) {
      lastError = oqcStringUtil::Format("[Url][%s][file not exist]", filePath.c_str());
      return UPDATE_ERR_FETCH;
    }
    // A source past the bound is not copied at all: its size alone decides.
    const oqUInt64 size = oqfGetFileSize(filePath);
    if (size > maxBytes) fetchRefusedSize = size;
    if (size > maxBytes || !oqcFileUtil::Copy(filePath, localPath, true)) {
      lastError = oqcStringUtil::Format("[Url][%s]:[FilePath][%s][file not copy]", filePath.c_str(),
                                        localPath.c_str());
      return UPDATE_ERR_FETCH;
    }
    return UPDATE_OK;
  }

  oqcFileUtil::Delete(localPath);
  oqcDownloadStream stream(localPath, kStreamReadWriteCreate);
  ApplyTransferBounds(maxBytes);
  oqUInt32 code = 0;
  if (requestMethod == REQUEST_POST || requestMethod == REQUEST_POST_THEN_GET) {
    httpClient->DoPost(url, "", &stream, code);
  } else if (requestMethod == REQUEST_GET) {
    httpClient->DoGet(url, "", &stream, code);
  } else {
    stream.Close();
    return UPDATE_ERR_FETCH;
  }
  // A 200 whose body did not arrive whole (transfer code not 0) is no success: the file would
  // hold only part of the resource.
  oqUInt32 status = httpClient->GetResponseCode();
  if (status == kHttpOk && code == 0) {
    stream.Close();
    fetchedDigest = stream.GetWrittenDigest();
    return UPDATE_OK;
  }

  if (requestMethod == REQUEST_POST_THEN_GET) {
    stream.Close();
    oqcFileUtil::Delete(localPath);
    stream.Open(localPath, kStreamReadWriteCreate);
    httpClient->ResetOpt();
    if (useTls) {
      httpClient->SetUseSSL(true);
      httpClient->SetSSLMode(true, true);
    }
    ApplyTransferBounds(maxBytes);
    code = 0;
    httpClient->DoGet(url, "", &stream, code);
    status = httpClient->GetResponseCode();
    stream.Close();
    if (status == kHttpOk && code == 0) {
      fetchedDigest = stream.GetWrittenDigest();
      return UPDATE_OK;
    }
  } else {
    stream.Close();
  }
  // Only a resource the server did deliver (200) can be too large; an error page past the cap is
  // reported as the error it is.
  if (status == kHttpOk) fetchRefusedSize = httpClient->GetCappedSize();
  lastError = oqcStringUtil::Format("[Url][%s][CUrl_error][%d][HTTP_Code][%d]:[FilePath][%s]", url.c_str(),
                                    static_cast<int>(code), static_cast<int>(status), localPath.c_str());
  return UPDATE_ERR_FETCH;
}

oqUInt32 oqcUpdateEngine::Extract(const oqString& archivePath, const oqString& folder) {
  return Extract(archivePath, folder, documentCap);
}

oqUInt32 oqcUpdateEngine::Extract(const oqString& archivePath, const oqString& folder, oqUInt64 maxBytes) {
  if (!archiveReady || !archive || !oqcFileUtil::IsExists(archivePath)) return UPDATE_ERR_EXTRACT;
  extractCallback->maxBytes = maxBytes;
  extractCallback->maxItems = extractMaxItems;
  if (archive->Extract(archivePath, folder) == 0) return UPDATE_OK;
  // Nothing of a refused or broken archive stays: it may have been written up to the bound.
  for (const oqString& path : extractCallback->writtenPaths) oqcFileUtil::Delete(path);
  return UPDATE_ERR_EXTRACT;
}

oqString oqcUpdateEngine::GetStagedArchivePath(const oqsUpdateFile& file) const {
  return oqcStringUtil::Format("%s%s%s", workFolder.c_str(), oqcPathUtil::GetDirectoryName(file.destination).c_str(),
                               oqcPathUtil::GetFileName(file.source).c_str());
}

oqString oqcUpdateEngine::GetUnpackedFilePath(const oqsUpdateFile& file) const {
  return oqcStringUtil::Format("%s%s", oqcPathUtil::GetDirectoryName(GetStagedArchivePath(file)).c_str(),
                               oqcPathUtil::GetFileName(file.destination).c_str());
}

oqString oqcUpdateEngine::GetDownloadUrl(const oqsUpdateFile& file) const {
  if (StartsWithNoCase(file.source, "http") || StartsWithNoCase(file.source, "file")) return file.source;
  const oqString base = policy ? policy->updateUrl : oqString();
  return oqcPathUtil::AppendSeparator(base) + file.source;
}
