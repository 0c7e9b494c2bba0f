/*
 * Carries out the archive operations by building a new extractor or compressor for each call from
 * the stored settings, so a changed setting takes effect with the next operation. Paths are
 * converted to wide strings on the way in, and the bool results become 0 or 1. PrepareKey takes
 * another route: it creates the codec's AES decoder itself, derives a key from the stored password
 * and reports only whether that worked.
 */
#include "oqcZipImpl.h"

#include <vector>

#include "oqArchiveCodecAbi.h"

#include "oq/cmn/oqc7ZipCompressor.h"
#include "oq/cmn/oqc7ZipExtractor.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

void oqcZipImpl::SetPassword(const oqString& password) { m_password = oqcStringUtil::MbsToWcs(password); }

namespace {

// Sets the password and the key-stretching properties on the codec's AES decoder object and has it
// derive the key. The object is the codec's own class: it does not derive from this side's interface
// declarations, which only mirror their layout, so the sanitizer's dynamic-type check cannot apply.
__attribute__((no_sanitize("vptr"))) bool DeriveKey(codec::IUnknown* decoder, const std::vector<std::uint8_t>& password) {
  // Each successful query adds a reference that has to be released on every way out. The pointer
  // is set back to null before each query, so the null test sees the result of that query alone.
  void* out = nullptr;
  if (decoder->QueryInterface(codec::IID_ICryptoSetPassword, &out) != codec::kS_OK || out == nullptr) return false;
  auto* setPassword = static_cast<codec::ICryptoSetPassword*>(out);
  out = nullptr;
  if (decoder->QueryInterface(codec::IID_ICompressSetDecoderProperties2, &out) != codec::kS_OK || out == nullptr) {
    setPassword->Release();
    return false;
  }
  auto* properties = static_cast<codec::ICompressSetDecoderProperties2*>(out);
  out = nullptr;
  const std::uint8_t rounds[] = {19};  // 2^19 rounds; neither salt nor initial vector follows
  // The order matters: the properties and the password must both be in place before Init, which
  // derives the key from them. The first failing step stops the chain.
  bool derived = properties->SetDecoderProperties2(rounds, sizeof rounds) == codec::kS_OK &&
                 setPassword->CryptoSetPassword(password.data(), static_cast<std::uint32_t>(password.size())) ==
                     codec::kS_OK &&
                 decoder->QueryInterface(codec::IID_ICompressFilter, &out) == codec::kS_OK && out != nullptr;
  // Non-null only if the chain got as far as the last query, so the filter is released exactly
  // when it was obtained.
  if (out != nullptr) {
    auto* filter = static_cast<codec::ICompressFilter*>(out);
    derived = derived && filter->Init() == codec::kS_OK;
    filter->Release();
  }
  properties->Release();
  setPassword->Release();
  return derived;
}

__attribute__((no_sanitize("vptr"))) void ReleaseObject(codec::IUnknown* object) { object->Release(); }

}  // namespace

__attribute__((no_sanitize("vptr"))) int oqcZipImpl::PrepareKey() {
  // Without a password there is nothing to derive, and the library is not asked for an object.
  if (m_password.empty()) return 1;
  static constexpr codec::GUID kAesDecoder = codec::MakeDecoderClassId(codec::kMethod7zAes);
  void* object = nullptr;
  if (!m_library.CreateObject(&kAesDecoder, &codec::IID_ICompressFilter, &object) || object == nullptr) return 1;
  // The object was requested as ICompressFilter and came back as void*, so it must be cast to that
  // type first and only then to its base.
  auto* decoder = static_cast<codec::IUnknown*>(static_cast<codec::ICompressFilter*>(object));
  // The password as the codec's own 7z reader hands it over: 16 bits of each character, little-endian.
  std::vector<std::uint8_t> bytes;
  // Two bytes per character is the exact final size, so the vector never reallocates and leaves no
  // copy of the password in a freed block that the wipe below would miss.
  bytes.reserve(m_password.size() * 2);
  for (const wchar_t c : m_password) {
    // The low byte goes first: 'A' (0x41) gives 41 00, and 0x20AC gives AC 20.
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> 8));
  }
  const bool derived = DeriveKey(decoder, bytes);
  ReleaseObject(decoder);
  // Writing through a volatile pointer keeps the compiler from dropping the writes to a buffer
  // that is about to be freed.
  volatile std::uint8_t* wipe = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) wipe[i] = 0;
  return derived ? 0 : 1;
}

int oqcZipImpl::Extract(const oqString& archive, const oqString& folder, const std::vector<oqUInt32>& indices) {
  oqc7ZipExtractor extractor(m_library, m_openCallback, m_extractCallback, oqcStringUtil::MbsToWcs(archive),
                             m_password);
  // Format, test mode and indices are set before ExtractArchive, which does the work. The compress
  // level plays no part in extraction.
  extractor.SetArchiveFormat(m_format);
  extractor.SetTestMode(m_testMode);
  extractor.SetIndex(indices);
  return extractor.ExtractArchive(oqcStringUtil::MbsToWcs(folder)) ? 0 : 1;
}

int oqcZipImpl::CompressFile(const oqString& archive, const oqString& file) {
  // The three compress operations share this pattern: library, callback, archive path and password
  // go to the constructor, level and format follow, and the last call writes the archive.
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
