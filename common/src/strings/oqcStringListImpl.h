// Implementation of oqcStringList: a vector of entries and the separator.
#pragma once

#include <vector>

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringListImpl {
 public:
  oqcStringListImpl();

  void Add(const oqString& text);
  void AddUnique(const oqString& text);
  void AddStrings(const oqcStringListImpl& other);
  bool Update(oqInt32 index, const oqString& text);
  bool Remove(oqInt32 index);
  void RemoveAll();

  oqInt32 GetIndexOf(const oqString& text) const;
  oqInt32 GetIndexOfName(const oqString& name) const;
  oqInt32 GetCount() const;
  bool IsEmpty() const;

  oqString GetString(oqInt32 index) const;
  oqString GetName(oqInt32 index) const;
  void GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const;
  oqString GetValue(const oqString& name) const;
  void SetValue(const oqString& name, const oqString& value);

  oqString GetText(const oqString& delimiter) const;
  void SetText(const oqString& text, const oqString& delimiter);

  oqString GetNameValueSeparator() const;
  void SetNameValueSeparator(const oqString& separator);

 private:
  bool IsValidIndex(oqInt32 index) const;
  // Length of the name part of entry (the whole entry when the separator is
  // empty or absent).
  size_t NameLength(const oqString& entry) const;

  std::vector<oqString> m_entries;
  oqString m_separator;
};

}  // namespace cmn
}  // namespace oq
