// User callback for extracting an archive.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Implemented by the user of oqcZip; not owned by it. Operations return codec result codes
// (0 for success; 0x80004004 aborts). The codec may call them from its worker threads, one at a
// time.
class oqcExtractCallbackBase {
 public:
  // Filled by the extractor (UTF-8) after Reset, before every extraction.
  oqString password;

  // Called before each extraction, before password is filled.
  virtual oqInt32 Reset() = 0;
  // Total size to unpack.
  virtual oqInt32 SetTotal(oqUInt64 total) = 0;
  // Size unpacked so far; may be null.
  virtual oqInt32 SetCompleted(const oqUInt64* completed) = 0;
  // The output file of item index has been created at path (UTF-8, full path).
  virtual oqInt32 SetCurrentFile(oqUInt32 index, const oqString& path) = 0;
  // The codec's ask mode for the coming item: 0 extract, 1 test, 2 skip.
  virtual oqInt32 PrepareOperation(oqInt32 askMode) = 0;
  // The codec's result for the finished item (0 for success).
  virtual oqInt32 SetOperationResult(oqInt32 result) = 0;
  // Stores a new codec string (oqc7ZipLibrary::SysAllocString) holding the password in *out; the
  // codec frees it.
  virtual oqInt32 CryptoGetTextPassword(wchar_t** out) = 0;
  // An item tested or skipped instead of written: its UTF-8 name inside the archive and its size
  // (0 when the archive does not give one).
  virtual oqInt32 SkipItem(oqUInt32 index, const oqString& name, oqUInt64 size) = 0;

 protected:
  ~oqcExtractCallbackBase() = default;
};

}  // namespace cmn
}  // namespace oq
