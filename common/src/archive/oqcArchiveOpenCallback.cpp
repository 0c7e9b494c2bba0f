/*
 * Forwards the codec's progress and password calls to the user callback, holding one mutex for the
 * length of the forwarded call. Without a user callback the requests simply succeed. The object
 * destroys itself when Release drops the last reference, so it has to live on the heap.
 */
#include "oqcArchiveOpenCallback.h"

#include "oq/cmn/oqcOpenCallbackBase.h"

namespace oq {
namespace cmn {

using namespace codec;

HRESULT oqcArchiveOpenCallback::QueryInterface(const GUID& iid, void** out) {
  if (out == nullptr) return kE_INVALIDARG;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) return Answer<IArchiveOpenCallback>(this, out);
  if (iid == IID_ICryptoGetTextPassword) return Answer<ICryptoGetTextPassword>(this, out);
  return kE_NOINTERFACE;
}

std::uint32_t oqcArchiveOpenCallback::Release() {
  // The count is kept in a local because m_refs no longer exists after the delete.
  const std::uint32_t left = m_refs.Drop();
  if (left == 0) delete this;
  return left;
}

HRESULT oqcArchiveOpenCallback::SetTotal(const std::uint64_t* files, const std::uint64_t* bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetTotal(files, bytes) : kS_OK;
}

HRESULT oqcArchiveOpenCallback::SetCompleted(const std::uint64_t* files, const std::uint64_t* bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_user != nullptr ? m_user->SetCompleted(files, bytes) : kS_OK;
}

HRESULT oqcArchiveOpenCallback::CryptoGetTextPassword(BSTR* password) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Without a user callback *password stays as the caller set it.
  return m_user != nullptr ? m_user->CryptoGetTextPassword(password) : kS_OK;
}

}  // namespace cmn
}  // namespace oq
