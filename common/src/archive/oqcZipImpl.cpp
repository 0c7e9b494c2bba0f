#include "oqcZipImpl.h"

#include "oq/cmn/oqc7ZipCompressor.h"
#include "oq/cmn/oqc7ZipExtractor.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

void oqcZipImpl::SetPassword(const oqString& password) { m_password = oqcStringUtil::MbsToWcs(password); }

int oqcZipImpl::Extract(const oqString& archive, const oqString& folder, const std::vector<oqUInt32>& indices) {
  oqc7ZipExtractor extractor(m_library, m_openCallback, m_extractCallback, oqcStringUtil::MbsToWcs(archive),
                             m_password);
  extractor.SetArchiveFormat(m_format);
  extractor.SetTestMode(m_testMode);
  extractor.SetIndex(indices);
  return extractor.ExtractArchive(oqcStringUtil::MbsToWcs(folder)) ? 0 : 1;
}

int oqcZipImpl::CompressFile(const oqString& archive, const oqString& file) {
  oqc7ZipCompressor compressor(m_library, m_updateCallback, oqcStringUtil::MbsToWcs(archive), m_password);
  compressor.SetCompressLevel(m_level);
  compressor.SetArchiveFormat(m_format);
  return compressor.CompressFile(oqcStringUtil::MbsToWcs(file)) ? 0 : 1;
}

int oqcZipImpl::CompressFiles(const oqString& archive, const oqcStringList& files) {
  oqc7ZipCompressor compressor(m_library, m_updateCallback, oqcStringUtil::MbsToWcs(archive), m_password);
  compressor.SetCompressLevel(m_level);
  compressor.SetArchiveFormat(m_format);
  return compressor.CompressFiles(files) ? 0 : 1;
}

int oqcZipImpl::CompressDirectory(const oqString& archive, const oqString& folder, const oqString& filter,
                                  bool recursive) {
  oqc7ZipCompressor compressor(m_library, m_updateCallback, oqcStringUtil::MbsToWcs(archive), m_password);
  compressor.SetCompressLevel(m_level);
  compressor.SetArchiveFormat(m_format);
  return compressor.CompressDirectory(oqcStringUtil::MbsToWcs(folder), oqcStringUtil::MbsToWcs(filter), recursive)
             ? 0
             : 1;
}

}  // namespace cmn
}  // namespace oq
