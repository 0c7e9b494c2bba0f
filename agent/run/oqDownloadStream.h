// The file a download is written into. Network chunks are small (about 16 KiB); they gather in a large
// buffer and reach the file in few system calls, and they are digested as they pass, so a download
// written in one sequential run need not be read back to learn its SHA-256.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"
#include "oq/cmn/oqcFileStream.h"
#include "oq/cmn/oqcHash.h"

class oqcDownloadStream : public oq::cmn::oqcStream {
 public:
  oqcDownloadStream();
  // Opens path as oqcFileStream does with the same option word.
  oqcDownloadStream(const oq::cmn::oqString& path, oq::cmn::oqUInt32 option);
  ~oqcDownloadStream() override;

  bool Open(const oq::cmn::oqString& path, oq::cmn::oqUInt32 option);
  // Writes out what is buffered and closes the file.
  void Close();

  // Buffered; the count accepted, 0 when the buffer could not be written out (the transfer then fails
  // as it would on a failed write).
  oq::cmn::oqUInt32 Write(const void* data, oq::cmn::oqUInt32 size) override;
  // Both write out what is buffered first. Either one means the file is no longer the plain sequence
  // of bytes written, so no digest is offered for it.
  oq::cmn::oqUInt32 Read(void* buffer, oq::cmn::oqUInt32 size) override;
  oq::cmn::oqUInt64 Seek(oq::cmn::oqUInt64 offset, oq::cmn::oqeSeekPosition origin) override;

  // After Close: the lowercase hexadecimal SHA-256 of the file, known without reading it, when every
  // byte since Open was written in order from the start, all of it reached the file and the file's size
  // was then exactly the count written; "" otherwise (the caller reads the file).
  oq::cmn::oqString GetWrittenDigest() const { return m_digest; }

 private:
  bool Flush();

  oq::cmn::oqcFileStream m_file;
  oq::cmn::oqcHash m_hash;
  std::vector<oq::cmn::oqUInt8> m_buffer;
  oq::cmn::oqUInt64 m_written = 0;  // bytes accepted since Open
  bool m_sequential = false;        // every accepted byte went out in order and nothing failed
  oq::cmn::oqString m_digest;
};
