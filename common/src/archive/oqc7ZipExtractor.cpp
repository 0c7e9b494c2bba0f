/*
 * Passes each call on to an implementation object that the constructor allocates and the
 * destructor deletes. That object keeps the settings, so a setter affects the ExtractArchive calls
 * that come after it and stays in force for later ones.
 */
#include "oq/cmn/oqc7ZipExtractor.h"

#include "oqc7ZipExtractorImpl.h"

namespace oq {
namespace cmn {

oqc7ZipExtractor::oqc7ZipExtractor(oqc7ZipLibrary& library, oqcOpenCallbackBase* openCallback,
                                   oqcExtractCallbackBase* extractCallback, const oqWString& archive,
                                   const oqWString& password)
    : m_pImpl(new oqc7ZipExtractorImpl(library, openCallback, extractCallback, archive, password)) {}
oqc7ZipExtractor::~oqc7ZipExtractor() { oqfSafeDelete(m_pImpl); }
void oqc7ZipExtractor::SetOpenCallback(oqcOpenCallbackBase* callback) { m_pImpl->SetOpenCallback(callback); }
void oqc7ZipExtractor::SetExtractCallback(oqcExtractCallbackBase* callback) { m_pImpl->SetExtractCallback(callback); }
void oqc7ZipExtractor::SetArchivePathName(const oqWString& archive) { m_pImpl->SetArchivePathName(archive); }
// The constructor has no format argument and the implementation starts out with 7z, so a zip
// archive needs this call before ExtractArchive.
void oqc7ZipExtractor::SetArchiveFormat(oqeArchiveFormat format) { m_pImpl->SetArchiveFormat(format); }
void oqc7ZipExtractor::SetPassword(const oqWString& password) { m_pImpl->SetPassword(password); }
void oqc7ZipExtractor::SetTestMode(oqInt32 testMode) { m_pImpl->SetTestMode(testMode); }
void oqc7ZipExtractor::SetIndex(const std::vector<oqUInt32>& indices) { m_pImpl->SetIndex(indices); }
bool oqc7ZipExtractor::ExtractArchive(const oqWString& folder) { return m_pImpl->ExtractArchive(folder); }

}  // namespace cmn
}  // namespace oq
