/*
 * Passes HTTP requests, settings and queries on to the oqcHttpClientImpl that each client creates
 * and owns. Settings, transfers and results meet in that one object, so nothing is cached or
 * checked here and return values come back unchanged. The implementation is constructed with a
 * reference to the client itself. The one method with behaviour of its own is OnGetProgData, which
 * ignores its arguments and returns 0.
 */
#include "oq/cmn/oqcHttpClient.h"

#include "oqcHttpClientImpl.h"

namespace oq {
namespace cmn {

// The client is still under construction when it is handed over, so the implementation's
// constructor cannot reach the overrides of a derived class through it.
oqcHttpClient::oqcHttpClient() : m_pImpl(new oqcHttpClientImpl(*this)) {}
// By now the derived part of the object is already gone, so a virtual call made from here on ends
// in this class.
oqcHttpClient::~oqcHttpClient() { oqfSafeDelete(m_pImpl); }

// stream goes on as a bare pointer, null included, and code is the caller's own variable.
bool oqcHttpClient::DoGet(const oqString& url, const oqString& query, oqcStream* stream, oqUInt32& code) {
  return m_pImpl->DoGet(url, query, stream, code);
}
bool oqcHttpClient::DoPost(const oqString& url, const oqString& body, oqcStream* stream, oqUInt32& code) {
  return m_pImpl->DoPost(url, body, stream, code);
}
bool oqcHttpClient::DoHeader(const oqString& url, oqcStream* stream, oqUInt32& code) {
  return m_pImpl->DoHeader(url, stream, code);
}

bool oqcHttpClient::SetAuth(const oqString& user, const oqString& password) { return m_pImpl->SetAuth(user, password); }
bool oqcHttpClient::SetProxyAuth(const oqString& user, const oqString& password) {
  return m_pImpl->SetProxyAuth(user, password);
}
bool oqcHttpClient::SetProxyMode(const oqString& proxy) { return m_pImpl->SetProxyMode(proxy); }
bool oqcHttpClient::SetUseCookie(const oqString& file) { return m_pImpl->SetUseCookie(file); }
bool oqcHttpClient::SetTimeout(oqUInt32 ms) { return m_pImpl->SetTimeout(ms); }
bool oqcHttpClient::SetConnectTimeout(oqUInt32 ms) { return m_pImpl->SetConnectTimeout(ms); }
// Here the time is in seconds, whereas SetTimeout and SetConnectTimeout take milliseconds.
void oqcHttpClient::SetLowSpeedLimit(oqUInt32 bytesPerSecond, oqUInt32 seconds) {
  m_pImpl->SetLowSpeedLimit(bytesPerSecond, seconds);
}
void oqcHttpClient::SetMaxReceiveSize(oqUInt64 bytes) { m_pImpl->SetMaxReceiveSize(bytes); }
oqUInt32 oqcHttpClient::GetTimeout() { return m_pImpl->GetTimeout(); }
oqUInt32 oqcHttpClient::GetConnectTimeout() { return m_pImpl->GetConnectTimeout(); }
void oqcHttpClient::SetUseSSL(bool useSSL) { m_pImpl->SetUseSSL(useSSL); }
bool oqcHttpClient::IsUseSSL() { return m_pImpl->IsUseSSL(); }
// The peer flag comes before the host flag, as in GetSSLMode. Both are bool, so the compiler would
// not notice a swap.
void oqcHttpClient::SetSSLMode(bool verifyPeer, bool verifyHost) { m_pImpl->SetSSLMode(verifyPeer, verifyHost); }
void oqcHttpClient::GetSSLMode(bool& verifyPeer, bool& verifyHost) { m_pImpl->GetSSLMode(verifyPeer, verifyHost); }
oqInt32 oqcHttpClient::SetSSLVersion(oqInt32 version) { return m_pImpl->SetSSLVersion(version); }
bool oqcHttpClient::SetSSLCipherList(const oqString& list) { return m_pImpl->SetSSLCipherList(list); }
void oqcHttpClient::SetRequestHeader(const oqcRequestHeader& header) { m_pImpl->SetRequestHeader(header); }
bool oqcHttpClient::SetOptionEx(oqeHttpOption option, oqInt32 value) { return m_pImpl->SetOptionEx(option, value); }
bool oqcHttpClient::AddMultiPartFormData(const oqString& name, const oqString& value, bool isFile) {
  return m_pImpl->AddMultiPartFormData(name, value, isFile);
}
// data is passed on as it is; this class neither copies nor frees it.
oqInt32 oqcHttpClient::ProgressSet(bool enable, void* data) { return m_pImpl->ProgressSet(enable, data); }
int oqcHttpClient::OnGetProgData(void*, double, double, double, double) { return 0; }
void oqcHttpClient::Pause(oqePauseOption option) { m_pImpl->Pause(option); }
void oqcHttpClient::ResetOpt() { m_pImpl->ResetOpt(); }

oqUInt32 oqcHttpClient::GetResponseCode() { return m_pImpl->GetResponseCode(); }
// The caller's header object is filled in place, with no result to show whether there was a
// response.
void oqcHttpClient::GetResponseHeader(oqcResponseHeader& header) { m_pImpl->GetResponseHeader(header); }
oqUInt32 oqcHttpClient::GetLastError() { return m_pImpl->GetLastError(); }
oqUInt64 oqcHttpClient::GetCappedSize() { return m_pImpl->GetCappedSize(); }
bool oqcHttpClient::GetLocalIP(oqString& ip) { return m_pImpl->GetLocalIP(ip); }
oqUInt32 oqcHttpClient::GetLocalPort() { return m_pImpl->GetLocalPort(); }

}  // namespace cmn
}  // namespace oq
