// A byte buffer with an explicit ownership mode.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

enum oqeBinOwner {
  BINOWNER_REFERENCE = 0,  // points at bytes owned elsewhere; never frees them
  BINOWNER_TAKE = 1,       // owns bytes allocated with new[] and frees them
  BINOWNER_COPY = 2,       // argument only: the buffer copies the bytes and owns the copy
};

class oqcBinaryImpl;

// Taking over another buffer's bytes (BINOWNER_TAKE) is only sound after RemoveOwnership on that
// buffer; BINOWNER_COPY duplicates safely. Any mode value other than 1 and 2 behaves as 0.
class oqcBinary {
 public:
  // Empty, owning mode.
  oqcBinary();
  oqcBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size);
  oqcBinary(oqeBinOwner owner, const oqcBinary& other);
  ~oqcBinary();
  oqcBinary(const oqcBinary&) = delete;
  oqcBinary& operator=(const oqcBinary&) = delete;

  // Frees owned bytes first. A null data or a size of 0 leaves the buffer empty and owning.
  void SetBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size);
  void SetBinary(oqeBinOwner owner, const oqcBinary& other);
  // Frees owned bytes, then holds size zero bytes of its own (none for 0).
  void SetSize(oqUInt32 size);

  oqUInt8* GetBinary() const;
  oqUInt32 GetSize() const;
  bool IsEmpty() const;
  // The caller becomes responsible for freeing the bytes (delete[]); they stay readable here.
  void RemoveOwnership();

 private:
  oqcBinaryImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
