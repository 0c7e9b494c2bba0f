/*
 * Runs one extraction from the stored settings. It creates a reader for the format, opens the
 * archive file through a stream and an open adapter, and lets the codec push the items into an
 * extract adapter that writes them. The result joins the codec's return code with the adapter's
 * own record of damaged items.
 */
#include "oq/cmn/oqc7ZipExtractor.h"
#include "oqc7ZipExtractorImpl.h"

#include "oq/cmn/oqcExtractCallbackBase.h"
#include "oq/cmn/oqcOpenCallbackBase.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oqc7ZipLibraryImpl.h"
#include "oqcArchiveExtractCallback.h"
#include "oqcArchiveOpenCallback.h"

namespace oq {
namespace cmn {

using namespace codec;

bool oqc7ZipExtractorImpl::ExtractArchive(const oqWString& folder) {
  if (folder.empty()) return false;
  oqWString target = folder;
  // The adapter joins folder and item name without a separator, so "/tmp/out" must become
  // "/tmp/out/" here.
  if (target.back() != L'/') target += L'/';

  if (m_openCallback != nullptr) m_openCallback->Reset();
  if (m_extractCallback != nullptr) m_extractCallback->Reset();

  ComPtr<IInArchive> reader = _oqfGetArchiveReader(m_library, m_format);
  if (!reader) return false;

  const oqString password = oqcStringUtil::WcsToMbs(m_password);
  if (m_openCallback != nullptr) m_openCallback->password = password;
  if (m_extractCallback != nullptr) m_extractCallback->password = password;

  ComPtr<IArchiveOpenCallback> openAdapter;
  openAdapter.Attach(new oqcArchiveOpenCallback(m_openCallback));
  openAdapter->AddRef();
  InFileStream* file = new InFileStream;
  ComPtr<IInStream> stream;
  stream.Attach(file);
  file->AddRef();
  if (!file->Open(oqcStringUtil::WcsToMbs(m_archive))) return false;

  if (reader->Open(stream.get(), nullptr, openAdapter.get()) != kS_OK) return false;

  oqcArchiveExtractCallback* extract = new oqcArchiveExtractCallback(
      *m_library.GetImpl(), m_extractCallback, reader.get(), oqcStringUtil::WcsToMbs(target), m_indices);
  ComPtr<IArchiveExtractCallback> extractAdapter;
  extractAdapter.Attach(extract);
  extract->AddRef();
  // A null list with 0xFFFFFFFF asks the codec for all items; the choice by m_indices is made in
  // the adapter's GetStream.
  const HRESULT extracted = reader->Extract(nullptr, 0xFFFFFFFFu, m_testMode, extract);
  const bool intact = extract->Finish();
  // Released in this order: the adapter, the stream, the open adapter, then the reader.
  extractAdapter.Reset();
  stream.Reset();
  openAdapter.Reset();
  reader.Reset();
  return extracted == kS_OK && intact;
}

}  // namespace cmn
}  // namespace oq
