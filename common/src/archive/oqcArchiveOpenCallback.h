// The adapter the codec library calls back while it opens an archive: passes progress and password
// requests on to the user's callback object (which may be absent).
// Reference counted (atomic; starts at 0, the creator adds the first reference) and thread-safe:
// the codec calls it from its worker threads, and it calls the user callback one at a time.
#pragma once

#include <mutex>

#include "oqArchiveCodecAbi.h"

namespace oq {
namespace cmn {

class oqcOpenCallbackBase;

class oqcArchiveOpenCallback final : public codec::IArchiveOpenCallback, public codec::ICryptoGetTextPassword {
 public:
  explicit oqcArchiveOpenCallback(oqcOpenCallbackBase* user) : m_user(user) {}

  codec::HRESULT QueryInterface(const codec::GUID& iid, void** out) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;

  codec::HRESULT SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) override;
  codec::HRESULT SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) override;
  codec::HRESULT CryptoGetTextPassword(codec::BSTR* password) override;

 private:
  ~oqcArchiveOpenCallback() = default;
  codec::RefCount m_refs;
  std::mutex m_mutex;
  oqcOpenCallbackBase* m_user;
};

}  // namespace cmn
}  // namespace oq
