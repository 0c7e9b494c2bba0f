#include "oq/cmn/oqc7ZipCompressor.h"

#include "oq/cmn/oqcStringList.h"
#include "oqc7ZipCompressorImpl.h"

namespace oq {
namespace cmn {

oqc7ZipCompressor::oqc7ZipCompressor(oqc7ZipLibrary& library, oqcUpdateCallbackBase* updateCallback,
                                     const oqWString& archive, const oqWString& password)
    : m_pImpl(new oqc7ZipCompressorImpl(library, updateCallback, archive, password)) {}
oqc7ZipCompressor::~oqc7ZipCompressor() { oqfSafeDelete(m_pImpl); }
void oqc7ZipCompressor::SetUpdateCallback(oqcUpdateCallbackBase* callback) { m_pImpl->SetUpdateCallback(callback); }
void oqc7ZipCompressor::SetArchivePathName(const oqWString& archive) { m_pImpl->SetArchivePathName(archive); }
void oqc7ZipCompressor::SetCompressLevel(oqeCompressLevel level) { m_pImpl->SetCompressLevel(level); }
void oqc7ZipCompressor::SetArchiveFormat(oqeArchiveFormat format) { m_pImpl->SetArchiveFormat(format); }
void oqc7ZipCompressor::SetPassword(const oqWString& password) { m_pImpl->SetPassword(password); }
bool oqc7ZipCompressor::CompressDirectory(const oqWString& folder, bool recursive) {
  return m_pImpl->CompressDirectory(folder, L"*", recursive);
}
bool oqc7ZipCompressor::CompressDirectory(const oqWString& folder, const oqWString& filter, bool recursive) {
  return m_pImpl->CompressDirectory(folder, filter, recursive);
}
bool oqc7ZipCompressor::CompressFiles(const oqcStringList& paths) { return m_pImpl->CompressFiles(paths); }
bool oqc7ZipCompressor::CompressFile(const oqWString& path) { return m_pImpl->CompressFile(path); }

}  // namespace cmn
}  // namespace oq
