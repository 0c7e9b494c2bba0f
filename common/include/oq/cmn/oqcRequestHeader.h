// Extra request header fields for oqcHttpClient.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;
class oqcRequestHeaderImpl;

// Fields are entries "name:value" of one string list with separator ":". A getter returns the value
// of its field (empty when absent); a setter replaces the field's entry or appends one.
class oqcRequestHeader {
 public:
  oqcRequestHeader();
  virtual ~oqcRequestHeader();
  oqcRequestHeader(const oqcRequestHeader&) = delete;
  oqcRequestHeader& operator=(const oqcRequestHeader&) = delete;

  oqString GetAccept() const;
  void SetAccept(const oqString& value);
  oqString GetAccept_Charset() const;
  void SetAccept_Charset(const oqString& value);
  oqString GetAccept_Encoding() const;
  void SetAccept_Encoding(const oqString& value);
  oqString GetAccept_Language() const;
  void SetAccept_Language(const oqString& value);
  oqString GetAuthorization() const;
  void SetAuthorization(const oqString& value);
  oqString GetFrom() const;
  void SetFrom(const oqString& value);
  oqString GetHost() const;
  void SetHost(const oqString& value);
  oqString GetIf_Modified_Since() const;
  void SetIf_Modified_Since(const oqString& value);
  oqString GetIf_Match() const;
  void SetIf_Match(const oqString& value);
  oqString GetIf_None_Match() const;
  void SetIf_None_Match(const oqString& value);
  oqString GetIf_Range() const;
  void SetIf_Range(const oqString& value);
  oqString GetIf_Unmodified_Since() const;
  void SetIf_Unmodified_Since(const oqString& value);
  oqString GetMax_Forwards() const;
  void SetMax_Forwards(const oqString& value);
  oqString GetProxy_Authorization() const;
  void SetProxy_Authorization(const oqString& value);
  oqString GetRange() const;
  void SetRange(const oqString& value);
  oqString GetReferer() const;
  void SetReferer(const oqString& value);
  oqString GetUser_Agent() const;
  void SetUser_Agent(const oqString& value);

  // Any field by name.
  void SetNameValue(const oqString& name, const oqString& value);
  oqString GetValue(const oqString& name) const;
  // Walks the entries in order; for an index out of range the outputs stay as they were.
  void GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const;
  oqInt32 GetHeaderCount() const;
  // Appends every entry to list.
  void GetRequestHeader(oqcStringList& list) const;
  // Appends every entry of list.
  void SetRequestHeader(const oqcStringList& list);
  void RemoveAll();

 private:
  oqcRequestHeaderImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
