/*
 * Collects small writes into larger ones and hashes the bytes as they are accepted, so that
 * closing yields a digest without reading the file again. The digest holds only for a file written
 * from empty, front to back; m_sequential tracks this, and a read, a seek or a failed write clears
 * it until the next open.
 */
#include "run/oqDownloadStream.h"

#include <sys/stat.h>

#include <cstring>

using oq::cmn::oqeSeekPosition;
using oq::cmn::oqString;
using oq::cmn::oqUInt32;
using oq::cmn::oqUInt64;

namespace {

// Large enough that a transfer makes few writes (a thousand for 256 MiB instead of some 17,000),
// small enough to stay a small constant cost in memory.
constexpr oqUInt32 kBufferBytes = 256u << 10;

}  // namespace

oqcDownloadStream::oqcDownloadStream() = default;

oqcDownloadStream::oqcDownloadStream(const oqString& path, oqUInt32 option) { Open(path, option); }

oqcDownloadStream::~oqcDownloadStream() { Close(); }

bool oqcDownloadStream::Open(const oqString& path, oqUInt32 option) {
  Close();
  // Cleared after Close, which may just have set the digest of the previous file.
  m_digest.clear();
  m_written = 0;
  if (!m_file.Open(path, option)) return false;
  m_buffer.reserve(kBufferBytes);
  m_hash.SHA2Init();
  // A file opened without truncation may hold bytes before the first write.
  struct stat st;
  m_sequential = ::fstat(m_file.GetHandle(), &st) == 0 && st.st_size == 0;
  return true;
}

void oqcDownloadStream::Close() {
  if (m_file.GetHandle() < 0) return;
  const bool flushed = Flush();
  struct stat st;
  // The size is taken after the flush and while the handle is still open. A file that received no
  // bytes gets no digest.
  const bool whole = flushed && m_sequential && m_written > 0 && ::fstat(m_file.GetHandle(), &st) == 0 &&
                     static_cast<oqUInt64>(st.st_size) == m_written;
  m_file.Close();
  if (whole) {
    m_hash.SHA2Finish();
    m_digest = m_hash.GetSHA2();
  }
  m_sequential = false;
  std::vector<oq::cmn::oqUInt8>().swap(m_buffer);
}

bool oqcDownloadStream::Flush() {
  const oq::cmn::oqUInt8* p = m_buffer.data();
  oqUInt64 left = m_buffer.size();
  while (left > 0) {
    const oqUInt32 n = m_file.Write(p, static_cast<oqUInt32>(left));
    // A write of 0 bytes counts as failure, and the rest of the buffer is dropped; a partial write
    // just continues behind what was taken.
    if (n == 0) {
      m_sequential = false;
      m_buffer.clear();
      return false;
    }
    p += n;
    left -= n;
  }
  m_buffer.clear();
  return true;
}

oqUInt32 oqcDownloadStream::Write(const void* data, oqUInt32 size) {
  if (m_file.GetHandle() < 0 || data == nullptr || size == 0) return 0;
  // Flushing first keeps the bytes in order: with 200 KiB held, a 100 KiB chunk sends out the 200
  // and is then buffered alone.
  if (m_buffer.size() + size > kBufferBytes && !Flush()) return 0;
  if (size >= kBufferBytes) {
    // A chunk as large as the buffer goes out directly.
    const oqUInt32 n = m_file.Write(data, size);
    if (n != size) {
      m_sequential = false;
      return n;
    }
  } else {
    const auto* bytes = static_cast<const oq::cmn::oqUInt8*>(data);
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
  }
  if (m_sequential) m_hash.SHA2Update(data, size);
  m_written += size;
  return size;
}

oqUInt32 oqcDownloadStream::Read(void* buffer, oqUInt32 size) {
  // Held bytes must reach the file first, or the read would miss them.
  m_sequential = false;
  if (!Flush()) return 0;
  return m_file.Read(buffer, size);
}

oqUInt64 oqcDownloadStream::Seek(oqUInt64 offset, oqeSeekPosition origin) {
  m_sequential = false;
  if (!Flush()) return 0;
  return m_file.Seek(offset, origin);
}
