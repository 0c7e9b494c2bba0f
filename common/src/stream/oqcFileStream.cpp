/*
 * Passes file operations on to an oqcFileStreamImpl that is created by each constructor and
 * deleted, closing the file, by the destructor.
 */
#include "oq/cmn/oqcFileStream.h"

#include "oqcFileStreamImpl.h"

namespace oq {
namespace cmn {

oqcFileStream::oqcFileStream() : m_pImpl(new oqcFileStreamImpl()) {}

// The result of Open is dropped here; callers who need it use the default constructor and then
// Open.
oqcFileStream::oqcFileStream(const oqString& path, oqUInt32 option) : m_pImpl(new oqcFileStreamImpl()) {
  m_pImpl->Open(path, option);
}

oqcFileStream::~oqcFileStream() { oqfSafeDelete(m_pImpl); }

bool oqcFileStream::Open(const oqString& path, oqUInt32 option) { return m_pImpl->Open(path, option); }
void oqcFileStream::Close() { m_pImpl->Close(); }
oqUInt32 oqcFileStream::Read(void* buffer, oqUInt32 size) { return m_pImpl->Read(buffer, size); }
oqUInt32 oqcFileStream::Write(const void* data, oqUInt32 size) { return m_pImpl->Write(data, size); }
oqUInt64 oqcFileStream::Seek(oqUInt64 offset, oqeSeekPosition origin) { return m_pImpl->Seek(offset, origin); }
void oqcFileStream::SetSize(oqUInt64 size) { m_pImpl->SetSize(size); }
// Returns -1 before the first Open with a non-empty path and after Close.
int oqcFileStream::GetHandle() { return m_pImpl->GetHandle(); }
oqString oqcFileStream::GetName() { return m_pImpl->GetName(); }

}  // namespace cmn
}  // namespace oq
