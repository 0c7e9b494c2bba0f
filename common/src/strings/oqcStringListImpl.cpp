/*
 * Keeps strings in a vector and treats them as name and value pairs only on demand, by splitting
 * at the first m_separator. Because nothing is stored split, a new separator changes how existing
 * entries are read. Searches run from the front, compare exactly and return the first match.
 */
#include "oqcStringListImpl.h"

#include <algorithm>

namespace oq {
namespace cmn {

oqcStringListImpl::oqcStringListImpl() : m_separator("=") {}

void oqcStringListImpl::Add(const oqString& text) { m_entries.push_back(text); }

void oqcStringListImpl::AddUnique(const oqString& text) {
  if (text.empty() || GetIndexOf(text) >= 0) return;
  m_entries.push_back(text);
}

void oqcStringListImpl::AddStrings(const oqcStringListImpl& other) {
  // The count is taken once, so appending a list to itself doubles it; indexing
  // (not iterators) stays valid while the vector grows.
  const size_t count = other.m_entries.size();
  m_entries.reserve(m_entries.size() + count);
  for (size_t i = 0; i < count; ++i) m_entries.push_back(other.m_entries[i]);
}

bool oqcStringListImpl::Update(oqInt32 index, const oqString& text) {
  // The search also finds the indexed entry itself, so setting an entry to the text it already
  // holds returns false.
  if (!IsValidIndex(index) || text.empty() || GetIndexOf(text) >= 0) return false;
  m_entries[static_cast<size_t>(index)] = text;
  return true;
}

bool oqcStringListImpl::Remove(oqInt32 index) {
  // Removing from an empty list succeeds whatever the index, so this test has to come before the
  // range check.
  if (m_entries.empty()) return true;
  if (!IsValidIndex(index)) return false;
  // The first entry equal to the indexed one goes, which is the indexed entry
  // itself unless an equal entry precedes it; the list content is the same.
  const oqString& target = m_entries[static_cast<size_t>(index)];
  auto first = std::find(m_entries.begin(), m_entries.end(), target);
  // target refers to an element of this vector, so the search must be finished before erase shifts
  // the elements.
  m_entries.erase(first);
  return true;
}

void oqcStringListImpl::RemoveAll() { m_entries.clear(); }

oqInt32 oqcStringListImpl::GetIndexOf(const oqString& text) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    if (m_entries[i] == text) return static_cast<oqInt32>(i);
  }
  return -1;
}

// With separator "=", the name "a" matches "a=1" and a bare "a", but not "ab=1", because the
// lengths must agree before the text is compared.
oqInt32 oqcStringListImpl::GetIndexOfName(const oqString& name) const {
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const oqString& entry = m_entries[i];
    const size_t length = NameLength(entry);
    if (length == name.size() && entry.compare(0, length, name) == 0) {
      return static_cast<oqInt32>(i);
    }
  }
  return -1;
}

oqInt32 oqcStringListImpl::GetCount() const { return static_cast<oqInt32>(m_entries.size()); }

bool oqcStringListImpl::IsEmpty() const { return m_entries.empty(); }

oqString oqcStringListImpl::GetString(oqInt32 index) const {
  if (!IsValidIndex(index)) return oqString();
  return m_entries[static_cast<size_t>(index)];
}

oqString oqcStringListImpl::GetName(oqInt32 index) const {
  if (!IsValidIndex(index)) return oqString();
  const oqString& entry = m_entries[static_cast<size_t>(index)];
  return entry.substr(0, NameLength(entry));
}

void oqcStringListImpl::GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const {
  if (!IsValidIndex(index)) return;
  const oqString& entry = m_entries[static_cast<size_t>(index)];
  const size_t length = NameLength(entry);
  // Equality means there is no separator: a separator that is found starts before the end of the
  // entry. For "a=" the length is 1 and the size 2, so the other branch yields an empty value.
  if (length == entry.size()) {
    name = entry;
    value.clear();
  } else {
    name = entry.substr(0, length);
    value = entry.substr(length + m_separator.size());
  }
}

// Only the first separator splits, so "a=b=c" gives "b=c" for the name "a". A missing name and an
// entry without a separator both give an empty string.
oqString oqcStringListImpl::GetValue(const oqString& name) const {
  const oqInt32 index = GetIndexOfName(name);
  if (index < 0) return oqString();
  const oqString& entry = m_entries[static_cast<size_t>(index)];
  const size_t length = NameLength(entry);
  if (length == entry.size()) return oqString();
  return entry.substr(length + m_separator.size());
}

// An empty value is stored as "name=" and removes nothing. If several entries share the name, only
// the first is replaced. The name should not contain the separator, since GetIndexOfName would
// then find no match and each call would append.
void oqcStringListImpl::SetValue(const oqString& name, const oqString& value) {
  if (name.empty()) return;
  oqString entry;
  entry.reserve(name.size() + m_separator.size() + value.size());
  entry.append(name).append(m_separator).append(value);
  const oqInt32 index = GetIndexOfName(name);
  if (index < 0) {
    m_entries.push_back(std::move(entry));
  } else {
    m_entries[static_cast<size_t>(index)] = std::move(entry);
  }
}

// The delimiter follows the last entry too: "a" and "b" with ";" give "a;b;". SetText takes that
// form back to the same two entries.
oqString oqcStringListImpl::GetText(const oqString& delimiter) const {
  size_t total = 0;
  for (const oqString& entry : m_entries) total += entry.size() + delimiter.size();
  oqString text;
  text.reserve(total);
  for (const oqString& entry : m_entries) text.append(entry).append(delimiter);
  return text;
}

// The delimiter ends an entry, so "a;;b;" becomes "a", an empty entry and "b". An empty text gives
// no entries, except with an empty delimiter, where the text is stored whole as one entry.
void oqcStringListImpl::SetText(const oqString& text, const oqString& delimiter) {
  m_entries.clear();
  if (delimiter.empty()) {
    m_entries.push_back(text);
    return;
  }
  size_t position = 0;
  // After a trailing delimiter position equals the size, which ends the loop without adding an
  // empty entry.
  while (position < text.size()) {
    const size_t found = text.find(delimiter, position);
    if (found == oqString::npos) {
      m_entries.emplace_back(text, position);
      return;
    }
    m_entries.emplace_back(text, position, found - position);
    position = found + delimiter.size();
  }
}

oqString oqcStringListImpl::GetNameValueSeparator() const { return m_separator; }

// Stored entries are not rewritten: after a change from "=" to ":", the entry "a=1" is all name
// and has no value.
void oqcStringListImpl::SetNameValueSeparator(const oqString& separator) { m_separator = separator; }

bool oqcStringListImpl::IsValidIndex(oqInt32 index) const {
  return index >= 0 && static_cast<size_t>(index) < m_entries.size();
}

size_t oqcStringListImpl::NameLength(const oqString& entry) const {
  // find reports an empty pattern at offset 0, which would make each name empty.
  if (m_separator.empty()) return entry.size();
  const size_t found = entry.find(m_separator);
  return found == oqString::npos ? entry.size() : found;
}

}  // namespace cmn
}  // namespace oq
