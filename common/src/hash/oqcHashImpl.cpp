/*
 * Computes MD5, SHA-1 and SHA-256 over buffers or files, and a sampled fingerprint called EHBS.
 * Each digest has one context and one result buffer, which the step-by-step calls and the file
 * methods share, so a file method discards a computation in progress and overwrites the last
 * result. EHBS collects a few byte values from each block into m_samples and takes the SHA-1 of
 * those, through the same SHA-1 context and buffer. It therefore reflects only the sampled bytes,
 * not all the content.
 */
#include "oqcHashImpl.h"

#include <cstring>
#include <deque>

#include "oq/cmn/oqcFile.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

namespace {

constexpr oqUInt32 kOpenReadOnly = 0x40;
// Chunk of the whole-file digests: larger than a page so that few system calls are made; the result
// does not depend on it.
constexpr oqUInt32 kFileChunk = 256 * 1024;
// Chunk of the file fingerprint: part of its definition, since each chunk is sampled on its own.
constexpr oqUInt32 kEhbsChunk = 10 * 1024 * 1024;
// More than can be used: there are only 256 distinct byte values, so a block gives at most 256
// samples.
constexpr oqUInt32 kEhbsSampleCapacity = 1024;
// Needed to end the walk: each step takes one range from the queue and adds two, so the queue does
// not run empty.
constexpr int kEhbsMaxSteps = 4096;

oqString Hex(const oqUInt8* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  oqString text(size * 2, '\0');
  for (size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xAF becomes "af".
    text[2 * i] = digits[bytes[i] >> 4];
    text[2 * i + 1] = digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

oqcHashImpl::oqcHashImpl() = default;

oqcHashImpl::~oqcHashImpl() = default;

bool oqcHashImpl::MD5Init(oqUInt32 seed) { return m_md5.Init(seed); }
bool oqcHashImpl::MD5Update(const void* data, oqUInt32 len) {
  // Empty input is refused here, so the digest of an empty message is had by calling Finish
  // straight after Init.
  if (data == nullptr || len == 0) return false;
  return m_md5.Update(static_cast<const oqUInt8*>(data), len);
}
// Out of order this returns false and leaves the earlier digest in the buffer.
bool oqcHashImpl::MD5Finish() { return m_md5.Final(m_md5Digest); }
// Succeeds for any non-null out, even before the first Finish, when the bytes are zeros. So check
// the result of MD5Finish, not this one. out needs room for 16 bytes.
bool oqcHashImpl::GetMD5(oqUInt8* out) {
  if (out == nullptr) return false;
  std::memcpy(out, m_md5Digest, sizeof m_md5Digest);
  return true;
}
oqString oqcHashImpl::GetMD5() { return Hex(m_md5Digest, sizeof m_md5Digest); }

bool oqcHashImpl::SHA1Init() { return m_sha1.Init(); }
bool oqcHashImpl::SHA1Update(const void* data, oqUInt32 len) {
  if (data == nullptr || len == 0) return false;
  return m_sha1.Update(static_cast<const oqUInt8*>(data), len);
}
bool oqcHashImpl::SHA1Finish() { return m_sha1.Final(m_sha1Digest); }
bool oqcHashImpl::GetSHA1(oqUInt8* out) {
  if (out == nullptr) return false;
  std::memcpy(out, m_sha1Digest, sizeof m_sha1Digest);
  return true;
}
oqString oqcHashImpl::GetSHA1() { return Hex(m_sha1Digest, sizeof m_sha1Digest); }

bool oqcHashImpl::SHA2Init() { return m_sha256.Init(); }
bool oqcHashImpl::SHA2Update(const void* data, oqUInt32 len) {
  if (data == nullptr || len == 0) return false;
  return m_sha256.Update(static_cast<const oqUInt8*>(data), len);
}
bool oqcHashImpl::SHA2Finish() { return m_sha256.Final(m_sha256Digest); }
bool oqcHashImpl::GetSHA2(oqUInt8* out) {
  if (out == nullptr) return false;
  std::memcpy(out, m_sha256Digest, sizeof m_sha256Digest);
  return true;
}
oqString oqcHashImpl::GetSHA2() { return Hex(m_sha256Digest, sizeof m_sha256Digest); }

// For the bytes 2, 3, 4, 5 the first midpoint is index 2 (value 4), then come index 3 (5), index 1
// (3) and, after repeats, index 0 (2), so out starts 4, 5, 3, 2.
oqUInt32 oqcHashImpl::EHBS_Update(const oqUInt8* data, oqUInt32 len, oqUInt8* out, oqUInt32 capacity) {
  if (data == nullptr || len == 0 || out == nullptr || capacity == 0) return 0;
  bool seen[256] = {};
  oqUInt32 recorded = 0;
  std::deque<SIGNADDR> queue;
  queue.push_back({0, len});
  for (int step = 0; step < kEhbsMaxSteps && recorded < capacity; ++step) {
    const SIGNADDR range = queue.front();
    queue.pop_front();
    // Added in 64 bits, since two large 32-bit positions can overflow. The midpoint stays below
    // len, because no range starts at len.
    const oqUInt32 mid = oqUInt32((oqUInt64(range.start) + range.end) / 2);
    const oqUInt8 sample = data[mid];
    // The sampled value decides which half is visited first, so the order of the samples depends
    // on the data as well as on its length. Swapping the branches would change every stored
    // fingerprint.
    if (sample & 1) {
      queue.push_back({range.start, mid});
      queue.push_back({mid, range.end});
    } else {
      queue.push_back({mid, range.end});
      queue.push_back({range.start, mid});
    }
    if (!seen[sample]) {
      seen[sample] = true;
      out[recorded++] = sample;
    }
  }
  // With four values and a capacity of 8, the last value fills places 4 to 7. The test of i
  // against 0 keeps recorded - 1 from wrapping.
  for (oqUInt32 i = recorded; i > 0 && i < capacity; ++i) out[i] = out[recorded - 1];
  return recorded;
}

bool oqcHashImpl::EHBSInit() {
  m_samples.clear();
  m_ehbs.clear();
  return true;
}

// Each call is sampled on its own, so cutting the same data into different blocks can change the
// fingerprint, unlike the digests above.
bool oqcHashImpl::EHBSUpdate(const void* data, oqUInt32 len) {
  if (data == nullptr || len == 0) return false;
  oqUInt8 out[kEhbsSampleCapacity] = {};
  const oqUInt32 recorded = EHBS_Update(static_cast<const oqUInt8*>(data), len, out, kEhbsSampleCapacity);
  m_samples.insert(m_samples.end(), out, out + recorded);
  return recorded > 0;
}

bool oqcHashImpl::EHBSFinish() {
  if (m_samples.empty()) return false;
  // Ends any SHA-1 computation in progress, and GetSHA1 afterwards returns the digest of the
  // samples.
  if (!m_sha1.Init() || !m_sha1.Update(m_samples.data(), m_samples.size()) || !m_sha1.Final(m_sha1Digest)) {
    m_ehbs.clear();
    return false;
  }
  m_ehbs = Hex(m_sha1Digest, sizeof m_sha1Digest);
  return true;
}

bool oqcHashImpl::GetEHBS(oqUInt8* out) {
  if (out == nullptr || m_ehbs.empty()) return false;
  // The text has 40 digits, which stand for 20 bytes.
  oqUInt32 length = 20;
  return oqcStringUtil::ToHex(m_ehbs, out, length);
}

oqString oqcHashImpl::GetEHBS() { return m_ehbs; }

oqString oqcHashImpl::DigestFile(const oqString& path, digest::Context& context, oqUInt8* out, size_t size) {
  if (path.empty()) return oqString();
  oqcFile file;
  // An empty file gives an empty string, not the digest of an empty message.
  if (!file.Open(path, kOpenReadOnly) || file.GetSize() == 0) return oqString();
  std::vector<oqUInt8> buffer(kFileChunk);
  if (!context.Init()) return oqString();
  for (;;) {
    const oqUInt32 n = file.Read(buffer.data(), kFileChunk);
    if (n == 0) break;
    if (!context.Update(buffer.data(), n)) return oqString();
  }
  if (!context.Final(out)) return oqString();
  return Hex(out, size);
}

oqString oqcHashImpl::GetMD5FromFile(const oqString& path) {
  return DigestFile(path, m_md5, m_md5Digest, sizeof m_md5Digest);
}

oqString oqcHashImpl::GetSHA1FromFile(const oqString& path) {
  return DigestFile(path, m_sha1, m_sha1Digest, sizeof m_sha1Digest);
}

oqString oqcHashImpl::GetSHA2FromFile(const oqString& path) {
  return DigestFile(path, m_sha256, m_sha256Digest, sizeof m_sha256Digest);
}

bool oqcHashImpl::GetSHA2SoFar(oqUInt8* out) { return m_sha256.Peek(out); }

// An empty string means that no computation is open or that the copy failed.
oqString oqcHashImpl::GetSHA2SoFar() {
  oqUInt8 digest[32];
  if (!GetSHA2SoFar(digest)) return oqString();
  return Hex(digest, sizeof digest);
}

oqString oqcHashImpl::GetSHA2FromFile(const oqString& path, oqUInt32 tail, oqString& withoutTail) {
  withoutTail.clear();
  if (path.empty()) return oqString();
  oqcFile file;
  if (!file.Open(path, kOpenReadOnly)) return oqString();
  const oqInt64 size = file.GetSize();
  if (size < 0) return oqString();
  // The state is copied where the shorter message ends, so both digests come from the same bytes read
  // once.
  const bool wantCut = size >= static_cast<oqInt64>(tail);
  const oqUInt64 cut = wantCut ? static_cast<oqUInt64>(size) - tail : 0;
  if (!m_sha256.Init()) return oqString();
  bool cutTaken = false;
  auto takeCut = [&] {
    withoutTail = GetSHA2SoFar();
    cutTaken = true;
  };
  // When tail equals the size, the shorter message is empty and its digest must be taken before
  // the first update.
  if (wantCut && cut == 0) takeCut();
  std::vector<oqUInt8> buffer(kFileChunk);
  oqUInt64 offset = 0;
  for (;;) {
    const oqUInt32 n = file.Read(buffer.data(), kFileChunk);
    if (n == 0) break;
    bool updated;
    // For 300000 bytes and a tail of 1000 the cut is 299000. The first chunk ends at 262144,
    // before it; in the second, head is 36856 and the other 1000 bytes are added after the copy.
    if (wantCut && !cutTaken && offset + n >= cut) {
      const oqUInt32 head = static_cast<oqUInt32>(cut - offset);
      updated = m_sha256.Update(buffer.data(), head);
      if (updated) takeCut();
      // The length is 0 when the cut falls on the end of the chunk. The context accepts that,
      // whereas SHA2Update would refuse it.
      updated = updated && m_sha256.Update(buffer.data() + head, n - head);
    } else {
      updated = m_sha256.Update(buffer.data(), n);
    }
    if (!updated) {
      // Clears a digest already taken, so a failed update does not leave half a result.
      withoutTail.clear();
      return oqString();
    }
    offset += n;
  }
  if (!m_sha256.Final(m_sha256Digest)) {
    withoutTail.clear();
    return oqString();
  }
  // As GetSHA2FromFile: a file that was empty when opened has no digest.
  if (size == 0 || offset == 0) return oqString();
  return GetSHA2();
}

oqString oqcHashImpl::GetEHBSFromFile(const oqString& path) {
  if (path.empty()) return oqString();
  oqcFile file;
  if (!file.Open(path, kOpenReadOnly) || file.GetSize() == 0) return oqString();
  std::vector<oqUInt8> chunk(kEhbsChunk);
  EHBSInit();
  for (;;) {
    // A chunk is filled completely (several reads) so that the sampling sees the same cuts whatever
    // sizes the system's reads return.
    std::memset(chunk.data(), 0, chunk.size());
    oqUInt32 filled = 0;
    while (filled < kEhbsChunk) {
      const oqUInt32 n = file.Read(chunk.data() + filled, kEhbsChunk - filled);
      if (n == 0) break;
      filled += n;
    }
    // Reached when the file's length is a multiple of the chunk size.
    if (filled == 0) break;
    // Only the bytes read are sampled, not the zeros behind them: a file of 25 MiB is sampled as
    // blocks of 10, 10 and 5 MiB.
    EHBSUpdate(chunk.data(), filled);
    if (filled < kEhbsChunk) break;
  }
  if (!EHBSFinish()) return oqString();
  return GetEHBS();
}

}  // namespace cmn
}  // namespace oq
