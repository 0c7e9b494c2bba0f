/*
 * Holds the fields of an HTTP request as text in one string list, which every accessor here reads
 * or writes by field name. The named getters and setters are shorthands for GetValue and
 * SetNameValue with a fixed name, so both ways reach the same entry. Once filled, the object is
 * handed to oqcHttpClientImpl::SetRequestHeader, which walks the entries by index and turns each
 * into a header line. Values are neither checked nor converted here.
 */
#include "oq/cmn/oqcRequestHeader.h"

#include "oqcRequestHeaderImpl.h"

namespace oq {
namespace cmn {

// The list lives in a heap object owned by this one, whose constructor sets ":" as the separator
// before any field can be stored.
oqcRequestHeader::oqcRequestHeader() : m_pImpl(new oqcRequestHeaderImpl()) {}
oqcRequestHeader::~oqcRequestHeader() { oqfSafeDelete(m_pImpl); }

// Underscores in the method names stand for the hyphens of the field names, so GetAccept_Charset
// reads "Accept-Charset".
oqString oqcRequestHeader::GetAccept() const { return m_pImpl->list.GetValue("Accept"); }
void oqcRequestHeader::SetAccept(const oqString& value) { m_pImpl->list.SetValue("Accept", value); }
oqString oqcRequestHeader::GetAccept_Charset() const { return m_pImpl->list.GetValue("Accept-Charset"); }
void oqcRequestHeader::SetAccept_Charset(const oqString& value) { m_pImpl->list.SetValue("Accept-Charset", value); }
oqString oqcRequestHeader::GetAccept_Encoding() const { return m_pImpl->list.GetValue("Accept-Encoding"); }
void oqcRequestHeader::SetAccept_Encoding(const oqString& value) { m_pImpl->list.SetValue("Accept-Encoding", value); }
oqString oqcRequestHeader::GetAccept_Language() const { return m_pImpl->list.GetValue("Accept-Language"); }
void oqcRequestHeader::SetAccept_Language(const oqString& value) { m_pImpl->list.SetValue("Accept-Language", value); }
oqString oqcRequestHeader::GetAuthorization() const { return m_pImpl->list.GetValue("Authorization"); }
// Takes the complete value with its scheme, such as "Basic " and the encoded pair; nothing is
// encoded here. It is separate from the client's SetAuth, which leaves the header to libcurl.
void oqcRequestHeader::SetAuthorization(const oqString& value) { m_pImpl->list.SetValue("Authorization", value); }
oqString oqcRequestHeader::GetFrom() const { return m_pImpl->list.GetValue("From"); }
void oqcRequestHeader::SetFrom(const oqString& value) { m_pImpl->list.SetValue("From", value); }
oqString oqcRequestHeader::GetHost() const { return m_pImpl->list.GetValue("Host"); }
void oqcRequestHeader::SetHost(const oqString& value) { m_pImpl->list.SetValue("Host", value); }
oqString oqcRequestHeader::GetIf_Modified_Since() const { return m_pImpl->list.GetValue("If-Modified-Since"); }
void oqcRequestHeader::SetIf_Modified_Since(const oqString& value) { m_pImpl->list.SetValue("If-Modified-Since", value); }
oqString oqcRequestHeader::GetIf_Match() const { return m_pImpl->list.GetValue("If-Match"); }
void oqcRequestHeader::SetIf_Match(const oqString& value) { m_pImpl->list.SetValue("If-Match", value); }
oqString oqcRequestHeader::GetIf_None_Match() const { return m_pImpl->list.GetValue("If-None-Match"); }
// Entity tags need their double quotes in value already, as none are added.
void oqcRequestHeader::SetIf_None_Match(const oqString& value) { m_pImpl->list.SetValue("If-None-Match", value); }
oqString oqcRequestHeader::GetIf_Range() const { return m_pImpl->list.GetValue("If-Range"); }
void oqcRequestHeader::SetIf_Range(const oqString& value) { m_pImpl->list.SetValue("If-Range", value); }
oqString oqcRequestHeader::GetIf_Unmodified_Since() const { return m_pImpl->list.GetValue("If-Unmodified-Since"); }
void oqcRequestHeader::SetIf_Unmodified_Since(const oqString& value) { m_pImpl->list.SetValue("If-Unmodified-Since", value); }
oqString oqcRequestHeader::GetMax_Forwards() const { return m_pImpl->list.GetValue("Max-Forwards"); }
// Numbers are passed as text, for example "10".
void oqcRequestHeader::SetMax_Forwards(const oqString& value) { m_pImpl->list.SetValue("Max-Forwards", value); }
oqString oqcRequestHeader::GetProxy_Authorization() const { return m_pImpl->list.GetValue("Proxy-Authorization"); }
void oqcRequestHeader::SetProxy_Authorization(const oqString& value) { m_pImpl->list.SetValue("Proxy-Authorization", value); }
oqString oqcRequestHeader::GetRange() const { return m_pImpl->list.GetValue("Range"); }
// The unit belongs to the value: "bytes=0-99" asks for the first 100 bytes.
void oqcRequestHeader::SetRange(const oqString& value) { m_pImpl->list.SetValue("Range", value); }
oqString oqcRequestHeader::GetReferer() const { return m_pImpl->list.GetValue("Referer"); }
void oqcRequestHeader::SetReferer(const oqString& value) { m_pImpl->list.SetValue("Referer", value); }
oqString oqcRequestHeader::GetUser_Agent() const { return m_pImpl->list.GetValue("User-Agent"); }
void oqcRequestHeader::SetUser_Agent(const oqString& value) { m_pImpl->list.SetValue("User-Agent", value); }

// Serves fields without a setter of their own, such as "X-Name".
void oqcRequestHeader::SetNameValue(const oqString& name, const oqString& value) { m_pImpl->list.SetValue(name, value); }
oqString oqcRequestHeader::GetValue(const oqString& name) const { return m_pImpl->list.GetValue(name); }
// Valid indexes run from 0 to GetHeaderCount() - 1. The client's loop reads the count once, so the
// list must not change during the walk.
void oqcRequestHeader::GetNameAndValue(oqInt32 index, oqString& name, oqString& value) const {
  m_pImpl->list.GetNameAndValue(index, name, value);
}
oqInt32 oqcRequestHeader::GetHeaderCount() const { return m_pImpl->list.GetCount(); }
// Adds to the caller's list without emptying it first.
void oqcRequestHeader::GetRequestHeader(oqcStringList& list) const { list.AddStrings(m_pImpl->list); }
// Adds as well, despite its name; call RemoveAll before it to replace the fields.
void oqcRequestHeader::SetRequestHeader(const oqcStringList& list) { m_pImpl->list.AddStrings(list); }
void oqcRequestHeader::RemoveAll() { m_pImpl->list.RemoveAll(); }

}  // namespace cmn
}  // namespace oq
