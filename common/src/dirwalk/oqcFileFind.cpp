/*
 * Lists the entries of one directory through an implementation object that it owns. A caller may
 * set a filter, calls FindFirst and then FindNext until one returns false, and reads the current
 * entry through the getters in between. Each successful step replaces the entry the getters
 * describe.
 */
#include "oq/cmn/oqcFileFind.h"

#include "oqcFileFindImpl.h"

namespace oq {
namespace cmn {

oqcFileFind::oqcFileFind() : m_pImpl(new oqcFileFindImpl()) {}
oqcFileFind::~oqcFileFind() { oqfSafeDelete(m_pImpl); }

// Call this before FindFirst; Close and the end of a search put the filter back to "*".
void oqcFileFind::SetFilter(const oqString& pattern) { m_pImpl->SetFilter(pattern); }
bool oqcFileFind::FindFirst(const oqString& path) { return m_pImpl->FindFirst(path); }
bool oqcFileFind::FindNext() { return m_pImpl->FindNext(); }
// Needed only to stop early, since a search that runs out of entries closes itself.
void oqcFileFind::Close() { m_pImpl->Close(); }
oqString oqcFileFind::GetFileName() { return m_pImpl->GetFileName(); }
oqString oqcFileFind::GetPathName() { return m_pImpl->GetPathName(); }
oqString oqcFileFind::GetRootDir() { return m_pImpl->GetRootDir(); }
// Gives an empty string for every entry.
oqString oqcFileFind::GetAlternateFileName() { return m_pImpl->GetAlternateFileName(); }
oqInt64 oqcFileFind::GetSize() { return m_pImpl->GetSize(); }
bool oqcFileFind::IsDirectory() { return m_pImpl->IsDirectory(); }
bool oqcFileFind::IsNormal() { return m_pImpl->IsNormal(); }
bool oqcFileFind::IsDevice() { return m_pImpl->IsDevice(); }
// True only when the permission bits are exactly 0444.
bool oqcFileFind::IsReadOnly() { return m_pImpl->IsReadOnly(); }
bool oqcFileFind::IsDots() { return m_pImpl->IsDots(); }
bool oqcFileFind::IsHidden() { return m_pImpl->IsHidden(); }
bool oqcFileFind::IsSystem() { return m_pImpl->IsSystem(); }
bool oqcFileFind::IsReParsePoint() { return m_pImpl->IsReParsePoint(); }
bool oqcFileFind::GetCreationTime(oqcDateTime& dateTime) { return m_pImpl->GetCreationTime(dateTime); }
bool oqcFileFind::GetLastAccessTime(oqcDateTime& dateTime) { return m_pImpl->GetLastAccessTime(dateTime); }
bool oqcFileFind::GetLastWriteTime(oqcDateTime& dateTime) { return m_pImpl->GetLastWriteTime(dateTime); }
// The text forms leave text unchanged when there is no current entry.
bool oqcFileFind::GetCreationTime(oqString& text) { return m_pImpl->GetCreationTime(text); }
bool oqcFileFind::GetLastAccessTime(oqString& text) { return m_pImpl->GetLastAccessTime(text); }
bool oqcFileFind::GetLastWriteTime(oqString& text) { return m_pImpl->GetLastWriteTime(text); }

}  // namespace cmn
}  // namespace oq
