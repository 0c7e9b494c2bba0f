#include "oq/cmn/oqcFileStream.h"

#include "oqcFileStreamImpl.h"

namespace oq {
namespace cmn {

oqcFileStream::oqcFileStream() : m_pFileImpl(new oqcFileStreamImpl()) {}

oqcFileStream::oqcFileStream(const oqString& path, oqUInt32 option) : m_pFileImpl(new oqcFileStreamImpl()) {
  m_pFileImpl->Open(path, option);
}

oqcFileStream::~oqcFileStream() { oqfSafeDelete(m_pFileImpl); }

bool oqcFileStream::Open(const oqString& path, oqUInt32 option) { return m_pFileImpl->Open(path, option); }
void oqcFileStream::Close() { m_pFileImpl->Close(); }
oqUInt32 oqcFileStream::Read(void* buffer, oqUInt32 size) { return m_pFileImpl->Read(buffer, size); }
oqUInt32 oqcFileStream::Write(const void* data, oqUInt32 size) { return m_pFileImpl->Write(data, size); }
oqUInt64 oqcFileStream::Seek(oqUInt64 offset, oqeSeekPosition origin) { return m_pFileImpl->Seek(offset, origin); }
void oqcFileStream::SetSize(oqUInt64 size) { m_pFileImpl->SetSize(size); }
int oqcFileStream::GetHandle() { return m_pFileImpl->GetHandle(); }
oqString oqcFileStream::GetName() { return m_pFileImpl->GetName(); }

}  // namespace cmn
}  // namespace oq
