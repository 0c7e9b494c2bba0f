/*
 * Public face of the archive code, which keeps the codec details behind a pointer to one
 * oqcZipImpl owned by this object. Init loads the codec library the operations work with, so it
 * comes first; the setters then store values that later operations pick up. Init, PrepareKey,
 * extraction to a folder and compression return 0 for success and 1 for failure.
 */
#include "oq/cmn/oqcZip.h"

#include "oqcZipImpl.h"

namespace oq {
namespace cmn {

oqcZip::oqcZip() : m_pImpl(new oqcZipImpl) {}
// Defined here because deleting the implementation needs its complete type, which this source file
// includes.
oqcZip::~oqcZip() { oqfSafeDelete(m_pImpl); }

int oqcZip::Init(const oqString& path) { return m_pImpl->Init(path); }
// The three callbacks are kept as plain pointers and not deleted here, so they must stay alive
// until the operations using them have returned.
void oqcZip::SetOpenCallback(oqcOpenCallbackBase* callback) { m_pImpl->SetOpenCallback(callback); }
void oqcZip::SetExtractCallback(oqcExtractCallbackBase* callback) { m_pImpl->SetExtractCallback(callback); }
void oqcZip::SetUpdateCallback(oqcUpdateCallbackBase* callback) { m_pImpl->SetUpdateCallback(callback); }
void oqcZip::SetArchiveFormat(oqeArchiveFormat format) { m_pImpl->SetArchiveFormat(format); }
void oqcZip::SetCompressLevel(oqeCompressLevel level) { m_pImpl->SetCompressLevel(level); }
void oqcZip::SetTestMode(int mode) { m_pImpl->SetTestMode(mode); }
void oqcZip::SetPassword(const oqString& password) { m_pImpl->SetPassword(password); }
int oqcZip::PrepareKey() { return m_pImpl->PrepareKey(); }
void oqcZip::SetMultiVolSize(oqUInt64) {}

int oqcZip::Extract(const oqString& archive, const oqString& folder) {
  // An empty index list stands for no selection, so ExtractIndex with an empty list does the same
  // as this call.
  return m_pImpl->Extract(archive, folder, std::vector<oqUInt32>());
}
int oqcZip::ExtractIndex(const oqString& archive, const oqString& folder, const std::vector<oqUInt32>& indices) {
  return m_pImpl->Extract(archive, folder, indices);
}
int oqcZip::CompressFile(const oqString& archive, const oqString& file) {
  return m_pImpl->CompressFile(archive, file);
}
int oqcZip::CompressFiles(const oqString& archive, const oqcStringList& files) {
  return m_pImpl->CompressFiles(archive, files);
}
int oqcZip::CompressDirectory(const oqString& archive, const oqString& folder, bool recursive) {
  // The pattern "*" is one of the two for which oqcFileSysUtil::GetFilesInDirectory lists
  // directories as well as files.
  return m_pImpl->CompressDirectory(archive, folder, "*", recursive);
}
int oqcZip::CompressDirectory(const oqString& archive, const oqString& folder, const oqString& filter,
                              bool recursive) {
  return m_pImpl->CompressDirectory(archive, folder, filter, recursive);
}

int oqcZip::GetArchiveFormatToFile(const oqString&) { return 0; }
int oqcZip::GetArchiveFormatToMemory(const void*, oqUInt32) { return 0; }
int oqcZip::Extract(const void*, oqUInt32, oqcStream*, int) { return 1; }
int oqcZip::GetFileList(const oqString&, oqcStringList&) { return 1; }
int oqcZip::GetFileList(const void*, oqUInt32, oqcStringList&) { return 1; }

}  // namespace cmn
}  // namespace oq
