/*
 * Declares the object behind oqcFileStream, sole owner of the oqcFile it works on.
 */
#pragma once

#include "oq/cmn/oqcFile.h"
#include "oq/cmn/oqcFileStream.h"

namespace oq {
namespace cmn {

// Holds one oqcFile while open and none after Close.
class oqcFileStreamImpl {
 public:
  oqcFileStreamImpl() = default;
  ~oqcFileStreamImpl();
  // A copy would hold the same m_pFile and delete it a second time.
  oqcFileStreamImpl(const oqcFileStreamImpl&) = delete;
  oqcFileStreamImpl& operator=(const oqcFileStreamImpl&) = delete;

  bool Open(const oqString& path, oqUInt32 option);
  void Close();
  oqUInt32 Read(void* buffer, oqUInt32 size);
  oqUInt32 Write(const void* data, oqUInt32 size);
  oqUInt64 Seek(oqUInt64 offset, oqeSeekPosition origin);
  void SetSize(oqUInt64 size);
  int GetHandle();
  oqString GetName();

 private:
  // Null until Open gets a non-empty path; each use is guarded by a null test.
  oqcFile* m_pFile = nullptr;
};

}  // namespace cmn
}  // namespace oq
