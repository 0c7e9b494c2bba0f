// The adapter the codec library calls back while it writes an archive: gives it the files' records and
// streams, and passes progress and password requests on to the user's callback object (which may be
// absent).
// Reference counted (atomic; starts at 0, the creator adds the first reference) and thread-safe:
// the codec calls it from its worker threads, and it calls the user callback one at a time.
#pragma once

#include <mutex>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcFileSysUtil.h"
#include "oqArchiveCodecAbi.h"

namespace oq {
namespace cmn {

class oqcUpdateCallbackBase;
class oqc7ZipLibraryImpl;

class oqcArchiveUpdateCallback final : public codec::IArchiveUpdateCallback2, public codec::ICryptoGetTextPassword2 {
 public:
  // basePath (UTF-8) empty: items are stored under their file names.
  oqcArchiveUpdateCallback(const oqc7ZipLibraryImpl& library, oqcUpdateCallbackBase* user, const oqString& basePath,
                           const oqFilePathInfoList& files);

  codec::HRESULT QueryInterface(const codec::GUID& iid, void** out) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;

  codec::HRESULT SetTotal(std::uint64_t total) override;
  codec::HRESULT SetCompleted(const std::uint64_t* completed) override;
  codec::HRESULT GetUpdateItemInfo(std::uint32_t index, std::int32_t* newData, std::int32_t* newProperties,
                                   std::uint32_t* indexInArchive) override;
  codec::HRESULT GetProperty(std::uint32_t index, codec::PROPID property, codec::PROPVARIANT* value) override;
  codec::HRESULT GetStream(std::uint32_t index, codec::ISequentialInStream** inStream) override;
  codec::HRESULT SetOperationResult(std::int32_t result) override;
  codec::HRESULT GetVolumeSize(std::uint32_t index, std::uint64_t* size) override;
  codec::HRESULT GetVolumeStream(std::uint32_t index, codec::ISequentialOutStream** volumeStream) override;
  codec::HRESULT CryptoGetTextPassword2(std::int32_t* passwordIsDefined, codec::BSTR* password) override;

  // The name item index is stored under (UTF-8).
  oqString ItemName(std::uint32_t index) const;

 private:
  ~oqcArchiveUpdateCallback() = default;
  codec::RefCount m_refs;
  std::mutex m_mutex;
  const oqc7ZipLibraryImpl& m_library;
  oqcUpdateCallbackBase* m_user;
  oqString m_basePath;
  oqFilePathInfoList m_files;
};

}  // namespace cmn
}  // namespace oq
