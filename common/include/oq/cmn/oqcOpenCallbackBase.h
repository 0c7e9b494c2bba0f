// User callback for opening an archive.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

// Implemented by the user of oqcZip; not owned by it. Operations return codec result codes
// (0 for success; 0x80004004 aborts). The codec may call them from its worker threads, one at a
// time.
class oqcOpenCallbackBase {
 public:
  // Filled by the extractor (UTF-8) after Reset, before every extraction.
  oqString password;

  // Called before each extraction, before password is filled.
  virtual oqInt32 Reset() = 0;
  // Progress of opening the archive; either pointer may be null.
  virtual oqInt32 SetTotal(const oqUInt64* files, const oqUInt64* bytes) = 0;
  virtual oqInt32 SetCompleted(const oqUInt64* files, const oqUInt64* bytes) = 0;
  // Stores a new codec string (oqc7ZipLibrary::SysAllocString) holding the password in *out; the
  // codec frees it.
  virtual oqInt32 CryptoGetTextPassword(wchar_t** out) = 0;

 protected:
  ~oqcOpenCallbackBase() = default;
};

}  // namespace cmn
}  // namespace oq
