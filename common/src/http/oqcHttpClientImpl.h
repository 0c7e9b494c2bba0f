#pragma once

// The multipart form is built with the classic form calls, which newer headers mark deprecated.
#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION
#endif
#include <curl/curl.h>

#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcStringList.h"

namespace oq {
namespace cmn {

class oqcHttpClientImpl {
 public:
  explicit oqcHttpClientImpl(oqcHttpClient& owner);
  ~oqcHttpClientImpl();
  oqcHttpClientImpl(const oqcHttpClientImpl&) = delete;
  oqcHttpClientImpl& operator=(const oqcHttpClientImpl&) = delete;

  bool DoGet(const oqString& url, const oqString& query, oqcStream* stream, oqUInt32& code);
  bool DoPost(const oqString& url, const oqString& body, oqcStream* stream, oqUInt32& code);
  bool DoHeader(const oqString& url, oqcStream* stream, oqUInt32& code);

  bool SetAuth(const oqString& user, const oqString& password);
  bool SetProxyAuth(const oqString& user, const oqString& password);
  bool SetProxyMode(const oqString& proxy);
  bool SetUseCookie(const oqString& file);
  bool SetTimeout(oqUInt32 ms);
  bool SetConnectTimeout(oqUInt32 ms);
  void SetLowSpeedLimit(oqUInt32 bytesPerSecond, oqUInt32 seconds) {
    m_lowSpeedLimit = bytesPerSecond;
    m_lowSpeedTime = seconds;
  }
  void SetMaxReceiveSize(oqUInt64 bytes) { m_maxReceive = bytes; }
  oqUInt32 GetTimeout() const { return m_timeout; }
  oqUInt32 GetConnectTimeout() const { return m_connectTimeout; }
  void SetUseSSL(bool useSSL) { m_useSSL = useSSL; }
  bool IsUseSSL() const { return m_useSSL; }
  void SetSSLMode(bool verifyPeer, bool verifyHost);
  void GetSSLMode(bool& verifyPeer, bool& verifyHost) const;
  oqInt32 SetSSLVersion(oqInt32 version);
  bool SetSSLCipherList(const oqString& list);
  void SetRequestHeader(const oqcRequestHeader& header);
  bool SetOptionEx(oqeHttpOption option, oqInt32 value);
  bool AddMultiPartFormData(const oqString& name, const oqString& value, bool isFile);
  oqInt32 ProgressSet(bool enable, void* data);
  void Pause(oqePauseOption option);
  void ResetOpt();

  // The response's header lines as the transfer hands them over (each ending in CR LF), collected into
  // lines; then the status line's parts and the "name: value" fields of those lines into fields.
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* lines);
  static void ParseResponseLines(const oqcStringList& lines, oqcStringList& fields);

  oqUInt32 GetResponseCode();
  void GetResponseHeader(oqcResponseHeader& header);
  oqUInt32 GetLastError() const { return m_lastResult; }
  oqUInt64 GetCappedSize() const { return m_capped; }
  bool GetLocalIP(oqString& ip) const;
  oqUInt32 GetLocalPort() const { return m_localPort; }

 private:
  // The (client, caller data) pair the progress callback hands back.
  struct ProgressRegistration {
    oqcHttpClient* client = nullptr;
    void* data = nullptr;
  };

  // data is the client's Impl; the body goes to m_sink within m_maxReceive.
  static size_t BodyCallback(char* data, size_t size, size_t count, void* impl);
  static int ProgressCallback(void* registration, curl_off_t downloadTotal, curl_off_t downloadNow,
                              curl_off_t uploadTotal, curl_off_t uploadNow);

  // Applies the SSL switches, the header lines, the sinks and (unless skipped) the url and callbacks.
  void Prepare(const oqString& url, bool setUrl, oqcStream* stream, oqcStringList& rawLines);
  // Performs the transfer and records its result, local address and parsed header fields.
  bool Perform(oqcStringList& rawLines, oqUInt32& code);
  void FreeForm();

  oqcHttpClient& m_owner;
  CURL* m_pCurl = nullptr;
  oqUInt32 m_timeout = 3000;
  oqUInt32 m_connectTimeout = 300000;
  bool m_useSSL = false;
  bool m_verifyPeer = true;
  bool m_verifyHost = true;
  curl_slist* m_pHeaderLines = nullptr;
  oqcStringList m_responseList;
  curl_httppost* m_pFormFirst = nullptr;
  curl_httppost* m_pFormLast = nullptr;
  oqString m_localIP;
  oqUInt32 m_localPort = 0;
  oqUInt32 m_lastResult = 0;
  ProgressRegistration m_progress;
  oqUInt32 m_lowSpeedLimit = 0;
  oqUInt32 m_lowSpeedTime = 0;
  oqUInt64 m_maxReceive = 0;  // 0: no cap
  oqUInt64 m_received = 0;    // body bytes of the current request
  oqUInt64 m_capped = 0;      // the stopped body's known size when the cap stopped the request
  oqcStream* m_sink = nullptr;
};

}  // namespace cmn
}  // namespace oq
