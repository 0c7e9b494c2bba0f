// Implementation of oqcFile.
#pragma once

#include "oq/cmn/oqcFile.h"

namespace oq {
namespace cmn {

// Owns one descriptor; copying is deleted because two owners would both close it.
class oqcFileImpl {
 public:
  oqcFileImpl();
  virtual ~oqcFileImpl();
  oqcFileImpl(const oqcFileImpl&) = delete;
  oqcFileImpl& operator=(const oqcFileImpl&) = delete;

  bool Open(const oqString& path, oqUInt32 option);
  void Close();
  oqUInt32 Read(void* buffer, oqUInt32 size);
  oqUInt32 Write(const void* data, oqUInt32 size);
  oqInt64 GetSize();
  oqInt64 Seek(oqInt64 offset, int origin);
  oqInt64 GetPosition();
  bool Lock(oqUInt64 offset, oqUInt64 length);
  bool Unlock(oqUInt64 offset, oqUInt64 length);
  int GetHandle() const { return m_descriptor; }
  oqString GetName() const { return m_name; }
  int Flush();

 private:
  bool SetLock(short type, oqUInt64 offset, oqUInt64 length);

  // -1 means closed. Open sets it only after success, and Close resets it so that a second Close
  // does nothing.
  int m_descriptor = -1;
  // Set and cleared together with the descriptor; GetSize looks the file up by it.
  oqString m_name;
  int m_openFlags;
  oqUInt16 m_creationMode = 0644;
};

}  // namespace cmn
}  // namespace oq
