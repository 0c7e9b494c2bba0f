/*
 * Answers the codec's questions while it writes an archive: which items there are, what their
 * properties are and where their data comes from. The codec addresses items by index into m_files,
 * which is filled at construction and not changed afterwards. GetProperty and GetStream serve the
 * records, while the progress, result and password calls go on to the user callback. One mutex
 * covers those calls, so a user callback must not call back into a locking method of this object.
 */
#include "oqcArchiveUpdateCallback.h"

#include "oq/cmn/oqcPathUtil.h"
#include "oq/cmn/oqcStringUtil.h"
#include "oq/cmn/oqcUpdateCallbackBase.h"
#include "oqArchiveFileIo.h"
#include "oqc7ZipLibraryImpl.h"

namespace oq {
namespace cmn {

using namespace codec;

// The library is held by reference and has to outlive this object, while the base path and the
// file list are copied.
oqcArchiveUpdateCallback::oqcArchiveUpdateCallback(const oqc7ZipLibraryImpl& library, oqcUpdateCallbackBase* user,
                                                   const oqString& basePath, const oqFilePathInfoList& files)
    : m_library(library), m_user(user), m_basePath(basePath), m_files(files) {}

HRESULT oqcArchiveUpdateCallback::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kE_INVALIDARG;
  *out = nullptr;
  // One pointer serves the three identifiers, since the newer callback interface extends the older
  // one.
  if (iid == IID_IUnknown || iid == IID_IArchiveUpdateCallback || iid == IID_IArchiveUpdateCallback2) {
    return Answer<IArchiveUpdateCallback2>(this, out);
  }
  if (iid == IID_ICryptoGetTextPassword2) return Answer<ICryptoGetTextPassword2>(this, out);
  return kE_NOINTERFACE;
}

std::uint32_t oqcArchiveUpdateCallback::Release() {
  const std::uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT oqcArchiveUpdateCallback::SetTotal(std::uint64_t total) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The codec supplies only the total; the item count comes from the list and includes
  // directories.
  return m_user != nullptr ? m_user->SetTotal(static_cast<oqUInt32>(m_files.size()), total) : kS_OK;
}

HRESULT oqcArchiveUpdateCallback::SetCompleted(const std::uint64_t* completed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetCompleted(completed) : kS_OK;
}

HRESULT oqcArchiveUpdateCallback::GetUpdateItemInfo(std::uint32_t, std::int32_t* newData, std::int32_t* newProperties,
                                                    std::uint32_t* indexInArchive) {
  // Each item is declared new in data and properties. Index 0xFFFFFFFF says that it has no
  // counterpart in an existing archive, so nothing is carried over from one.
  if (newData != nullptr) *newData = 1;
  if (newProperties != nullptr) *newProperties = 1;
  if (indexInArchive != nullptr) *indexInArchive = 0xFFFFFFFFu;
  return kS_OK;
}

// Takes no lock, because GetProperty calls it with m_mutex held and std::mutex is not recursive.
// With base path /data, /data/a/b.txt becomes a/b.txt; with no base path its own directory is the
// base and it becomes b.txt. An index past the list gives an empty name.
oqString oqcArchiveUpdateCallback::ItemName(std::uint32_t index) const {
  if (index >= m_files.size()) return oqString();
  const oqString& path = m_files[index].path;
  if (!m_basePath.empty()) return oqcPathUtil::ExtractRelativePath(m_basePath, path);
  return oqcPathUtil::ExtractRelativePath(oqcPathUtil::GetDirectoryName(path), path);
}

HRESULT oqcArchiveUpdateCallback::GetProperty(std::uint32_t index, PROPID property, PROPVARIANT* value) {
  if (value == nullptr) return kE_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The variant starts out empty, so an error return or an unhandled property leaves it well
  // formed.
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->uhVal = 0;
  // Answered before the index check, so it is false for any index: no item is a deletion marker.
  if (property == kpidIsAnti) {
    value->vt = VT_BOOL;
    value->boolVal = VARIANT_FALSE;
    return kS_OK;
  }
  if (index >= m_files.size()) return kE_INVALIDARG;
  const oqsFilePathInfo& file = m_files[index];
  const auto setTime = [value](oqUInt64 ticks) {
    value->vt = VT_FILETIME;
    value->filetime = TicksToFileTime(ticks);
  };
  switch (property) {
    case kpidPath: {
      const oqString name = ItemName(index);
      oqWString wide = oqcStringUtil::Utf8To16(name);
      // An empty result is taken as a failed conversion. Each byte then becomes one character, for
      // example 0xE9 becomes U+00E9; a name that was empty to begin with stays empty.
      if (wide.empty()) {
        for (unsigned char c : name) wide += static_cast<wchar_t>(c);  // not UTF-8: byte for byte
      }
      // The text passes to the codec with the variant, so it is allocated through the codec
      // library. The type is set only after the allocation succeeded.
      const BSTR text = m_library.AllocString(wide.c_str());
      if (text == nullptr) return kE_OUTOFMEMORY;
      value->vt = VT_BSTR;
      value->bstrVal = text;
      break;
    }
    case kpidIsDir:
      value->vt = VT_BOOL;
      value->boolVal = file.isDirectory ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case kpidSize:
      value->vt = VT_UI8;
      value->uhVal = file.size;
      break;
    case kpidAttrib:
      value->vt = VT_UI4;
      value->ulVal = file.attributes;
      break;
    case kpidCTime: setTime(file.creationTime); break;
    case kpidATime: setTime(file.accessTime); break;
    case kpidMTime: setTime(file.writeTime); break;
    default: break;
  }
  return kS_OK;
}

HRESULT oqcArchiveUpdateCallback::GetStream(std::uint32_t index, ISequentialInStream** inStream) {
  if (inStream == nullptr) return kE_INVALIDARG;
  *inStream = nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= m_files.size()) return kE_INVALIDARG;
  const oqsFilePathInfo& file = m_files[index];
  // A directory has no data: success with a null stream.
  if (file.isDirectory) return kS_OK;
  InFileStream* stream = new InFileStream;
  // This reference passes to the codec through *inStream, or is dropped below if the file cannot
  // be opened.
  stream->AddRef();
  if (!stream->Open(file.path)) {
    stream->Release();
    return kS_FALSE;  // the codec leaves the file out
  }
  *inStream = static_cast<IInStream*>(stream);
  // Announced only after the open succeeded, so directories and files left out do not reach the
  // user callback here.
  if (m_user != nullptr) m_user->SetCurrentFile(index, file.path, file.size);
  return kS_OK;
}

HRESULT oqcArchiveUpdateCallback::SetOperationResult(std::int32_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetOperationResult(result) : kS_OK;
}

HRESULT oqcArchiveUpdateCallback::GetVolumeSize(std::uint32_t, std::uint64_t*) { return kS_OK; }

HRESULT oqcArchiveUpdateCallback::GetVolumeStream(std::uint32_t, ISequentialOutStream**) { return kS_OK; }

HRESULT oqcArchiveUpdateCallback::CryptoGetTextPassword2(std::int32_t* passwordIsDefined, BSTR* password) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_user != nullptr) return m_user->CryptoGetTextPassword2(passwordIsDefined, password);
  if (passwordIsDefined != nullptr) *passwordIsDefined = 0;
  return kS_OK;
}

}  // namespace cmn
}  // namespace oq
