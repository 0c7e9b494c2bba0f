#include "oqc7ZipCompressorImpl.h"

#include <unistd.h>

#include "oq/cmn/oqc7ZipCompressor.h"
#include "oq/cmn/oqcDirUtil.h"
#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringList.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcUpdateCallbackBase.h"
#include "oqArchiveFileIo.h"
#include "oqc7ZipLibraryImpl.h"
#include "oqcArchiveUpdateCallback.h"

namespace oq {
namespace cmn {

using namespace codec;

bool oqc7ZipCompressorImpl::Pack(const oqFilePathInfoList& files, const oqString& basePath) {
  if (m_updateCallback != nullptr) m_updateCallback->Reset();

  ComPtr<IOutArchive> writer = _oqfGetArchiveWriter(m_library, m_format);
  if (!writer) return false;
  ComPtr<ISetProperties> properties = writer.Query<ISetProperties>(IID_ISetProperties);
  if (!properties) return false;
  const wchar_t* names[] = {L"x"};
  PROPVARIANT level{};
  level.vt = VT_UI4;
  level.ulVal = static_cast<std::uint32_t>(m_level);
  if (properties->SetProperties(names, &level, 1) != kS_OK) return false;

  if (m_updateCallback != nullptr) m_updateCallback->password = oqcStringUtil::WcsToMbs(m_password);

  const oqString archivePath = oqcStringUtil::WcsToMbs(m_archive);
  OutFileStream* file = new OutFileStream;
  ComPtr<IOutStream> stream;
  stream.Attach(file);
  file->AddRef();
  if (!file->Create(archivePath, true)) return false;  // never touches an existing file

  ComPtr<IArchiveUpdateCallback2> adapter;
  adapter.Attach(new oqcArchiveUpdateCallback(*m_library.GetImpl(), m_updateCallback, basePath, files));
  adapter->AddRef();
  const HRESULT updated = writer->UpdateItems(stream.get(), static_cast<std::uint32_t>(files.size()), adapter.get());
  const HRESULT closed = file->Close();
  adapter.Reset();
  stream.Reset();
  writer.Reset();
  if (updated != kS_OK || closed != kS_OK) {
    unlink(archivePath.c_str());  // ours, and incomplete
    return false;
  }
  return true;
}

bool oqc7ZipCompressorImpl::CompressFile(const oqWString& path) {
  const oqFilePathInfoList files = oqcFileSysUtil::GetFile(path);
  if (files.empty()) return false;
  return Pack(files, oqString());
}

bool oqc7ZipCompressorImpl::CompressFiles(const oqcStringList& paths) {
  oqFilePathInfoList files;
  for (oqInt32 i = 0; i < paths.GetCount(); ++i) {
    const oqFilePathInfoList one = oqcFileSysUtil::GetFile(oqcStringUtil::MbsToWcs(paths.GetString(i)));
    files.insert(files.end(), one.begin(), one.end());
  }
  return Pack(files, oqString());
}

bool oqc7ZipCompressorImpl::CompressDirectory(const oqWString& folder, const oqWString& filter, bool recursive) {
  const oqString folderUtf8 = oqcStringUtil::WcsToMbs(folder);
  if (!oqcDirUtil::IsExists(folderUtf8) || oqcDirUtil::IsEmpty(folderUtf8, recursive)) return false;
  // Records carry resolved paths; names are taken relative to the resolved folder, and a record
  // that resolves elsewhere (through a link) is left out rather than stored without a name.
  oqString base;
  if (!oqcPathUtil::GetAbsolutePathName(folderUtf8, base)) return false;
  oqFilePathInfoList files;
  for (const oqsFilePathInfo& info : oqcFileSysUtil::GetFilesInDirectory(folder, filter, recursive)) {
    if (!oqcPathUtil::ExtractRelativePath(base, info.path).empty()) files.push_back(info);
  }
  return Pack(files, base);
}

}  // namespace cmn
}  // namespace oq
