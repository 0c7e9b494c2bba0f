// Loaded codec library: the dynamic-loader handle and the exports we call.
#pragma once

#include "oq/cmn/oqTypes.h"
#include "oqArchiveCodecAbi.h"

namespace oq {
namespace cmn {

class oqc7ZipLibraryImpl {
 public:
  oqc7ZipLibraryImpl() = default;
  ~oqc7ZipLibraryImpl();
  oqc7ZipLibraryImpl(const oqc7ZipLibraryImpl&) = delete;
  oqc7ZipLibraryImpl& operator=(const oqc7ZipLibraryImpl&) = delete;

  bool Load(const oqString& path);
  void Free();
  bool IsLoaded() const { return m_handle != nullptr; }
  bool CreateObject(const void* classId, const void* interfaceId, void** out) const;

  // BSTR and variant handling through the codec's own exports, so that what it frees with its
  // allocator came from that allocator. Variants are created as VT_EMPTY by the caller.
  codec::BSTR AllocString(const wchar_t* text) const;
  void FreeString(codec::BSTR text) const;
  void ClearVariant(codec::PROPVARIANT* value) const;

  // The same allocator for code without a library object: the exports of a codec loaded anywhere
  // in this process; null when none is loaded.
  static codec::BSTR AllocLoadedString(const wchar_t* text);
  static void FreeLoadedString(codec::BSTR text);

 private:
  void* m_handle = nullptr;
  codec::CreateObjectFunc m_createObject = nullptr;
  codec::SysAllocStringFunc m_sysAllocString = nullptr;
  codec::SysFreeStringFunc m_sysFreeString = nullptr;
  codec::VariantClearFunc m_variantClear = nullptr;
};

// Reader and writer objects of the codec for an archive format (1 7z, 2 zip, anything else 7z);
// empty when the library cannot create one.
class oqc7ZipLibrary;
codec::ComPtr<codec::IInArchive> _oqfGetArchiveReader(const oqc7ZipLibrary& library, oqInt32 format);
codec::ComPtr<codec::IOutArchive> _oqfGetArchiveWriter(const oqc7ZipLibrary& library, oqInt32 format);

}  // namespace cmn
}  // namespace oq
