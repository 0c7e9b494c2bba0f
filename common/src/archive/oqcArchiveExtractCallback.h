// The adapter the codec library calls back while it extracts: writes each item inside the output folder
// and passes progress, file events and password requests on to the user's callback object (which may be
// absent).
// Reference counted (atomic; starts at 0, the creator adds the first reference) and thread-safe:
// the codec calls it from its worker threads, and it calls the user callback one at a time.
#pragma once

#include <mutex>
#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oqArchiveCodecAbi.h"
#include "oqArchiveFileIo.h"

namespace oq {
namespace cmn {

class oqcExtractCallbackBase;
class oqc7ZipLibraryImpl;

class oqcArchiveExtractCallback final : public codec::IArchiveExtractCallback,
                                        public codec::ICryptoGetTextPassword {
 public:
  // folder is the UTF-8 output folder ending in '/'; indices empty means every item.
  oqcArchiveExtractCallback(const oqc7ZipLibraryImpl& library, oqcExtractCallbackBase* user,
                            codec::IInArchive* reader, const oqString& folder, const std::vector<oqUInt32>& indices);

  // After Extract returns: closes and removes the output of an item left unfinished. True when
  // every item asked for came out intact (written, or tested in test mode).
  bool Finish();

  codec::HRESULT QueryInterface(const codec::GUID& iid, void** out) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;

  codec::HRESULT SetTotal(std::uint64_t total) override;
  codec::HRESULT SetCompleted(const std::uint64_t* completed) override;
  codec::HRESULT GetStream(std::uint32_t index, codec::ISequentialOutStream** outStream,
                           std::int32_t askMode) override;
  codec::HRESULT PrepareOperation(std::int32_t askMode) override;
  codec::HRESULT SetOperationResult(std::int32_t result) override;
  codec::HRESULT CryptoGetTextPassword(codec::BSTR* password) override;

  // Whether item index has the VT_BOOL property set (VT_EMPTY counts as false).
  codec::HRESULT IsArchiveItemProp(std::uint32_t index, codec::PROPID property, bool& value);
  codec::HRESULT IsArchiveItemFolder(std::uint32_t index, bool& isDirectory);

 private:
  ~oqcArchiveExtractCallback();
  codec::HRESULT ReadItemProperties(std::uint32_t index);
  bool IsInsideFolder(const oqString& path) const;
  // Closes the open output file; removes it when discard is set.
  codec::HRESULT CloseOutput(bool discard);

  codec::RefCount m_refs;
  std::mutex m_mutex;
  const oqc7ZipLibraryImpl& m_library;
  oqcExtractCallbackBase* m_user;
  codec::ComPtr<codec::IInArchive> m_reader;
  oqString m_folder;
  oqString m_resolvedFolder;
  std::vector<oqUInt32> m_indices;  // sorted

  // The current item.
  oqString m_itemName;
  bool m_isDirectory = false;
  oqUInt64 m_size = 0;
  bool m_attributesDefined = false;
  oqUInt32 m_attributes = 0;
  bool m_modificationTimeDefined = false;
  codec::FILETIME m_modificationTime{};
  bool m_extractMode = false;
  bool m_itemSelected = false;  // in the index list (or no list); its result counts
  bool m_itemWritten = false;
  bool m_outputPathFormed = false;
  oqString m_outputPath;
  codec::OutFileStream* m_outStream = nullptr;  // one reference while open
  bool m_allIntact = true;
};

}  // namespace cmn
}  // namespace oq
