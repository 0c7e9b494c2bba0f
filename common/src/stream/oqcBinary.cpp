/*
 * Exposes a byte buffer whose work is done by a heap-allocated oqcBinaryImpl, which holds the data
 * pointer, the size and the flag that says who frees the bytes. Each constructor creates that
 * object and the destructor deletes it.
 */
#include "oq/cmn/oqcBinary.h"

#include "oqcBinaryImpl.h"

namespace oq {
namespace cmn {

oqcBinary::oqcBinary() : m_pImpl(new oqcBinaryImpl()) {}

oqcBinary::oqcBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size) : m_pImpl(new oqcBinaryImpl()) {
  m_pImpl->SetBinary(owner, data, size);
}

// With BINOWNER_TAKE both objects point at the same array, so other must give it up through
// RemoveOwnership or it is deleted twice.
oqcBinary::oqcBinary(oqeBinOwner owner, const oqcBinary& other) : m_pImpl(new oqcBinaryImpl()) {
  m_pImpl->SetBinary(owner, other.GetBinary(), other.GetSize());
}

oqcBinary::~oqcBinary() { oqfSafeDelete(m_pImpl); }

void oqcBinary::SetBinary(oqeBinOwner owner, oqUInt8* data, oqUInt32 size) { m_pImpl->SetBinary(owner, data, size); }
void oqcBinary::SetBinary(oqeBinOwner owner, const oqcBinary& other) {
  m_pImpl->SetBinary(owner, other.GetBinary(), other.GetSize());
}
// Discards the old content; the new bytes start as zero.
void oqcBinary::SetSize(oqUInt32 size) { m_pImpl->SetSize(size); }
oqUInt8* oqcBinary::GetBinary() const { return m_pImpl->GetBinary(); }
oqUInt32 oqcBinary::GetSize() const { return m_pImpl->GetSize(); }
bool oqcBinary::IsEmpty() const { return m_pImpl->IsEmpty(); }
void oqcBinary::RemoveOwnership() { m_pImpl->RemoveOwnership(); }

}  // namespace cmn
}  // namespace oq
