#pragma once

#include "oq/cmn/oqcStream.h"

namespace oq {
namespace cmn {

// Works only through the public object's Read, Write and Seek, so every derived stream gets the
// positions, copying and typed records for free.
class oqcStreamImpl {
 public:
  explicit oqcStreamImpl(oqcStream& owner) : m_owner(owner) {}
  oqcStreamImpl(const oqcStreamImpl&) = delete;
  oqcStreamImpl& operator=(const oqcStreamImpl&) = delete;

  oqUInt64 GetPosition();
  oqUInt64 SetPosition(oqUInt64 position);
  oqUInt64 SeekToBegin();
  oqUInt64 SeekToEnd();
  oqUInt64 GetSize();

  oqUInt32 CopyFrom(oqcStream* source, oqUInt64 size);

  // Reads size bytes into a zero-filled record; missing bytes stay zero.
  void ReadRecord(void* record, oqUInt32 size);
  oqString ReadoqString();
  oqUInt32 ReadStream(oqcStream* target);

  oqUInt32 WriteoqString(const oqString& value);
  oqUInt32 WriteStream(oqcStream* source);

 private:
  oqcStream& m_owner;
};

}  // namespace cmn
}  // namespace oq
