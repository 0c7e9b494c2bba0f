// Parsed response header fields of oqcHttpClient: the status line's parts and the header fields.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStringList;
class oqcResponseHeaderImpl;

// Fields are entries "name:value" of one string list with separator ":". A getter returns the value
// of its field (empty when absent); a setter replaces the field's entry or appends one.
class oqcResponseHeader {
 public:
  oqcResponseHeader();
  virtual ~oqcResponseHeader();
  oqcResponseHeader(const oqcResponseHeader&) = delete;
  oqcResponseHeader& operator=(const oqcResponseHeader&) = delete;

  oqString GetHTTP_Version() const;
  void SetHTTP_Version(const oqString& value);
  oqString GetStatus_Code() const;
  void SetStatus_Code(const oqString& value);
  oqString GetReason_Phrase() const;
  void SetReason_Phrase(const oqString& value);
  oqString GetAge() const;
  void SetAge(const oqString& value);
  oqString GetLocation() const;
  void SetLocation(const oqString& value);
  oqString GetProxy_Authenticate() const;
  void SetProxy_Authenticate(const oqString& value);
  oqString GetPublic() const;
  void SetPublic(const oqString& value);
  oqString GetRetry_After() const;
  void SetRetry_After(const oqString& value);
  oqString GetServer() const;
  void SetServer(const oqString& value);
  oqString GetVary() const;
  void SetVary(const oqString& value);
  oqString GetWarning() const;
  void SetWarning(const oqString& value);
  oqString GetWWW_Authenticate() const;
  void SetWWW_Authenticate(const oqString& value);
  oqString GetContent_Base() const;
  void SetContent_Base(const oqString& value);
  oqString GetContent_Encoding() const;
  void SetContent_Encoding(const oqString& value);
  oqString GetContent_Language() const;
  void SetContent_Language(const oqString& value);
  oqString GetContent_Length() const;
  void SetContent_Length(const oqString& value);
  oqString GetContent_Location() const;
  void SetContent_Location(const oqString& value);
  oqString GetContent_MD5() const;
  void SetContent_MD5(const oqString& value);
  oqString GetContent_Range() const;
  void SetContent_Range(const oqString& value);
  oqString GetContent_Type() const;
  void SetContent_Type(const oqString& value);
  oqString GetETag() const;
  void SetETag(const oqString& value);
  oqString GetExpires() const;
  void SetExpires(const oqString& value);
  oqString GetLast_Modified() const;
  void SetLast_Modified(const oqString& value);

  // Any field by name.
  void SetNameValue(const oqString& name, const oqString& value);
  oqString GetValue(const oqString& name) const;
  // Appends every entry to list.
  void GetResponseHeader(oqcStringList& list) const;
  // Appends every entry of list.
  void SetResponseHeader(const oqcStringList& list);
  void RemoveAll();

 private:
  oqcResponseHeaderImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
