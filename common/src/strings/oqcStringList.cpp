/*
 * Offers an ordered list of strings, whose entries can also be read as name and value pairs, by
 * forwarding to an oqcStringListImpl owned by this object. Failures are reported through return
 * values: false, -1 or an empty string.
 */
#include "oq/cmn/oqcStringList.h"

#include "oqcStringListImpl.h"

namespace oq {
namespace cmn {

oqcStringList::oqcStringList() : m_pImpl(new oqcStringListImpl()) {}

oqcStringList::~oqcStringList() { oqfSafeDelete(m_pImpl); }

void oqcStringList::Add(const oqString& text) { m_pImpl->Add(text); }
// Empty text and text already in the list are ignored.
void oqcStringList::AddUnique(const oqString& text) { m_pImpl->AddUnique(text); }
void oqcStringList::AddStrings(const oqcStringList& other) { m_pImpl->AddStrings(*other.m_pImpl); }
// Fails on a bad index, on empty text and on text that is already in the list.
bool oqcStringList::Update(oqInt32 index, const oqString& text) { return m_pImpl->Update(index, text); }
bool oqcStringList::Remove(oqInt32 index) { return m_pImpl->Remove(index); }
void oqcStringList::RemoveAll() { m_pImpl->RemoveAll(); }

oqInt32 oqcStringList::GetIndexOf(const oqString& text) const { return m_pImpl->GetIndexOf(text); }
oqInt32 oqcStringList::GetIndexOfName(const oqString& name) const {
  return m_pImpl->GetIndexOfName(name);
}
oqInt32 oqcStringList::GetCount() const { return m_pImpl->GetCount(); }
bool oqcStringList::IsEmpty() const { return m_pImpl->IsEmpty(); }

oqString oqcStringList::GetString(oqInt32 index) const { return m_pImpl->GetString(index); }
oqString oqcStringList::GetName(oqInt32 index) const { return m_pImpl->GetName(index); }
// A bad index leaves name and value as they were.
void oqcStringList::GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const {
  m_pImpl->GetNameAndValue(index, name, value);
}
oqString oqcStringList::GetValue(const oqString& name) const { return m_pImpl->GetValue(name); }
// Replaces the first entry with that name or appends a new one; an empty name is ignored.
void oqcStringList::SetValue(const oqString& name, const oqString& value) {
  m_pImpl->SetValue(name, value);
}

oqString oqcStringList::GetText(const oqString& delimiter) const { return m_pImpl->GetText(delimiter); }
// Replaces the whole list, even when text is empty.
void oqcStringList::SetText(const oqString& text, const oqString& delimiter) {
  m_pImpl->SetText(text, delimiter);
}

oqString oqcStringList::GetNameValueSeparator() const { return m_pImpl->GetNameValueSeparator(); }
void oqcStringList::SetNameValueSeparator(const oqString& separator) {
  m_pImpl->SetNameValueSeparator(separator);
}

}  // namespace cmn
}  // namespace oq
