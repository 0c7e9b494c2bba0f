/*
 * Passes the loading calls on to an implementation object owned from construction to destruction.
 * The two string functions do not use that object; they go through the process-wide string
 * exports, so they depend on some codec being loaded, not on this one.
 */
#include "oq/cmn/oqc7ZipLibrary.h"

#include "oqc7ZipLibraryImpl.h"

namespace oq {
namespace cmn {

oqc7ZipLibrary::oqc7ZipLibrary() : m_pImpl(new oqc7ZipLibraryImpl) {}
oqc7ZipLibrary::~oqc7ZipLibrary() { oqfSafeDelete(m_pImpl); }
bool oqc7ZipLibrary::Load(const oqString& path) { return m_pImpl->Load(path); }
void oqc7ZipLibrary::Free() { m_pImpl->Free(); }
bool oqc7ZipLibrary::IsLoaded() const { return m_pImpl->IsLoaded(); }
bool oqc7ZipLibrary::CreateObject(const void* classId, const void* interfaceId, void** out) const {
  return m_pImpl->CreateObject(classId, interfaceId, out);
}

wchar_t* oqc7ZipLibrary::SysAllocString(const wchar_t* text) { return oqc7ZipLibraryImpl::AllocLoadedString(text); }
void oqc7ZipLibrary::SysFreeString(wchar_t* text) { oqc7ZipLibraryImpl::FreeLoadedString(text); }

}  // namespace cmn
}  // namespace oq
