// An unbuffered file over a system descriptor.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Origin of a seek, passed through as lseek's whence.
enum oqeMoveValue {
  MOVE_BEGIN = 0,
  MOVE_CURRENT = 1,
  MOVE_END = 2,
};

class oqcFileImpl;

// Option word of Open: bits 0-1 are the access (0 read only, 1 write only, 2 read and
// write; 3 is refused); 0x100 or 0x200 create a missing file (mode 0644 less the umask);
// 0x400 truncates. Other bits are ignored. Each Read and Write is one system call.
// Used by one thread at a time; destruction closes the file.
class oqcFile {
 public:
  oqcFile();
  // Opens at once; see GetHandle for the outcome.
  oqcFile(const oqString& path, oqUInt32 option);
  virtual ~oqcFile();
  oqcFile(const oqcFile&) = delete;
  oqcFile& operator=(const oqcFile&) = delete;

  // Closes any open file first. False (and closed) when path is empty, when write-only
  // access is asked in a missing directory, or when the system refuses.
  bool Open(const oqString& path, oqUInt32 option);
  void Close();
  // One read of at most size bytes: the count read; 0 at end of file and on any failure.
  oqUInt32 Read(void* buffer, oqUInt32 size);
  // One write: the count written (may be short); 0 on any failure.
  oqUInt32 Write(const void* data, oqUInt32 size);
  // Size of the file at the stored name; 0 when closed or on failure.
  oqInt64 GetSize();
  // New offset from the beginning; -1 when the system refuses; 0 when closed.
  oqInt64 Seek(oqInt64 offset, oqeMoveValue origin);
  // The same with the origin as its number (0, 1, 2).
  oqInt64 Seek(oqInt64 offset, int origin);
  oqInt64 SeekToBegin();
  oqInt64 SeekToEnd();
  // Current offset; 0 when closed.
  oqInt64 GetPosition();
  // Non-blocking advisory exclusive lock of a byte range; false when closed or when
  // another process holds a conflicting lock.
  bool Lock(oqUInt64 offset, oqUInt64 length);
  bool Unlock(oqUInt64 offset, oqUInt64 length);
  // The descriptor; -1 when closed.
  int GetHandle();
  // The path the file was opened with; "" when closed.
  oqString GetName();
  // Writes the file's data to the device: 0, or -1 on failure or when closed.
  int Flush();

 private:
  oqcFileImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
