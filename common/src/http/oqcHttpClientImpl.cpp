/*
 * Runs HTTP requests over one libcurl easy handle that lives as long as the object. Setters put an
 * option straight on the handle, where it stays until ResetOpt, or keep it in a member that
 * Prepare applies again for each request. DoGet, DoPost and DoHeader share one path: Prepare
 * points the handle at the body stream and a local list of header lines, then Perform runs the
 * blocking transfer, detaches both and stores the result, the local address and the parsed fields.
 * The result getters describe that last request.
 */
#include "oqcHttpClientImpl.h"

#include <algorithm>

#include "oq/cmn/oqcRequestHeader.h"
#include "oq/cmn/oqcResponseHeader.h"
#include "oq/cmn/oqcStream.h"
#include "oq/cmn/oqcStringUtil.h"

namespace oq {
namespace cmn {

namespace {

// Splits at the first space found at or after the second character. Without one, both halves are
// the whole text, so a status line without spaces lands whole in each status field.
void SplitAtSpace(const oqString& text, oqString& left, oqString& right) {
  // Starting at 1 keeps a leading space from counting as the separator. "HTTP/1.1 404 Not Found"
  // gives "HTTP/1.1" and "404 Not Found"; a second call on the right half gives "404" and "Not
  // Found".
  const auto space = text.size() > 1 ? text.find(' ', 1) : oqString::npos;
  if (space == oqString::npos) {
    left = text;
    right = text;
    return;
  }
  left = text.substr(0, space);
  right = text.substr(space + 1);
}

// The body length the last Content-Length line of this request's header lines announces (the name
// compared without regard to case); 0 when none does.
oqUInt64 AnnouncedLength(const oqcStringList& rawLines) {
  oqUInt64 length = 0;
  for (oqInt32 i = 0; i < rawLines.GetCount(); ++i) {
    const oqString line = rawLines.GetString(i);
    const auto colon = line.find(':');
    if (colon == oqString::npos || oqcStringUtil::CompareNoCase(line.substr(0, colon), "Content-Length") != 0) continue;
    // For "Content-Length: 5000" colon is 14 and start is 16. A value of nothing but spaces counts
    // as 0.
    const auto start = line.find_first_not_of(' ', colon + 1);
    length = start == oqString::npos ? 0 : oqcStringUtil::TooqUInt64(line.substr(start));
  }
  return length;
}

}  // namespace

// The owner is held by reference for the progress callback and must outlive this object.
// curl_easy_init can return null; the Do methods then return false and leave code untouched.
oqcHttpClientImpl::oqcHttpClientImpl(oqcHttpClient& owner) : m_owner(owner), m_pCurl(curl_easy_init()) {
  m_responseList.SetNameValueSeparator(":");
}

oqcHttpClientImpl::~oqcHttpClientImpl() {
  // Cleanup writes the cookie jar when one was set.
  if (m_pCurl != nullptr) curl_easy_cleanup(m_pCurl);
  // The handle holds plain pointers to the header lines and the form, so both are freed only after
  // its cleanup.
  if (m_pHeaderLines != nullptr) curl_slist_free_all(m_pHeaderLines);
  FreeForm();
}

// Both ends return to null because curl_formadd starts a new form from null ends, and DoPost takes
// a non-null first part as the sign to send the form.
void oqcHttpClientImpl::FreeForm() {
  if (m_pFormFirst != nullptr) curl_formfree(m_pFormFirst);
  m_pFormFirst = nullptr;
  m_pFormLast = nullptr;
}

size_t oqcHttpClientImpl::BodyCallback(char* data, size_t size, size_t count, void* impl) {
  // Returning less than asked (0 without a stream, or past the cap) makes the transfer fail with a
  // write error.
  auto* self = static_cast<oqcHttpClientImpl*>(impl);
  if (self == nullptr || self->m_sink == nullptr) return 0;
  const size_t length = size * count;
  // Comparing with the room left avoids overflow in the sum. With a cap of 100 and 90 received, a
  // block of 10 passes, while a block of 16 is refused whole and m_capped becomes 106.
  if (self->m_maxReceive != 0 && length > self->m_maxReceive - self->m_received) {
    self->m_capped = self->m_received + length;
    return 0;
  }
  self->m_received += length;
  return self->m_sink->Write(data, static_cast<oqUInt32>(length));
}

// libcurl passes size as 1 here, so count is the byte count it expects back. The blank line ending
// a header block becomes an empty entry, which ParseResponseLines skips for want of a colon.
size_t oqcHttpClientImpl::HeaderCallback(char* data, size_t size, size_t count, void* lines) {
  if (lines == nullptr) return 0;
  const size_t length = size * count;
  oqString line;
  if (length >= 2) line.assign(data, length - 2);  // drop CR LF
  static_cast<oqcStringList*>(lines)->Add(line);
  return count;
}

int oqcHttpClientImpl::ProgressCallback(void* registration, curl_off_t downloadTotal, curl_off_t downloadNow,
                                        curl_off_t uploadTotal, curl_off_t uploadNow) {
  auto* progress = static_cast<ProgressRegistration*>(registration);
  // Returning 0 lets the transfer go on, so without a client it runs unwatched. Otherwise the
  // client's own answer decides.
  if (progress == nullptr || progress->client == nullptr) return 0;
  return progress->client->OnGetProgData(progress->data, static_cast<double>(downloadTotal),
                                         static_cast<double>(downloadNow), static_cast<double>(uploadTotal),
                                         static_cast<double>(uploadNow));
}

// Has to run before each Perform, and rawLines must live until Perform returns, since the handle
// gets only its address.
void oqcHttpClientImpl::Prepare(const oqString& url, bool setUrl, oqcStream* stream, oqcStringList& rawLines) {
  if (m_useSSL) {
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, m_verifyPeer ? 1L : 0L);
    // 2 is libcurl's value for matching the certificate's name against the host.
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, m_verifyHost ? 2L : 0L);
  }
  // libcurl keeps this pointer without copying the list. It is applied on each request because
  // ResetOpt drops it from the handle.
  if (m_pHeaderLines != nullptr) curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, m_pHeaderLines);
  m_sink = stream;
  // BodyCallback's subtraction relies on the count starting at 0, and Perform reads an m_capped of
  // 0 as "not stopped by the callback".
  m_received = 0;
  m_capped = 0;
  curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, static_cast<void*>(this));
  curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &oqcHttpClientImpl::BodyCallback);
  curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, static_cast<void*>(&rawLines));
  // Re-applied on every request: they are the client's, not the handle's, and outlive ResetOpt.
  curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_lowSpeedLimit));
  curl_easy_setopt(m_pCurl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_lowSpeedTime));
  // Lets libcurl refuse a body on its announced length before any of it arrives; BodyCallback
  // covers bodies that announce none. 0 means no limit here as well.
  curl_easy_setopt(m_pCurl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxReceive));
  if (!setUrl) return;
  curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &oqcHttpClientImpl::HeaderCallback);
}

bool oqcHttpClientImpl::Perform(oqcStringList& rawLines, oqUInt32& code) {
  // The callbacks run inside this call. The result is libcurl's code, not the HTTP status: a 404
  // received whole is still CURLE_OK unless HTTPOPT_FAILONERROR was set.
  code = static_cast<oqUInt32>(curl_easy_perform(m_pCurl));
  // The handle keeps pointers to this request's sinks; clear them so nothing can reach them later.
  curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  m_sink = nullptr;

  // Cleared first, so a failed lookup does not leave the previous request's address behind.
  m_localIP.clear();
  m_localPort = 0;
  m_lastResult = code;
  char* ip = nullptr;
  if (curl_easy_getinfo(m_pCurl, CURLINFO_LOCAL_IP, &ip) == CURLE_OK && ip != nullptr) m_localIP = ip;
  long port = 0;
  if (curl_easy_getinfo(m_pCurl, CURLINFO_LOCAL_PORT, &port) == CURLE_OK && port > 0) {
    m_localPort = static_cast<oqUInt32>(port);
  }
  // Done after failed transfers too, so the fields of a response refused for its size can still be
  // read.
  ParseResponseLines(rawLines, m_responseList);
  if (code == CURLE_FILESIZE_EXCEEDED && m_maxReceive != 0) {
    // Refused on the length the response announced; a transfer cut short later counts what came.
    const oqUInt64 announced = AnnouncedLength(rawLines);
    curl_off_t came = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_SIZE_DOWNLOAD_T, &came);
    // With a cap of 1000, an announced 5000 is reported as 5000. Without such a length, 1400 bytes
    // received give 1400 and none give 1001, so the reported size lies above the cap. A size
    // already noted by BodyCallback is kept.
    if (announced > m_maxReceive) {
      m_capped = announced;
    } else if (m_capped == 0) {
      m_capped = std::max<oqUInt64>(m_maxReceive + 1, came > 0 ? static_cast<oqUInt64>(came) : 0);
    }
  }
  return code == CURLE_OK;
}

void oqcHttpClientImpl::ParseResponseLines(const oqcStringList& rawLines, oqcStringList& fields) {
  const oqInt32 count = rawLines.GetCount();
  // No lines, as after a failed connection, leaves fields as they were.
  if (count <= 0) return;
  oqString version;
  oqString rest;
  oqString status;
  oqString reason;
  SplitAtSpace(rawLines.GetString(0), version, rest);
  SplitAtSpace(rest, status, reason);
  fields.SetValue("HTTP-Version", version);
  fields.SetValue("Status-Code", status);
  fields.SetValue("Reason-Phrase", reason);
  for (oqInt32 i = 1; i < count; ++i) {
    const oqString line = rawLines.GetString(i);
    // Only the first colon splits, so "Warning: a:b" gives the value "a:b". The status line of a
    // further header block, as after a redirect, normally has no colon and is skipped.
    const auto colon = line.find(':');
    if (colon == oqString::npos) continue;
    const auto valueStart = line.find_first_not_of(' ', colon + 1);
    fields.SetValue(line.substr(0, colon),
                            valueStart == oqString::npos ? oqString() : line.substr(valueStart));
  }
}

bool oqcHttpClientImpl::DoGet(const oqString& url, const oqString& query, oqcStream* stream, oqUInt32& code) {
  if (m_pCurl == nullptr) return false;
  oqcStringList rawLines;
  Prepare(url, true, stream, rawLines);
  if (!query.empty()) {
    // Replaces the url Prepare set. The query is appended as it stands, without escaping; libcurl
    // copies the text, so this local may go away.
    const oqString full = url + "?" + query;
    curl_easy_setopt(m_pCurl, CURLOPT_URL, full.c_str());
  }
  return Perform(rawLines, code);
}

bool oqcHttpClientImpl::DoPost(const oqString& url, const oqString& body, oqcStream* stream, oqUInt32& code) {
  if (m_pCurl == nullptr) return false;
  oqcStringList rawLines;
  // An empty url reuses the one already on the handle.
  Prepare(url, !url.empty(), stream, rawLines);
  // A form built by AddMultiPartFormData wins over body, which is then ignored, until ResetOpt
  // frees the form.
  if (m_pFormFirst != nullptr) {
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPPOST, m_pFormFirst);
  } else {
    // The handle keeps its own copy of the body, so the POST set here stays valid for the following
    // requests on this handle after the caller's text is gone.
    curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The size must already be set: libcurl then copies that many bytes, so a zero byte inside the
    // body does not cut it short.
    curl_easy_setopt(m_pCurl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  return Perform(rawLines, code);
}

bool oqcHttpClientImpl::DoHeader(const oqString& url, oqcStream* stream, oqUInt32& code) {
  if (m_pCurl == nullptr) return false;
  oqcStringList rawLines;
  Prepare(url, !url.empty(), stream, rawLines);
  // Makes the request a HEAD, so the stream receives no body.
  curl_easy_setopt(m_pCurl, CURLOPT_NOBODY, 1L);
  return Perform(rawLines, code);
}

bool oqcHttpClientImpl::SetAuth(const oqString& user, const oqString& password) {
  if (user.empty() || password.empty() || m_pCurl == nullptr) return false;
  // libcurl picks a method from those the server offers, which can cost an extra round trip.
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
  // libcurl splits this text at the first colon, so the user name cannot contain one, while the
  // password can.
  const oqString pair = user + ":" + password;
  curl_easy_setopt(m_pCurl, CURLOPT_USERPWD, pair.c_str());
  return true;
}

bool oqcHttpClientImpl::SetProxyAuth(const oqString& user, const oqString& password) {
  if (user.empty() || password.empty() || m_pCurl == nullptr) return false;
  if (curl_easy_setopt(m_pCurl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) != CURLE_OK) return false;
  const oqString pair = user + ":" + password;
  return curl_easy_setopt(m_pCurl, CURLOPT_PROXYUSERPWD, pair.c_str()) == CURLE_OK;
}

bool oqcHttpClientImpl::SetProxyMode(const oqString& proxy) {
  if (proxy.empty() || m_pCurl == nullptr) return false;
  // Sends plain HTTP through a CONNECT tunnel too, so the proxy has to permit that.
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  curl_easy_setopt(m_pCurl, CURLOPT_PROXY, proxy.c_str());
  return true;
}

// One file serves both ways: cookies are loaded from it and saved back to it when the handle is
// cleaned up.
bool oqcHttpClientImpl::SetUseCookie(const oqString& file) {
  if (file.empty() || m_pCurl == nullptr) return false;
  if (curl_easy_setopt(m_pCurl, CURLOPT_COOKIEFILE, file.c_str()) != CURLE_OK) return false;
  return curl_easy_setopt(m_pCurl, CURLOPT_COOKIEJAR, file.c_str()) == CURLE_OK;
}

// Sets the connect limit as well, so a different one needs SetConnectTimeout afterwards. m_timeout
// changes only once both options are accepted; 0 lifts the total limit.
bool oqcHttpClientImpl::SetTimeout(oqUInt32 ms) {
  if (m_pCurl == nullptr) return false;
  if (curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms)) != CURLE_OK) return false;
  if (curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT_MS, static_cast<long>(ms)) != CURLE_OK) return false;
  m_timeout = ms;
  return true;
}

bool oqcHttpClientImpl::SetConnectTimeout(oqUInt32 ms) {
  if (m_pCurl == nullptr) return false;
  if (curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ms)) != CURLE_OK) return false;
  m_connectTimeout = ms;
  return true;
}

// Only stored here; Prepare passes the switches on at the next request, and only while m_useSSL is
// set.
void oqcHttpClientImpl::SetSSLMode(bool verifyPeer, bool verifyHost) {
  m_verifyPeer = verifyPeer;
  m_verifyHost = verifyHost;
}

void oqcHttpClientImpl::GetSSLMode(bool& verifyPeer, bool& verifyHost) const {
  verifyPeer = m_verifyPeer;
  verifyHost = m_verifyHost;
}

// Returns libcurl's code, so 0 means success, unlike the bool setters.
oqInt32 oqcHttpClientImpl::SetSSLVersion(oqInt32 version) {
  if (m_pCurl == nullptr) return CURLE_FAILED_INIT;
  return curl_easy_setopt(m_pCurl, CURLOPT_SSLVERSION, static_cast<long>(version));
}

bool oqcHttpClientImpl::SetSSLCipherList(const oqString& list) {
  if (list.empty() || m_pCurl == nullptr) return false;
  return curl_easy_setopt(m_pCurl, CURLOPT_SSL_CIPHER_LIST, list.c_str()) == CURLE_OK;
}

// Lines add up over calls and survive ResetOpt; only the destructor frees them. An empty value
// makes libcurl leave out its own header of that name.
void oqcHttpClientImpl::SetRequestHeader(const oqcRequestHeader& header) {
  const oqInt32 count = header.GetHeaderCount();
  for (oqInt32 i = 0; i < count; ++i) {
    oqString name;
    oqString value;
    header.GetNameAndValue(i, name, value);
    const oqString line = name + ": " + value;
    curl_slist* appended = curl_slist_append(m_pHeaderLines, line.c_str());
    if (appended != nullptr) m_pHeaderLines = appended;  // on failure the old list stays intact
  }
}

bool oqcHttpClientImpl::SetOptionEx(oqeHttpOption option, oqInt32 value) {
  if (m_pCurl == nullptr) return false;
  // curl_easy_setopt is variadic and reads a long for these options, so the value is widened
  // first; the speed limit below needs curl_off_t instead.
  const long number = value;
  switch (option) {
    case HTTPOPT_AUTOREFERER:
      curl_easy_setopt(m_pCurl, CURLOPT_AUTOREFERER, number);
      return true;
    case HTTPOPT_COOKIESESSION:
      curl_easy_setopt(m_pCurl, CURLOPT_COOKIESESSION, number);
      return true;
    case HTTPOPT_FAILONERROR:
      curl_easy_setopt(m_pCurl, CURLOPT_FAILONERROR, number);
      return true;
    case HTTPOPT_FOLLOWLOCATION:
      curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, number);
      return true;
    case HTTPOPT_MAXREDIRS:
      curl_easy_setopt(m_pCurl, CURLOPT_MAXREDIRS, number);
      return true;
    case HTTPOPT_HTTP_VERSION:
      curl_easy_setopt(m_pCurl, CURLOPT_HTTP_VERSION, number);
      return true;
    case HTTPOPT_MAX_RECV_SPEED:
      return curl_easy_setopt(m_pCurl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(value)) == CURLE_OK;
  }
  return false;
}

// Names and plain values are copied, but a file is opened only during the transfer, so it must
// still exist then.
bool oqcHttpClientImpl::AddMultiPartFormData(const oqString& name, const oqString& value, bool isFile) {
  if (isFile) {
    curl_formadd(&m_pFormFirst, &m_pFormLast, CURLFORM_COPYNAME, name.c_str(), CURLFORM_FILE, value.c_str(),
                 CURLFORM_END);
  } else {
    curl_formadd(&m_pFormFirst, &m_pFormLast, CURLFORM_COPYNAME, name.c_str(), CURLFORM_COPYCONTENTS,
                 value.c_str(), CURLFORM_END);
  }
  return true;
}

oqInt32 oqcHttpClientImpl::ProgressSet(bool enable, void* data) {
  if (m_pCurl == nullptr) return CURLE_FAILED_INIT;
  if (!enable) return curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 1L);
  // The handle keeps the address of m_progress, which is valid because the member lives as long as
  // the handle. data is passed through to the client unread.
  m_progress.client = &m_owner;
  m_progress.data = data;
  curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, static_cast<void*>(&m_progress));
  curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &oqcHttpClientImpl::ProgressCallback);
  return curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, 0L);
}

void oqcHttpClientImpl::Pause(oqePauseOption option) {
  if (m_pCurl == nullptr) return;
  int mask = 0;
  switch (option) {
    case PAUSE_RECV:
      mask = CURLPAUSE_RECV;
      break;
    case PAUSE_SEND:
      mask = CURLPAUSE_SEND;
      break;
    case PAUSE_ALL:
      mask = CURLPAUSE_ALL;
      break;
    case PAUSE_RECV_CONT:
    case PAUSE_SEND_CONT:
    case PAUSE_CONT:
      // CURLPAUSE_CONT clears both directions, so any of these three resumes receiving and sending
      // together.
      mask = CURLPAUSE_CONT;
      break;
    default:
      return;
  }
  curl_easy_pause(m_pCurl, mask);
}

// The handle is reset before the form is freed, so it never points at freed parts. Timeouts,
// credentials, proxy and progress must be set again afterwards; members such as the receive cap
// come back through Prepare.
void oqcHttpClientImpl::ResetOpt() {
  if (m_pCurl != nullptr) curl_easy_reset(m_pCurl);
  FreeForm();
}

oqUInt32 oqcHttpClientImpl::GetResponseCode() {
  if (m_pCurl == nullptr) return 0;
  long status = 0;
  // 0 also stands for "no response received yet".
  if (curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 0) return 0;
  return static_cast<oqUInt32>(status);
}

void oqcHttpClientImpl::GetResponseHeader(oqcResponseHeader& header) {
  // SetResponseHeader adds to what is there, so the old fields have to go first.
  header.RemoveAll();
  header.SetResponseHeader(m_responseList);
}

bool oqcHttpClientImpl::GetLocalIP(oqString& ip) const {
  ip = m_localIP;
  return !ip.empty();
}

}  // namespace cmn
}  // namespace oq
