#include "oqFileDigest.h"

#include <vector>

#include "oq/cmn/oqcFile.h"
#include "oq/cmn/oqcFileUtil.h"
#include "oq/cmn/oqcHash.h"

using oq::cmn::oqcFile;
using oq::cmn::oqcHash;
using oq::cmn::oqInt64;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;
using oq::cmn::oqUInt8;

namespace {

constexpr oqUInt32 kOpenRead = 16;
// The part of a file that its trimmed digest leaves out.
constexpr oqInt64 kTrimmedTail = 128;
constexpr oqUInt32 kReadChunk = 1u << 20;

}  // namespace

oqString oqfGetFileHash(const oqString& path) {
  // A directory opens for reading but has no content: it must not pass as an empty file.
  if (!oq::cmn::oqcFileUtil::IsExists(path)) return oqString();
  oqcHash hash;
  return hash.GetSHA2FromFile(path);
}

oqString oqfGetTrimmedHash(const oqString& path) {
  if (!oq::cmn::oqcFileUtil::IsExists(path)) return oqString();
  oqcFile file;
  if (!file.Open(path, kOpenRead)) return oqString();
  const oqInt64 size = file.GetSize();
  if (size < kTrimmedTail) return oqString();
  if (file.Seek(0, oq::cmn::MOVE_BEGIN) != 0) return oqString();
  oqcHash hash;
  hash.SHA2Init();
  std::vector<oqUInt8> chunk(kReadChunk);
  oqInt64 remaining = size - kTrimmedTail;
  while (remaining > 0) {
    const oqUInt32 want = remaining < kReadChunk ? static_cast<oqUInt32>(remaining) : kReadChunk;
    const oqUInt32 n = file.Read(chunk.data(), want);
    // A file that shrank under us has no trimmed digest.
    if (n == 0) return oqString();
    hash.SHA2Update(chunk.data(), n);
    remaining -= n;
  }
  hash.SHA2Finish();
  return hash.GetSHA2();
}

void oqfGetFileDigests(const oqString& path, oqString& whole, oqString& trimmed) {
  whole.clear();
  trimmed.clear();
  if (!oq::cmn::oqcFileUtil::IsExists(path)) return;
  oqcHash hash;
  whole = hash.GetSHA2FromFile(path, static_cast<oqUInt32>(kTrimmedTail), trimmed);
}

oqUInt64 oqfGetFileSize(const oqString& path) {
  if (!oq::cmn::oqcFileUtil::IsExists(path)) return 0;
  oqcFile file;
  if (!file.Open(path, kOpenRead)) return 0;
  const oqInt64 size = file.GetSize();
  return size > 0 ? static_cast<oqUInt64>(size) : 0;
}
