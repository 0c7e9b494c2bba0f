// HTTP and HTTPS requests, one at a time, over one transfer handle.
#pragma once

#include "oq/cmn/oqTypes.h"

namespace oq {
namespace cmn {

class oqcStream;
class oqcRequestHeader;
class oqcResponseHeader;
class oqcHttpClientImpl;

// SetOptionEx options; each sets the transfer option of the same name to the given value.
enum oqeHttpOption {
  HTTPOPT_AUTOREFERER = 0,
  HTTPOPT_COOKIESESSION = 1,
  HTTPOPT_FAILONERROR = 2,
  HTTPOPT_FOLLOWLOCATION = 3,
  HTTPOPT_MAXREDIRS = 4,
  HTTPOPT_HTTP_VERSION = 5,
  HTTPOPT_MAX_RECV_SPEED = 6,  // bytes per second
};

// Pause options: which directions stay paused.
enum oqePauseOption {
  PAUSE_RECV = 0,
  PAUSE_RECV_CONT = 1,
  PAUSE_SEND = 2,
  PAUSE_SEND_CONT = 3,
  PAUSE_ALL = 4,
  PAUSE_CONT = 5,
};

// Requests return true exactly when the transfer succeeded (transfer result code 0); an HTTP error
// status is not a failure unless HTTPOPT_FAILONERROR is set, so callers check GetResponseCode().
// Options a request sets stay on the handle (after DoHeader no body is fetched, after DoPost the
// method stays POST) until ResetOpt. One thread at a time; callbacks run inside the request call.
class oqcHttpClient {
 public:
  oqcHttpClient();
  virtual ~oqcHttpClient();
  oqcHttpClient(const oqcHttpClient&) = delete;
  oqcHttpClient& operator=(const oqcHttpClient&) = delete;

  // stream receives the body; it may be null only when no body is expected (a body then fails the
  // transfer with code 23). code receives the transfer result code.
  bool DoGet(const oqString& url, const oqString& query, oqcStream* stream, oqUInt32& code);
  // Sends the multipart form when one was built, else body (possibly empty) with its length.
  // An empty url reuses the previous request's url.
  bool DoPost(const oqString& url, const oqString& body, oqcStream* stream, oqUInt32& code);
  // Requests without a body. An empty url reuses the previous request's url.
  bool DoHeader(const oqString& url, oqcStream* stream, oqUInt32& code);

  // False for an empty user or password.
  bool SetAuth(const oqString& user, const oqString& password);
  bool SetProxyAuth(const oqString& user, const oqString& password);
  // Tunnels through the given proxy ("host:port" or a URL, passed on unchanged); false when empty.
  bool SetProxyMode(const oqString& proxy);
  // Reads cookies from file and writes them back to it when the client is destroyed.
  bool SetUseCookie(const oqString& file);
  // Sets both the connect timeout and the whole-transfer timeout of the handle to ms; only the
  // reported timeout changes (GetConnectTimeout keeps its value).
  bool SetTimeout(oqUInt32 ms);
  bool SetConnectTimeout(oqUInt32 ms);
  // Every later request is abandoned (transfer code 28) once it has received fewer than
  // bytesPerSecond for seconds in a row; 0 for either turns the check off. Survives ResetOpt.
  void SetLowSpeedLimit(oqUInt32 bytesPerSecond, oqUInt32 seconds);
  // Every later request fails once its body would pass bytes: at once with code 63 when the
  // response announces a larger length, otherwise with code 23 before the excess reaches the
  // stream. 0 means no cap. Survives ResetOpt.
  void SetMaxReceiveSize(oqUInt64 bytes);
  // After a request the cap stopped: the body's size as far as it is known, more than the cap: the
  // length the response announced, else the bytes the server had sent when it was stopped. 0 when
  // the last request was not stopped by the cap.
  oqUInt64 GetCappedSize();
  // The stored values (3000 and 300000 until set); the handle uses its own defaults until set.
  oqUInt32 GetTimeout();
  oqUInt32 GetConnectTimeout();

  // With use-SSL on, every request applies the peer and host verification switches (both on by
  // default); with it off the handle keeps its own setting, which verifies both.
  void SetUseSSL(bool useSSL);
  bool IsUseSSL();
  void SetSSLMode(bool verifyPeer, bool verifyHost);
  void GetSSLMode(bool& verifyPeer, bool& verifyHost);
  // The transfer library's protocol version number (0 = default); returns its result code.
  oqInt32 SetSSLVersion(oqInt32 version);
  bool SetSSLCipherList(const oqString& list);

  // Appends a "name: value" line per entry; lines accumulate over calls for the client's lifetime.
  void SetRequestHeader(const oqcRequestHeader& header);
  // False for an unknown option; options 0-5 report true whatever the handle answers.
  bool SetOptionEx(oqeHttpOption option, oqInt32 value);
  // Adds a part with value as content, or with the content of the file named value; always true.
  bool AddMultiPartFormData(const oqString& name, const oqString& value, bool isFile);
  // Enables or disables progress calls to OnGetProgData with data; returns the last result code.
  oqInt32 ProgressSet(bool enable, void* data);
  // Called during transfers while progress is enabled; a non-zero result aborts the transfer.
  virtual int OnGetProgData(void* data, double downloadTotal, double downloadNow, double uploadTotal,
                            double uploadNow);
  void Pause(oqePauseOption option);
  // Returns every handle option to its default and drops the multipart form; stored timeouts, SSL
  // switches, request header lines and parsed response fields stay.
  void ResetOpt();

  // HTTP status of the last response; 0 when none was received.
  oqUInt32 GetResponseCode();
  // Empties header and copies the parsed fields into it: "HTTP-Version", "Status-Code",
  // "Reason-Phrase" of the first status line, then every header field (later values win). Fields of
  // earlier requests stay until a response brings a field of the same name.
  void GetResponseHeader(oqcResponseHeader& header);
  // Transfer result code of the last request (0 = success).
  oqUInt32 GetLastError();
  // Local address of the last transfer's connection; false when unknown.
  bool GetLocalIP(oqString& ip);
  oqUInt32 GetLocalPort();

 private:
  oqcHttpClientImpl* m_pImpl;
};

}  // namespace cmn
}  // namespace oq
