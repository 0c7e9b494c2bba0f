/*
 * Adds positions, copying and typed values to a stream that supplies Read, Write and Seek. Typed
 * reads, strings and nested streams go through oqcStreamImpl, while fixed-size values are written
 * directly. Numbers travel as their bytes in memory, so byte order is the machine's own, and a
 * reader must ask for the same types in the same order as the writer.
 */
#include "oq/cmn/oqcStream.h"

#include "oqcStreamImpl.h"

namespace oq {
namespace cmn {

namespace {
// ReadRecord zeroes the value first, so a stream that ends early gives zero for the missing bytes.
// The caller gets no other sign of a short read.
template <typename T>
T ReadValue(oqcStreamImpl* impl) {
  T value;
  impl->ReadRecord(&value, sizeof(value));
  return value;
}
}  // namespace

// The implementation receives this object while it is still being constructed, which works because
// its constructor only stores the reference.
oqcStream::oqcStream() : m_pImpl(new oqcStreamImpl(*this)) {}
oqcStream::~oqcStream() { oqfSafeDelete(m_pImpl); }

void oqcStream::SetSize(oqUInt64) {}

oqUInt64 oqcStream::GetPosition() { return m_pImpl->GetPosition(); }
oqUInt64 oqcStream::SetPosition(oqUInt64 position) { return m_pImpl->SetPosition(position); }
oqUInt64 oqcStream::SeekToBegin() { return m_pImpl->SeekToBegin(); }
oqUInt64 oqcStream::SeekToEnd() { return m_pImpl->SeekToEnd(); }
oqUInt64 oqcStream::GetSize() { return m_pImpl->GetSize(); }
oqUInt32 oqcStream::CopyFrom(oqcStream* source, oqUInt64 size) { return m_pImpl->CopyFrom(source, size); }

// Stored as one byte whatever sizeof(bool) is; WriteBool writes 1 or 0, and a non-zero byte reads
// as true.
bool oqcStream::ReadBool() { return ReadValue<oqUInt8>(m_pImpl) != 0; }
oqInt8 oqcStream::ReadoqInt8() { return ReadValue<oqInt8>(m_pImpl); }
oqUInt8 oqcStream::ReadoqUInt8() { return ReadValue<oqUInt8>(m_pImpl); }
oqInt32 oqcStream::ReadoqInt32() { return ReadValue<oqInt32>(m_pImpl); }
oqUInt32 oqcStream::ReadoqUInt32() { return ReadValue<oqUInt32>(m_pImpl); }
oqInt64 oqcStream::ReadoqInt64() { return ReadValue<oqInt64>(m_pImpl); }
oqUInt64 oqcStream::ReadoqUInt64() { return ReadValue<oqUInt64>(m_pImpl); }
oqDouble oqcStream::ReadoqDouble() { return ReadValue<oqDouble>(m_pImpl); }
oqString oqcStream::ReadoqString() { return m_pImpl->ReadoqString(); }
oqUInt32 oqcStream::ReadStream(oqcStream* target) { return m_pImpl->ReadStream(target); }

oqUInt32 oqcStream::WriteBool(bool value) {
  const oqUInt8 byte = value ? 1 : 0;
  return Write(&byte, sizeof(byte));
}
oqUInt32 oqcStream::WriteoqInt8(oqInt8 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqUInt8(oqUInt8 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqInt32(oqInt32 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqUInt32(oqUInt32 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqInt64(oqInt64 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqUInt64(oqUInt64 value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqDouble(oqDouble value) { return Write(&value, sizeof(value)); }
oqUInt32 oqcStream::WriteoqString(const oqString& value) { return m_pImpl->WriteoqString(value); }
oqUInt32 oqcStream::WriteStream(oqcStream* source) { return m_pImpl->WriteStream(source); }

}  // namespace cmn
}  // namespace oq
