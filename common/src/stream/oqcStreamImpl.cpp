/*
 * Builds positions, size, copying and length-prefixed records from the owner's Read, Write and
 * Seek. A string is stored as an oqUInt32 count that includes its NUL, then the text; a nested
 * stream is an oqUInt64 count, then its bytes.
 */
#include "oqcStreamImpl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace oq {
namespace cmn {

namespace {
// Largest number of bytes moved by one Read in CopyFrom and ReadoqString.
constexpr oqUInt32 kCopyChunk = 4096;
}  // namespace

oqUInt64 oqcStreamImpl::GetPosition() { return m_owner.Seek(0, SEEKPOS_CURRENT); }

oqUInt64 oqcStreamImpl::SetPosition(oqUInt64 position) { return m_owner.Seek(position, SEEKPOS_BEGIN); }

oqUInt64 oqcStreamImpl::SeekToBegin() { return m_owner.Seek(0, SEEKPOS_BEGIN); }

oqUInt64 oqcStreamImpl::SeekToEnd() { return m_owner.Seek(0, SEEKPOS_END); }

// Learns the size by seeking to the end, then returns to the saved position, so callers such as
// ReadStream can go on reading where they were.
oqUInt64 oqcStreamImpl::GetSize() {
  const oqUInt64 position = m_owner.Seek(0, SEEKPOS_CURRENT);
  const oqUInt64 end = m_owner.Seek(0, SEEKPOS_END);
  m_owner.Seek(position, SEEKPOS_BEGIN);
  return end;
}

// Copies from the current position of source until size bytes are read or a Read gives 0. A size
// of 10000 is read as 4096, 4096 and 1808 bytes when each Read is full.
oqUInt32 oqcStreamImpl::CopyFrom(oqcStream* source, oqUInt64 size) {
  if (source == nullptr || size == 0) return 0;
  const oqUInt32 chunk = static_cast<oqUInt32>(std::min<oqUInt64>(size, kCopyChunk));
  std::vector<oqUInt8> buffer(chunk);
  oqUInt32 total = 0;
  oqUInt64 remaining = size;
  while (remaining > 0) {
    const oqUInt32 want = static_cast<oqUInt32>(std::min<oqUInt64>(remaining, chunk));
    const oqUInt32 got = source->Read(buffer.data(), want);
    if (got == 0) break;
    total += m_owner.Write(buffer.data(), got);  // wraps past 4 GiB by design of the result type
    remaining -= std::min<oqUInt64>(got, remaining);
  }
  return total;
}

void oqcStreamImpl::ReadRecord(void* record, oqUInt32 size) {
  std::memset(record, 0, size);
  auto* bytes = static_cast<oqUInt8*>(record);
  oqUInt32 done = 0;
  while (done < size) {
    const oqUInt32 got = m_owner.Read(bytes + done, size - done);
    // A count above the space asked for would carry done past size, so it ends the loop just as
    // end of data does.
    if (got == 0 || got > size - done) break;
    done += got;
  }
}

oqString oqcStreamImpl::ReadoqString() {
  oqUInt32 count = 0;
  ReadRecord(&count, sizeof(count));
  // Read in chunks: a damaged count then costs no more memory than the bytes the stream really has.
  // Bytes missing at the end count as zero, which ends the text anyway.
  std::vector<char> buffer;
  oqUInt32 remaining = count;
  while (remaining > 0) {
    const oqUInt32 want = std::min(remaining, kCopyChunk);
    const std::size_t start = buffer.size();
    buffer.resize(start + want);
    const oqUInt32 got = m_owner.Read(buffer.data() + start, want);
    if (got == 0 || got > want) {
      buffer.resize(start);
      break;
    }
    // Cuts the chunk back to the bytes received, so that the next one follows without a gap.
    buffer.resize(start + got);
    remaining -= got;
  }
  const auto nul = std::find(buffer.begin(), buffer.end(), '\0');
  return oqString(buffer.begin(), nul);
}

// A stored count of 100 with 40 bytes left copies 40. With a null target only the count is
// consumed.
oqUInt32 oqcStreamImpl::ReadStream(oqcStream* target) {
  oqUInt64 count = 0;
  ReadRecord(&count, sizeof(count));
  if (count == 0) return 0;
  const oqUInt64 position = GetPosition();
  const oqUInt64 size = GetSize();
  const oqUInt64 left = size > position ? size - position : 0;
  count = std::min(count, left);
  if (target == nullptr) return 0;
  return target->CopyFrom(&m_owner, count);
}

// The text "abc" gives count 4 and an empty text count 1; the result leaves out the bytes of the
// count itself.
oqUInt32 oqcStreamImpl::WriteoqString(const oqString& value) {
  const oqUInt32 count = static_cast<oqUInt32>(value.size() + 1);
  m_owner.Write(&count, sizeof(count));
  return m_owner.Write(value.c_str(), count);  // c_str() carries the terminating NUL
}

oqUInt32 oqcStreamImpl::WriteStream(oqcStream* source) {
  if (source == nullptr) {
    const oqUInt64 zero = 0;
    return m_owner.Write(&zero, sizeof(zero));
  }
  // This is the whole size, while CopyFrom starts at the current position of source, so source
  // must stand at its beginning for the two to agree.
  const oqUInt64 count = source->GetSize();
  m_owner.Write(&count, sizeof(count));
  return CopyFrom(source, count);
}

}  // namespace cmn
}  // namespace oq
