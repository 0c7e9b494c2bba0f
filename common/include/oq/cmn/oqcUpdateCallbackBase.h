// User callback for creating an archive.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Implemented by the user of oqcZip; not owned by it. Operations return codec result codes
// (0 for success; 0x80004004 aborts). The codec may call them from its worker threads, one at a
// time.
class oqcUpdateCallbackBase {
 public:
  // Filled by the compressor (UTF-8) after Reset, before every compression.
  oqString password;

  // Called before each compression, before password is filled.
  virtual oqInt32 Reset() = 0;
  // Number of files and total size to pack.
  virtual oqInt32 SetTotal(oqUInt32 count, oqUInt64 total) = 0;
  // Size packed so far; may be null.
  virtual oqInt32 SetCompleted(const oqUInt64* completed) = 0;
  // File index of the list has been opened for packing: its absolute UTF-8 path and its size.
  virtual oqInt32 SetCurrentFile(oqUInt32 index, const oqString& path, oqUInt64 size) = 0;
  // The codec's result for the finished item.
  virtual oqInt32 SetOperationResult(oqInt32 result) = 0;
  // *passwordIsDefined = 1 turns encryption on; *out receives a new codec string
  // (oqc7ZipLibrary::SysAllocString) that the codec frees.
  virtual oqInt32 CryptoGetTextPassword2(oqInt32* passwordIsDefined, wchar_t** out) = 0;

 protected:
  ~oqcUpdateCallbackBase() = default;
};

}  // namespace cmn
}  // namespace oq
