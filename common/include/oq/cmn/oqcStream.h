// Abstract byte stream with positions, chunked copying and typed records.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Origin of a seek; the values match oqeMoveValue (and lseek's whence).
enum oqeSeekPosition { SEEKPOS_BEGIN = 0, SEEKPOS_CURRENT = 1, SEEKPOS_END = 2 };

class oqcStreamImpl;

// A derived class supplies Read, Write and Seek; everything else is built on them.
// Typed records use the machine's byte order and no padding. Failures show as short or zero counts;
// a typed reader cannot tell a stored zero from the end of the stream.
class oqcStream {
 public:
  oqcStream();
  virtual ~oqcStream();
  oqcStream(const oqcStream&) = delete;
  oqcStream& operator=(const oqcStream&) = delete;

  // Reads up to size bytes; the count read, 0 at the end or on failure.
  virtual oqUInt32 Read(void* buffer, oqUInt32 size) = 0;
  // Writes size bytes; the count written.
  virtual oqUInt32 Write(const void* data, oqUInt32 size) = 0;
  // Moves the position; the new position from the beginning.
  virtual oqUInt64 Seek(oqUInt64 offset, oqeSeekPosition origin) = 0;
  // Does nothing here; derived streams may move or resize.
  virtual void SetSize(oqUInt64 size);

  oqUInt64 GetPosition();
  oqUInt64 SetPosition(oqUInt64 position);
  oqUInt64 SeekToBegin();
  oqUInt64 SeekToEnd();
  // The end position; the current position is restored.
  oqUInt64 GetSize();

  // Copies up to size bytes from source's current position into this stream in chunks of at most
  // 4096 bytes; stops early when source has no more. The total written (0 for a null source).
  oqUInt32 CopyFrom(oqcStream* source, oqUInt64 size);

  bool ReadBool();
  oqInt8 ReadoqInt8();
  oqUInt8 ReadoqUInt8();
  oqInt32 ReadoqInt32();
  oqUInt32 ReadoqUInt32();
  oqInt64 ReadoqInt64();
  oqUInt64 ReadoqUInt64();
  oqDouble ReadoqDouble();
  // 32-bit count (text length + 1), then the text and a NUL; returns the text before the first NUL.
  oqString ReadoqString();
  // 64-bit count N, then N bytes: copies at most the rest of this stream into target.
  // The count copied; 0 when the record is empty or there is no target.
  oqUInt32 ReadStream(oqcStream* target);

  // Writers return the count reported by their last Write.
  oqUInt32 WriteBool(bool value);
  oqUInt32 WriteoqInt8(oqInt8 value);
  oqUInt32 WriteoqUInt8(oqUInt8 value);
  oqUInt32 WriteoqInt32(oqInt32 value);
  oqUInt32 WriteoqUInt32(oqUInt32 value);
  oqUInt32 WriteoqInt64(oqInt64 value);
  oqUInt32 WriteoqUInt64(oqUInt64 value);
  oqUInt32 WriteoqDouble(oqDouble value);
  oqUInt32 WriteoqString(const oqString& value);
  // Writes source's size as a 64-bit count, then copies from source's current position;
  // returns the count copied. A null source writes a count of 0 and returns that Write's result.
  oqUInt32 WriteStream(oqcStream* source);

 private:
  oqcStreamImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
