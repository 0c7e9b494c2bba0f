// A stream over one file, unbuffered: each Read and Write is one system call.
#pragma once

#include "oq/cmn/oqcStream.h"

namespace oq {
namespace cmn {

class oqcFileStreamImpl;

class oqcFileStream : public oqcStream {
 public:
  // A stream without a file until Open succeeds.
  oqcFileStream();
  // Opens path with an oqcFile option word (514: read-write, create); a failure shows as GetHandle() == -1.
  oqcFileStream(const oqString& path, oqUInt32 option);
  ~oqcFileStream() override;

  // False for an empty path or when the file cannot be opened.
  bool Open(const oqString& path, oqUInt32 option);
  // Closes the file; Read, Write and Seek then return 0 until the next Open.
  void Close();

  oqUInt32 Read(void* buffer, oqUInt32 size) override;
  oqUInt32 Write(const void* data, oqUInt32 size) override;
  oqUInt64 Seek(oqUInt64 offset, oqeSeekPosition origin) override;
  // Moves the position to size from the beginning; the file's length is not changed.
  void SetSize(oqUInt64 size) override;

  // The descriptor, -1 without an open file.
  int GetHandle();
  // The path the file was opened with, empty without a file.
  oqString GetName();

 private:
  oqcFileStreamImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
