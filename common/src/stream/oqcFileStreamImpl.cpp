/*
 * Runs file operations on an oqcFile that is created by the first Open and deleted by Close. While
 * there is none, calls fall back to 0, -1 or an empty string.
 */
#include "oqcFileStreamImpl.h"

namespace oq {
namespace cmn {

oqcFileStreamImpl::~oqcFileStreamImpl() { Close(); }

// An empty path is refused before m_pFile is touched, so a file opened earlier stays as it is.
bool oqcFileStreamImpl::Open(const oqString& path, oqUInt32 option) {
  if (path.empty()) return false;
  if (m_pFile == nullptr) m_pFile = new oqcFile();
  return m_pFile->Open(path, option);
}

void oqcFileStreamImpl::Close() { oqfSafeDelete(m_pFile); }

oqUInt32 oqcFileStreamImpl::Read(void* buffer, oqUInt32 size) {
  return m_pFile != nullptr ? m_pFile->Read(buffer, size) : 0;
}

oqUInt32 oqcFileStreamImpl::Write(const void* data, oqUInt32 size) {
  return m_pFile != nullptr ? m_pFile->Write(data, size) : 0;
}

oqUInt64 oqcFileStreamImpl::Seek(oqUInt64 offset, oqeSeekPosition origin) {
  if (m_pFile == nullptr) return 0;
  // The cast needs oqeSeekPosition and oqeMoveValue to give each origin the same number.
  return static_cast<oqUInt64>(m_pFile->Seek(static_cast<oqInt64>(offset), static_cast<oqeMoveValue>(origin)));
}

void oqcFileStreamImpl::SetSize(oqUInt64 size) {
  if (m_pFile != nullptr) m_pFile->Seek(static_cast<oqInt64>(size), static_cast<oqeMoveValue>(SEEKPOS_BEGIN));
}

int oqcFileStreamImpl::GetHandle() { return m_pFile != nullptr ? m_pFile->GetHandle() : -1; }

oqString oqcFileStreamImpl::GetName() { return m_pFile != nullptr ? m_pFile->GetName() : oqString(); }

}  // namespace cmn
}  // namespace oq
