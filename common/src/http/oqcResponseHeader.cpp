/*
 * Holds the fields of an HTTP response as text in one string list, with the parts of the status
 * line stored beside the real header fields. oqcHttpClientImpl::GetResponseHeader fills it by
 * calling RemoveAll and then SetResponseHeader with the fields parsed from the last transfer. The
 * named accessors and the generic GetValue and SetNameValue work on the same entries by field
 * name. Values stay as the server sent them, so callers convert numbers and dates themselves.
 */
#include "oq/cmn/oqcResponseHeader.h"

#include "oqcResponseHeaderImpl.h"

namespace oq {
namespace cmn {

// The list sits in a heap object that this one owns and deletes in its destructor.
oqcResponseHeader::oqcResponseHeader() : m_pImpl(new oqcResponseHeaderImpl()) {}
oqcResponseHeader::~oqcResponseHeader() { oqfSafeDelete(m_pImpl); }

// This name and the next two are not header fields: ParseResponseLines makes them up from the
// status line, so the spelling here must match the one used there. "HTTP/1.1 200 OK" is stored as
// "HTTP/1.1", "200" and "OK".
oqString oqcResponseHeader::GetHTTP_Version() const { return m_pImpl->list.GetValue("HTTP-Version"); }
void oqcResponseHeader::SetHTTP_Version(const oqString& value) { m_pImpl->list.SetValue("HTTP-Version", value); }
// Text such as "200", while the client's GetResponseCode gives a number taken from libcurl.
oqString oqcResponseHeader::GetStatus_Code() const { return m_pImpl->list.GetValue("Status-Code"); }
void oqcResponseHeader::SetStatus_Code(const oqString& value) { m_pImpl->list.SetValue("Status-Code", value); }
// When the status line ends right after the code with no space, this holds the code again, because
// the split then returns the whole text for both halves.
oqString oqcResponseHeader::GetReason_Phrase() const { return m_pImpl->list.GetValue("Reason-Phrase"); }
void oqcResponseHeader::SetReason_Phrase(const oqString& value) { m_pImpl->list.SetValue("Reason-Phrase", value); }
oqString oqcResponseHeader::GetAge() const { return m_pImpl->list.GetValue("Age"); }
void oqcResponseHeader::SetAge(const oqString& value) { m_pImpl->list.SetValue("Age", value); }
// May be a relative reference; it is not resolved against the request's url.
oqString oqcResponseHeader::GetLocation() const { return m_pImpl->list.GetValue("Location"); }
void oqcResponseHeader::SetLocation(const oqString& value) { m_pImpl->list.SetValue("Location", value); }
oqString oqcResponseHeader::GetProxy_Authenticate() const { return m_pImpl->list.GetValue("Proxy-Authenticate"); }
void oqcResponseHeader::SetProxy_Authenticate(const oqString& value) { m_pImpl->list.SetValue("Proxy-Authenticate", value); }
oqString oqcResponseHeader::GetPublic() const { return m_pImpl->list.GetValue("Public"); }
void oqcResponseHeader::SetPublic(const oqString& value) { m_pImpl->list.SetValue("Public", value); }
// HTTP allows either a number of seconds or a date here, so check the form before converting.
oqString oqcResponseHeader::GetRetry_After() const { return m_pImpl->list.GetValue("Retry-After"); }
void oqcResponseHeader::SetRetry_After(const oqString& value) { m_pImpl->list.SetValue("Retry-After", value); }
oqString oqcResponseHeader::GetServer() const { return m_pImpl->list.GetValue("Server"); }
void oqcResponseHeader::SetServer(const oqString& value) { m_pImpl->list.SetValue("Server", value); }
oqString oqcResponseHeader::GetVary() const { return m_pImpl->list.GetValue("Vary"); }
void oqcResponseHeader::SetVary(const oqString& value) { m_pImpl->list.SetValue("Vary", value); }
oqString oqcResponseHeader::GetWarning() const { return m_pImpl->list.GetValue("Warning"); }
void oqcResponseHeader::SetWarning(const oqString& value) { m_pImpl->list.SetValue("Warning", value); }
oqString oqcResponseHeader::GetWWW_Authenticate() const { return m_pImpl->list.GetValue("WWW-Authenticate"); }
void oqcResponseHeader::SetWWW_Authenticate(const oqString& value) { m_pImpl->list.SetValue("WWW-Authenticate", value); }
oqString oqcResponseHeader::GetContent_Base() const { return m_pImpl->list.GetValue("Content-Base"); }
void oqcResponseHeader::SetContent_Base(const oqString& value) { m_pImpl->list.SetValue("Content-Base", value); }
oqString oqcResponseHeader::GetContent_Encoding() const { return m_pImpl->list.GetValue("Content-Encoding"); }
void oqcResponseHeader::SetContent_Encoding(const oqString& value) { m_pImpl->list.SetValue("Content-Encoding", value); }
oqString oqcResponseHeader::GetContent_Language() const { return m_pImpl->list.GetValue("Content-Language"); }
void oqcResponseHeader::SetContent_Language(const oqString& value) { m_pImpl->list.SetValue("Content-Language", value); }
// The announced length as text, not a count of bytes received. The client's size cap does not use
// this entry but reads the raw header lines.
oqString oqcResponseHeader::GetContent_Length() const { return m_pImpl->list.GetValue("Content-Length"); }
void oqcResponseHeader::SetContent_Length(const oqString& value) { m_pImpl->list.SetValue("Content-Length", value); }
oqString oqcResponseHeader::GetContent_Location() const { return m_pImpl->list.GetValue("Content-Location"); }
void oqcResponseHeader::SetContent_Location(const oqString& value) { m_pImpl->list.SetValue("Content-Location", value); }
oqString oqcResponseHeader::GetContent_MD5() const { return m_pImpl->list.GetValue("Content-MD5"); }
void oqcResponseHeader::SetContent_MD5(const oqString& value) { m_pImpl->list.SetValue("Content-MD5", value); }
// For a partial response this looks like "bytes 0-99/500": the first 100 bytes of 500.
oqString oqcResponseHeader::GetContent_Range() const { return m_pImpl->list.GetValue("Content-Range"); }
void oqcResponseHeader::SetContent_Range(const oqString& value) { m_pImpl->list.SetValue("Content-Range", value); }
// Parameters stay in the value, as in "text/html; charset=utf-8", so compare only the part before
// the semicolon to test the type.
oqString oqcResponseHeader::GetContent_Type() const { return m_pImpl->list.GetValue("Content-Type"); }
void oqcResponseHeader::SetContent_Type(const oqString& value) { m_pImpl->list.SetValue("Content-Type", value); }
// The quotes are part of the tag, so the value can go unchanged into the request's
// SetIf_None_Match.
oqString oqcResponseHeader::GetETag() const { return m_pImpl->list.GetValue("ETag"); }
void oqcResponseHeader::SetETag(const oqString& value) { m_pImpl->list.SetValue("ETag", value); }
oqString oqcResponseHeader::GetExpires() const { return m_pImpl->list.GetValue("Expires"); }
void oqcResponseHeader::SetExpires(const oqString& value) { m_pImpl->list.SetValue("Expires", value); }
// Can likewise be passed as it is to SetIf_Modified_Since of a later request.
oqString oqcResponseHeader::GetLast_Modified() const { return m_pImpl->list.GetValue("Last-Modified"); }
void oqcResponseHeader::SetLast_Modified(const oqString& value) { m_pImpl->list.SetValue("Last-Modified", value); }

// Reaches fields that have no accessor of their own; ones with an accessor are changed for it too.
void oqcResponseHeader::SetNameValue(const oqString& name, const oqString& value) { m_pImpl->list.SetValue(name, value); }
oqString oqcResponseHeader::GetValue(const oqString& name) const { return m_pImpl->list.GetValue(name); }
// Adds to the caller's list, which keeps its earlier entries.
void oqcResponseHeader::GetResponseHeader(oqcStringList& list) const { list.AddStrings(m_pImpl->list); }
// Adds without clearing, so fields of an earlier response would remain unless RemoveAll is called
// first, as the client does.
void oqcResponseHeader::SetResponseHeader(const oqcStringList& list) { m_pImpl->list.AddStrings(list); }
void oqcResponseHeader::RemoveAll() { m_pImpl->list.RemoveAll(); }

}  // namespace cmn
}  // namespace oq
