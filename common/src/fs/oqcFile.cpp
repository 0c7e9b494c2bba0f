/*
 * Wraps a file descriptor held by an implementation object that lives as long as the wrapper, and
 * hands each call straight to it. A file must be opened before the other calls can do useful work,
 * and destroying the wrapper closes it.
 */
#include "oq/cmn/oqcFile.h"

#include "oqcFileImpl.h"

namespace oq {
namespace cmn {

oqcFile::oqcFile() : m_pImpl(new oqcFileImpl()) {}

// The result of Open is dropped here, so callers detect failure by GetHandle() returning -1.
oqcFile::oqcFile(const oqString& path, oqUInt32 option) : m_pImpl(new oqcFileImpl()) { m_pImpl->Open(path, option); }

oqcFile::~oqcFile() { oqfSafeDelete(m_pImpl); }

bool oqcFile::Open(const oqString& path, oqUInt32 option) { return m_pImpl->Open(path, option); }
void oqcFile::Close() { m_pImpl->Close(); }
oqUInt32 oqcFile::Read(void* buffer, oqUInt32 size) { return m_pImpl->Read(buffer, size); }
oqUInt32 oqcFile::Write(const void* data, oqUInt32 size) { return m_pImpl->Write(data, size); }
oqInt64 oqcFile::GetSize() { return m_pImpl->GetSize(); }
// The enumerator converts to int and reaches lseek unchanged, so its values must match SEEK_SET,
// SEEK_CUR and SEEK_END.
oqInt64 oqcFile::Seek(oqInt64 offset, oqeMoveValue origin) { return m_pImpl->Seek(offset, origin); }
oqInt64 oqcFile::Seek(oqInt64 offset, int origin) { return m_pImpl->Seek(offset, origin); }
oqInt64 oqcFile::SeekToBegin() { return m_pImpl->Seek(0, MOVE_BEGIN); }
oqInt64 oqcFile::SeekToEnd() { return m_pImpl->Seek(0, MOVE_END); }
oqInt64 oqcFile::GetPosition() { return m_pImpl->GetPosition(); }
bool oqcFile::Lock(oqUInt64 offset, oqUInt64 length) { return m_pImpl->Lock(offset, length); }
bool oqcFile::Unlock(oqUInt64 offset, oqUInt64 length) { return m_pImpl->Unlock(offset, length); }
int oqcFile::GetHandle() { return m_pImpl->GetHandle(); }
oqString oqcFile::GetName() { return m_pImpl->GetName(); }
int oqcFile::Flush() { return m_pImpl->Flush(); }

}  // namespace cmn
}  // namespace oq
