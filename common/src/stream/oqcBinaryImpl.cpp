#include "oqcBinaryImpl.h"

#include <cstring>

namespace oq {
namespace cmn {

oqcBinaryImpl::~oqcBinaryImpl() { Release(); }

void oqcBinaryImpl::Release() {
  if (m_owner == BINOWNER_TAKE) delete[] m_pData;
  m_pData = nullptr;
  m_size = 0;
  m_owner = BINOWNER_TAKE;
}

void oqcBinaryImpl::SetBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size) {
  // Copy before releasing: data may point into the bytes this buffer owns.
  oqUInt8* copy = nullptr;
  if (owner == BINOWNER_COPY && data != nullptr && size != 0) {
    copy = new oqUInt8[size];
    std::memcpy(copy, data, size);
  }
  if (data == m_pData && owner == BINOWNER_TAKE && m_owner == BINOWNER_TAKE) {
    // Taking over the bytes this buffer already owns: only the size may change.
    if (data != nullptr && size != 0) {
      m_size = size;
      return;
    }
  }
  Release();
  if (data == nullptr || size == 0) return;
  switch (owner) {
    case BINOWNER_TAKE:
      m_pData = data;
      m_owner = BINOWNER_TAKE;
      break;
    case BINOWNER_COPY:
      m_pData = copy;
      m_owner = BINOWNER_TAKE;
      break;
    default:
      m_pData = data;
      m_owner = BINOWNER_REFERENCE;
      break;
  }
  m_size = size;
}

void oqcBinaryImpl::SetSize(oqUInt32 size) {
  Release();
  if (size == 0) return;
  m_pData = new oqUInt8[size]();
  m_size = size;
}

}  // namespace cmn
}  // namespace oq
