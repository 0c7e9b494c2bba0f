#pragma once

#include "oq/cmn/oqcBinary.h"

namespace oq {
namespace cmn {

class oqcBinaryImpl {
 public:
  oqcBinaryImpl() = default;
  ~oqcBinaryImpl();
  oqcBinaryImpl(const oqcBinaryImpl&) = delete;
  oqcBinaryImpl& operator=(const oqcBinaryImpl&) = delete;

  void SetBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size);
  void SetSize(oqUInt32 size);
  oqUInt8* GetBinary() const { return m_pData; }
  oqUInt32 GetSize() const { return m_size; }
  bool IsEmpty() const { return m_pData == nullptr || m_size == 0; }
  void RemoveOwnership() { m_owner = BINOWNER_REFERENCE; }

 private:
  // Frees the bytes when owned and leaves the buffer empty and owning.
  void Release();

  oqUInt8* m_pData = nullptr;
  oqUInt32 m_size = 0;
  oqeBinOwner m_owner = BINOWNER_TAKE;
};

}  // namespace cmn
}  // namespace oq
