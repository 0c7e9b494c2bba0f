// An ordered list of strings that is also a list of name/value entries.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringListImpl;

// Entries keep their order; duplicates and empty strings are allowed unless an
// operation says otherwise. An entry's name is the part before the first
// occurrence of the separator ("=" after construction), its value the part
// after it; an entry without the separator is all name with an empty value.
// Indexes are zero-based; every out-of-range index is handled by a result,
// never by undefined behaviour. Not thread-safe; not copyable.
class oqcStringList {
 public:
  oqcStringList();
  virtual ~oqcStringList();

  oqcStringList(const oqcStringList&) = delete;
  oqcStringList& operator=(const oqcStringList&) = delete;

  // Appends the text, also when it is empty or already present.
  void Add(const oqString& text);
  // Appends the text only if it is not empty and no entry equals it (byte-exact).
  void AddUnique(const oqString& text);
  // Appends every entry of other in order; a list appended to itself doubles.
  void AddStrings(const oqcStringList& other);
  // Replaces the entry at index. False for an index out of range, an empty text
  // or a text that some entry (the one at index included) already equals.
  bool Update(oqInt32 index, const oqString& text);
  // Removes the first entry equal to the entry at index. True without effect on
  // a list without entries; false for an index out of range.
  bool Remove(oqInt32 index);
  // Removes every entry; the separator stays.
  void RemoveAll();

  // Index of the first entry equal to text (byte-exact), or -1.
  oqInt32 GetIndexOf(const oqString& text) const;
  // Index of the first entry whose name equals name (byte-exact), or -1.
  oqInt32 GetIndexOfName(const oqString& name) const;
  // Number of entries.
  oqInt32 GetCount() const;
  // True when there are no entries.
  bool IsEmpty() const;

  // The entry at index; empty for an index out of range.
  oqString GetString(oqInt32 index) const;
  // The name part of the entry at index; empty for an index out of range.
  oqString GetName(oqInt32 index) const;
  // Splits the entry at index into name and value; for an index out of range
  // both outputs are left as they were.
  void GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const;
  // The value of the first entry named name; empty when there is none.
  oqString GetValue(const oqString& name) const;
  // Stores name + separator + value in place of the first entry named name, or
  // appends it. Does nothing for an empty name.
  void SetValue(const oqString& name, const oqString& value);

  // Every entry followed by the delimiter, concatenated; empty without entries.
  oqString GetText(const oqString& delimiter = "\n") const;
  // Replaces all entries by the pieces of text between delimiters. A trailing
  // delimiter adds no empty last entry; an empty text gives no entries; an
  // empty delimiter makes the whole text (even an empty one) the only entry.
  void SetText(const oqString& text, const oqString& delimiter = "\n");

  // The name/value separator.
  oqString GetNameValueSeparator() const;
  // Replaces the name/value separator. With an empty separator every entry is
  // all name.
  void SetNameValueSeparator(const oqString& separator);

 private:
  oqcStringListImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
