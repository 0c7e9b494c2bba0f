/*
 * Drives oqcHttpClient against a local nginx server and checks both what the caller gets back and
 * what the server logged. HttpClientTest starts one server for the suite; its tests receive bodies
 * through BodyFile and find the server's log line by the request id in the response. Much of what
 * is pinned is state that stays on a client between requests, such as the method, form and header
 * lines, and which of it ResetOpt clears. HttpHeaderTest checks the header classes without a
 * network. HttpsClientTest covers certificate checks, running one test again in a child process
 * that trusts the test authority.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oq/cmn/oqcFileStream.h"
#include "oq/cmn/oqcHttpClient.h"
#include "oq/cmn/oqcRequestHeader.h"
#include "oq/cmn/oqcResponseHeader.h"
#include "oq/cmn/oqcStringList.h"
#include "support/HttpsSuite.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"

namespace oq {
namespace cmn {
namespace {

using tvgtest::ReadFile;
using tvgtest::TempDir;

// Transfer result codes (libcurl's published numbers).
constexpr oqUInt32 kHttpReturnedError = 22;
// Comes back when the received body cannot be delivered, here because the stream is null.
constexpr oqUInt32 kWriteError = 23;
constexpr oqUInt32 kOperationTimedOut = 28;
// The result when the progress callback returns something other than 0.
constexpr oqUInt32 kAbortedByCallback = 42;
constexpr oqUInt32 kTooManyRedirects = 47;
// Stands for both an unknown authority and a certificate that does not name the requested host.
constexpr oqUInt32 kPeerFailedVerification = 60;

constexpr oqUInt32 kReadWriteCreate = 514;
// An array and not a pointer, so that sizeof(kXml) - 1 is the length of the body, 13 bytes.
const char kXml[] = "<a>hello</a>\n";

// The search goes on one character after each hit, so overlapping hits count. The header checks
// need this: in two equal neighbouring lines the line break that ends the first also begins the
// second, and skipping the whole hit would count one instead of two.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One access log line: id|method|uri|status|request Content-Length|request length|body bytes sent.
struct Logged {
  std::string method, uri, status, contentLength;
};
// Takes a line apart at each '|'. The first field, the request id, is dropped because the caller
// has already used it to find the line.
Logged ParseLogLine(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
  // Missing fields become empty texts, so the indexing below stays in range even for an empty
  // line.
  fields.resize(7);
  return Logged{fields[1], fields[2], fields[3], fields[4]};
}

// A file stream over a fresh file in a test folder, read back whole.
class BodyFile {
 public:
  explicit BodyFile(const std::string& path) : path_(path), stream_(path, kReadWriteCreate | 0x400) {}
  oqcFileStream* stream() { return &stream_; }
  // Reads by path while the stream is still open, so it shows what the transfer has written to the
  // file up to now.
  std::string Content() const { return ReadFile(path_); }

 private:
  std::string path_;
  oqcFileStream stream_;
};

// The server and the folder with its password file are static and shared by the whole suite, while
// dir_ is new for each test. Files a test puts on the server stay there for the tests after it.
class HttpClientTest : public ::testing::Test {
 protected:
  // The folder comes first because the path of the password file goes into the server's
  // configuration. The files to serve are put in place only once the server has started.
  static void SetUpTestSuite() {
    files_ = new TempDir();
    server_ = new tvgtest::NginxServer();
    const std::string htpasswd = *files_ / "htpasswd";
    // The -apr1 form is one that nginx accepts in a password file, so the entry is the user name,
    // a colon and this hash.
    const auto hash = tvgtest::RunCommand("openssl passwd -apr1 secret");
    tvgtest::WriteFile(htpasswd, "tester:" + hash.output);
    tvgtest::NginxOptions options;
    options.extraServerConfig =
        "location = /padded { add_header X-Padded \" text/xml\"; return 200 \"padded\"; }\n"
        "location = /cookie { add_header Set-Cookie \"flavour=oat; Path=/\"; return 200 \"cookie\"; }\n"
        "location /private/ { auth_basic \"test\"; auth_basic_user_file " + htpasswd + "; }\n";
    started_ = server_->Start(options);
    // A failed start is only remembered here; SetUp then fails each test with the server's own
    // error text.
    if (!started_) return;
    server_->PutFile("hello.xml", kXml);
    server_->PutFile("private/data.txt", "private data");
    server_->PutFile("slow/blob", std::string(64 * 1024, 's'));
  }
  // The server goes before the folder, since its configuration refers to the password file in
  // there.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete files_;
    files_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test uses a server that did
  // not start.
  void SetUp() override { ASSERT_TRUE(started_) << server_->Error(); }

  static std::string Url(const std::string& path) { return server_->Url(path); }
  // What nginx logged for the client's last request, found by the request id it answered with.
  static Logged LastLogged(oqcHttpClient& client) {
    // The id is taken from the client's stored response fields, so this has to be called before
    // the client makes another request.
    oqcResponseHeader header;
    client.GetResponseHeader(header);
    const std::string id = header.GetValue("X-Request-Id");
    // A fatal assertion is not possible in a function that returns a value, so a missing id is
    // only reported and the lookup goes on.
    EXPECT_FALSE(id.empty()) << "the response carried no request id";
    // nginx logs a request once it has finished with it, which can be after the client has its
    // answer. The line is therefore waited for.
    return ParseLogLine(server_->WaitForLoggedRequest(id));
  }

  TempDir dir_;
  static tvgtest::NginxServer* server_;
  static TempDir* files_;
  static bool started_;
};

tvgtest::NginxServer* HttpClientTest::server_ = nullptr;
TempDir* HttpClientTest::files_ = nullptr;
bool HttpClientTest::started_ = false;

TEST_F(HttpClientTest, GetFillsTheStreamAndParsesTheResponse) {
  oqcHttpClient client;
  BodyFile body(dir_ / "body");
  // Starts at a value that is neither success nor an expected error, so the 0 below proves that
  // the call wrote it.
  oqUInt32 code = 99;
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(client.GetLastError(), 0u);
  EXPECT_EQ(body.Content(), kXml);
  EXPECT_EQ(client.GetResponseCode(), 200u);

  oqcResponseHeader header;
  header.SetNameValue("Stale", "x");  // emptied by GetResponseHeader
  client.GetResponseHeader(header);
  EXPECT_EQ(header.GetValue("Stale"), "");
  EXPECT_EQ(header.GetHTTP_Version(), "HTTP/1.1");
  EXPECT_EQ(header.GetStatus_Code(), "200");
  EXPECT_EQ(header.GetReason_Phrase(), "OK");
  EXPECT_EQ(header.GetContent_Type(), "text/xml");
  EXPECT_EQ(header.GetContent_Length(), std::to_string(sizeof(kXml) - 1));
  EXPECT_EQ(header.GetServer().rfind("nginx", 0), 0u) << header.GetServer();
  EXPECT_FALSE(header.GetLast_Modified().empty());
  EXPECT_FALSE(header.GetETag().empty());

  std::string ip;
  EXPECT_TRUE(client.GetLocalIP(ip));
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_NE(client.GetLocalPort(), 0u);
  // The port reported is the client's own end of the connection, so it cannot be the one the
  // server listens on.
  EXPECT_NE(client.GetLocalPort(), static_cast<oqUInt32>(server_->Port()));

  // Leading blanks of a value are dropped; fields of earlier responses stay until replaced.
  BodyFile padded(dir_ / "padded");
  ASSERT_TRUE(client.DoGet(Url("/padded"), "", padded.stream(), code));
  BodyFile again(dir_ / "again");
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", again.stream(), code));
  client.GetResponseHeader(header);
  EXPECT_EQ(header.GetValue("X-Padded"), "text/xml");
  EXPECT_EQ(header.GetContent_Type(), "text/xml");

  // The query is appended after "?".
  BodyFile queried(dir_ / "queried");
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "a=1&b=two", queried.stream(), code));
  EXPECT_EQ(LastLogged(client).uri, "/hello.xml?a=1&b=two");
  EXPECT_EQ(queried.Content(), kXml);

  // A body far larger than one write of the transfer arrives whole.
  const std::string large = tvgtest::RandomBytes(300 * 1024, 11);
  // libcurl hands over at most 16 KiB at a time by default, so these 300 KiB need at least 19
  // writes.
  server_->PutFile("large.bin", large);
  BodyFile big(dir_ / "large");
  ASSERT_TRUE(client.DoGet(Url("/large.bin"), "", big.stream(), code));
  // Compared inside EXPECT_TRUE so that a failure does not print 300 KiB of random bytes.
  EXPECT_TRUE(big.Content() == large) << "the body differs from the served file";
}

// By default an error status is a completed transfer: the call returns true, the code is 0 and the
// error page arrives as the body. Callers have to look at GetResponseCode to notice a 404.
TEST_F(HttpClientTest, ErrorStatusesAreNotTransferFailures) {
  struct Case {
    bool post;
    const char* path;
    oqUInt32 status;
    const char* reason;
  };
  const Case cases[] = {
      {false, "/missing.txt", 404, "Not Found"},
      {true, "/hello.xml", 405, "Not Allowed"},  // static files take GET and HEAD only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    oqcHttpClient client;
    BodyFile body(dir_ / "body");
    oqUInt32 code = 99;
    const bool ok = c.post ? client.DoPost(Url(c.path), "x=1", body.stream(), code)
                           : client.DoGet(Url(c.path), "", body.stream(), code);
    EXPECT_TRUE(ok);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(client.GetResponseCode(), c.status);
    oqcResponseHeader header;
    client.GetResponseHeader(header);
    EXPECT_EQ(header.GetStatus_Code(), std::to_string(c.status));
    EXPECT_EQ(header.GetReason_Phrase(), c.reason);
    EXPECT_NE(body.Content().find(c.reason), std::string::npos);  // nginx's error page
  }

  oqcHttpClient strict;
  // With this option the same 404 turns into a failed transfer: DoGet returns false and the code
  // is 22.
  EXPECT_TRUE(strict.SetOptionEx(HTTPOPT_FAILONERROR, 1));
  BodyFile body(dir_ / "strict");
  // Starts at 0 here, since it is the failure that has to change it.
  oqUInt32 code = 0;
  EXPECT_FALSE(strict.DoGet(Url("/missing.txt"), "", body.stream(), code));
  EXPECT_EQ(code, kHttpReturnedError);
  EXPECT_EQ(strict.GetLastError(), kHttpReturnedError);
}

TEST_F(HttpClientTest, PostSendsItsBodyAndStaysPostUntilResetOpt) {
  oqcHttpClient client;
  oqUInt32 code = 99;
  {
    BodyFile body(dir_ / "empty-post");
    // A POST without data must still announce a length of 0 and not turn into another method.
    ASSERT_TRUE(client.DoPost(Url("/post"), "", body.stream(), code));
    EXPECT_EQ(body.Content(), "posted\n");
    const Logged logged = LastLogged(client);
    EXPECT_EQ(logged.method, "POST");
    EXPECT_EQ(logged.contentLength, "0");
  }
  {
    BodyFile body(dir_ / "post");
    std::string form = "a=1&b=2";
    ASSERT_TRUE(client.DoPost(Url("/post"), form, body.stream(), code));
    form.assign(form.size(), '#');  // the handle must not depend on the caller's text afterwards
    EXPECT_EQ(LastLogged(client).contentLength, "7");
  }
  {
    // A GET on the same handle is still sent as the previous POST.
    BodyFile body(dir_ / "sticky");
    // By now the form text of the block above is destroyed, yet its seven bytes are sent again, so
    // the client has to hold its own copy of the body.
    ASSERT_TRUE(client.DoGet(Url("/post"), "", body.stream(), code));
    const Logged logged = LastLogged(client);
    EXPECT_EQ(logged.method, "POST");
    EXPECT_EQ(logged.contentLength, "7");
  }
  {
    // Needed before a real GET: without it the next request would still go out as a POST.
    client.ResetOpt();
    BodyFile body(dir_ / "get");
    ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
    EXPECT_EQ(LastLogged(client).method, "GET");
    EXPECT_EQ(body.Content(), kXml);
  }
  {
    // An empty URL reuses the previous request's URL.
    BodyFile body(dir_ / "reuse");
    // The URL left from the block above is /hello.xml, a static file that refuses POST. The logged
    // 405 therefore shows which URL was reused, and DoPost still returns true because a status is
    // no transfer error.
    ASSERT_TRUE(client.DoPost("", "xyz", body.stream(), code));
    const Logged logged = LastLogged(client);
    EXPECT_EQ(logged.method, "POST");
    EXPECT_EQ(logged.uri, "/hello.xml");
    EXPECT_EQ(logged.status, "405");
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  oqcHttpClient client;
  oqUInt32 code = 99;
  oqcResponseHeader header;
  {
    BodyFile body(dir_ / "redirect");
    // Without the option the 302 is the final answer, so the body is the redirect page and the
    // target is only found in Location.
    ASSERT_TRUE(client.DoGet(Url("/redirect/hello.xml"), "", body.stream(), code));
    EXPECT_EQ(client.GetResponseCode(), 302u);
    client.GetResponseHeader(header);
    EXPECT_EQ(header.GetLocation(), Url("/hello.xml"));
    EXPECT_NE(body.Content(), kXml);
  }
  {
    oqcHttpClient follower;
    EXPECT_TRUE(follower.SetOptionEx(HTTPOPT_FOLLOWLOCATION, 1));
    BodyFile body(dir_ / "followed");
    ASSERT_TRUE(follower.DoGet(Url("/redirect/hello.xml"), "", body.stream(), code));
    EXPECT_EQ(body.Content(), kXml);
    EXPECT_EQ(follower.GetResponseCode(), 200u);
    // The status fields come from the first status line of the transfer.
    follower.GetResponseHeader(header);
    // After a followed redirect the parsed header is a mixture: Status-Code still says 302, while
    // Content-Type is that of the last response. GetResponseCode gives the final 200.
    EXPECT_EQ(header.GetStatus_Code(), "302");
    EXPECT_EQ(header.GetContent_Type(), "text/xml");

    // Following stays switched on from above, and a limit of 0 refuses even the first redirect.
    EXPECT_TRUE(follower.SetOptionEx(HTTPOPT_MAXREDIRS, 0));
    BodyFile refused(dir_ / "refused");
    EXPECT_FALSE(follower.DoGet(Url("/redirect/hello.xml"), "", refused.stream(), code));
    EXPECT_EQ(code, kTooManyRedirects);
  }
}

TEST_F(HttpClientTest, OptionValuesOutsideTheTableAreRefused) {
  oqcHttpClient client;
  // Relies on the option values being consecutive from the first name to the last; 7 and -1 below
  // lie outside them.
  for (int option = HTTPOPT_AUTOREFERER; option <= HTTPOPT_MAX_RECV_SPEED; ++option) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(client.SetOptionEx(static_cast<oqeHttpOption>(option), 0));
  }
  EXPECT_FALSE(client.SetOptionEx(static_cast<oqeHttpOption>(7), 1));
  EXPECT_FALSE(client.SetOptionEx(static_cast<oqeHttpOption>(-1), 1));
  client.Pause(static_cast<oqePauseOption>(6));  // ignored

  struct Refusal {
    const char* name;
    bool result;
  };
  // The calls run while the array is being filled, and the loop below only reports their results
  // by name.
  const Refusal refusals[] = {
      {"SetAuth without user", client.SetAuth("", "p")},
      {"SetAuth without password", client.SetAuth("u", "")},
      {"SetProxyAuth without user", client.SetProxyAuth("", "p")},
      {"SetProxyAuth without password", client.SetProxyAuth("u", "")},
      {"SetProxyMode empty", client.SetProxyMode("")},
      {"SetUseCookie empty", client.SetUseCookie("")},
      {"SetSSLCipherList empty", client.SetSSLCipherList("")},
  };
  for (const Refusal& refusal : refusals) EXPECT_FALSE(refusal.result) << refusal.name;

  // None of the above left anything on the handle: a plain GET still works as usual.
  BodyFile body(dir_ / "body");
  oqUInt32 code = 99;
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(body.Content(), kXml);
}

TEST_F(HttpClientTest, NullStreamOnlyForResponsesWithoutBody) {
  oqcHttpClient client;
  oqUInt32 code = 99;
  // A 204 response has no body, so the missing stream is never needed.
  EXPECT_TRUE(client.DoGet(Url("/empty"), "", nullptr, code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(client.GetResponseCode(), 204u);

  // This file does have a body, and the transfer fails as soon as there is something to write.
  EXPECT_FALSE(client.DoGet(Url("/hello.xml"), "", nullptr, code));
  EXPECT_EQ(code, kWriteError);
  EXPECT_EQ(client.GetLastError(), kWriteError);
  // The status line arrived before the write failed, so the status is 200 although the transfer is
  // an error. The code has to be checked before the status is relied on.
  EXPECT_EQ(client.GetResponseCode(), 200u);
}

TEST_F(HttpClientTest, HeaderRequestLeavesTheNextRequestWithoutBody) {
  oqcHttpClient client;
  oqUInt32 code = 99;
  // One file can serve all three requests because the first two put nothing into it.
  BodyFile body(dir_ / "body");
  ASSERT_TRUE(client.DoHeader(Url("/hello.xml"), body.stream(), code));
  EXPECT_EQ(LastLogged(client).method, "HEAD");
  EXPECT_EQ(client.GetResponseCode(), 200u);
  oqcResponseHeader header;
  client.GetResponseHeader(header);
  // The length describes the 13 bytes a GET would bring, although no body was sent.
  EXPECT_EQ(header.GetContent_Length(), std::to_string(sizeof(kXml) - 1));

  // The no-body setting stays on the handle, so this GET goes out as HEAD and succeeds with an
  // empty file.
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(LastLogged(client).method, "HEAD");
  EXPECT_EQ(body.Content(), "");

  client.ResetOpt();
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(body.Content(), kXml);
}

TEST_F(HttpClientTest, RequestHeaderLinesAccumulateAndSurviveResetOpt) {
  // The access log holds no request header lines, so they can only be seen through the echo
  // module. GTEST_SKIP leaves the test at once.
  if (!server_->HasEcho()) GTEST_SKIP() << "nginx echo module (libnginx-mod-http-echo) is not installed";
  oqcRequestHeader header;
  header.SetUser_Agent("probe/1.0");
  header.SetNameValue("X-Probe", "a:b");
  oqcHttpClient client;
  oqUInt32 code = 99;

  client.SetRequestHeader(header);
  BodyFile once(dir_ / "once");
  ASSERT_TRUE(client.DoGet(Url("/echo/headers"), "", once.stream(), code));
  EXPECT_EQ(Occurrences(once.Content(), "\r\nX-Probe: a:b\r\n"), 1u) << once.Content();
  EXPECT_EQ(Occurrences(once.Content(), "\r\nUser-Agent: probe/1.0\r\n"), 1u) << once.Content();

  // Setting the same header again adds its lines instead of replacing them, so X-Probe goes out
  // twice. A client reused for several requests must not be given its header before each one.
  client.SetRequestHeader(header);
  BodyFile twice(dir_ / "twice");
  ASSERT_TRUE(client.DoGet(Url("/echo/headers"), "", twice.stream(), code));
  EXPECT_EQ(Occurrences(twice.Content(), "\r\nX-Probe: a:b\r\n"), 2u) << twice.Content();

  // ResetOpt clears the method and the form but not these lines: the count stays at 2.
  client.ResetOpt();
  BodyFile reset(dir_ / "reset");
  ASSERT_TRUE(client.DoGet(Url("/echo/headers"), "", reset.stream(), code));
  EXPECT_EQ(Occurrences(reset.Content(), "\r\nX-Probe: a:b\r\n"), 2u) << reset.Content();
}

TEST_F(HttpClientTest, MultipartFormIsSentUntilResetOpt) {
  if (!server_->HasEcho()) GTEST_SKIP() << "nginx echo module (libnginx-mod-http-echo) is not installed";
  const std::string attachment = dir_ / "attachment.bin";
  tvgtest::WriteFile(attachment, "file-content-7f3a");
  oqcHttpClient client;
  std::string value = "typed-value-91c2";
  EXPECT_TRUE(client.AddMultiPartFormData("field", value, false));
  value.assign(value.size(), '#');  // the part keeps its own copy
  EXPECT_TRUE(client.AddMultiPartFormData("upload", attachment, true));
  oqUInt32 code = 99;
  BodyFile echoed(dir_ / "echoed");
  // Once form parts exist they are the body, and the text passed to DoPost is not sent.
  ASSERT_TRUE(client.DoPost(Url("/echo/body"), "ignored", echoed.stream(), code));
  const std::string body = echoed.Content();
  EXPECT_NE(body.find("name=\"field\"\r\n\r\ntyped-value-91c2\r\n"), std::string::npos) << body;
  // Only the last part of the attachment's path is sent as its file name, not the folder it lies
  // in.
  EXPECT_NE(body.find("name=\"upload\"; filename=\"attachment.bin\""), std::string::npos) << body;
  EXPECT_NE(body.find("file-content-7f3a"), std::string::npos) << body;
  EXPECT_EQ(body.find("ignored"), std::string::npos) << body;

  // ResetOpt drops the form: the plain body goes out instead.
  client.ResetOpt();
  BodyFile plain(dir_ / "plain");
  ASSERT_TRUE(client.DoPost(Url("/echo/body"), "plain body", plain.stream(), code));
  EXPECT_EQ(plain.Content(), "plain body");
}

TEST_F(HttpClientTest, TimeoutsAreStoredAndApplied) {
  oqcHttpClient client;
  // Both values are in milliseconds: 3 seconds for the transfer and 300 seconds for connecting.
  EXPECT_EQ(client.GetTimeout(), 3000u);
  EXPECT_EQ(client.GetConnectTimeout(), 300000u);
  // The two limits are separate, so changing one must leave the other as it was.
  EXPECT_TRUE(client.SetTimeout(5000));
  EXPECT_EQ(client.GetTimeout(), 5000u);
  EXPECT_EQ(client.GetConnectTimeout(), 300000u);
  EXPECT_TRUE(client.SetConnectTimeout(1000));
  EXPECT_EQ(client.GetConnectTimeout(), 1000u);

  // 64 KiB at 1 KiB/s cannot arrive within the transfer timeout.
  EXPECT_TRUE(client.SetTimeout(300));
  // At that rate the blob would take about 64 seconds, and the limit is 0.3.
  BodyFile body(dir_ / "slow");
  oqUInt32 code = 0;
  EXPECT_FALSE(client.DoGet(Url("/slow/blob"), "", body.stream(), code));
  EXPECT_EQ(code, kOperationTimedOut);
  // What arrived before the limit stays in the file, so after a timeout a caller may find part of
  // a body there.
  EXPECT_LT(body.Content().size(), 64u * 1024);

  // The limits belong to the client and survive the reset of its options.
  client.ResetOpt();
  EXPECT_EQ(client.GetTimeout(), 300u);
  EXPECT_EQ(client.GetConnectTimeout(), 1000u);
}

// Counts the progress calls and keeps the pointer it was given. Returning 1 asks for the transfer
// to be stopped, and the abort flag lets one object be used for both outcomes.
class AbortingClient : public oqcHttpClient {
 public:
  int OnGetProgData(void* data, double, double, double, double) override {
    ++calls;
    seenData = data;
    return abort ? 1 : 0;
  }
  int calls = 0;
  void* seenData = nullptr;
  bool abort = true;
};

TEST_F(HttpClientTest, ProgressReachesTheDerivedClientAndCanAbort) {
  AbortingClient client;
  int marker = 0;
  // The address of marker is only handed through to OnGetProgData and compared there, never read,
  // so an unused int is enough.
  EXPECT_EQ(client.ProgressSet(true, &marker), 0);
  BodyFile body(dir_ / "body");
  oqUInt32 code = 0;
  EXPECT_FALSE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(code, kAbortedByCallback);
  EXPECT_GT(client.calls, 0);
  EXPECT_EQ(client.seenData, &marker);

  // An abort ends only the transfer it happened in: the same client can go on without a reset.
  client.abort = false;
  ASSERT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(body.Content(), kXml);

  // Disabled: no more calls.
  EXPECT_EQ(client.ProgressSet(false, nullptr), 0);
  client.calls = 0;
  // Set back to true so that a single stray callback would make the request fail as well as raise
  // the count.
  client.abort = true;
  EXPECT_TRUE(client.DoGet(Url("/hello.xml"), "", body.stream(), code));
  EXPECT_EQ(client.calls, 0);
}

TEST_F(HttpClientTest, CredentialsAndCookies) {
  oqUInt32 code = 99;
  {
    oqcHttpClient anonymous;
    BodyFile body(dir_ / "anonymous");
    // A refused login is a status like others, so the call succeeds and only GetResponseCode shows
    // the 401.
    ASSERT_TRUE(anonymous.DoGet(Url("/private/data.txt"), "", body.stream(), code));
    EXPECT_EQ(anonymous.GetResponseCode(), 401u);
  }
  {
    oqcHttpClient client;
    // The same pair that SetUpTestSuite wrote to the password file.
    EXPECT_TRUE(client.SetAuth("tester", "secret"));
    BodyFile body(dir_ / "authorised");
    ASSERT_TRUE(client.DoGet(Url("/private/data.txt"), "", body.stream(), code));
    EXPECT_EQ(client.GetResponseCode(), 200u);
    EXPECT_EQ(body.Content(), "private data");
  }
  const std::string jar = dir_ / "cookies.txt";
  {
    oqcHttpClient client;
    // The client lives in its own block because the cookie file is read after its destructor has
    // run. The check looks for a tab between name and value, which is how the Netscape cookie
    // format separates its fields.
    EXPECT_TRUE(client.SetUseCookie(jar));
    BodyFile body(dir_ / "cookie");
    ASSERT_TRUE(client.DoGet(Url("/cookie"), "", body.stream(), code));
  }
  // Written when the client goes away.
  EXPECT_NE(ReadFile(jar).find("flavour\toat"), std::string::npos) << ReadFile(jar);
}

TEST_F(HttpClientTest, ProxyTextReachesTheTransferUnchanged) {
  // nginx is no tunnelling proxy: it refuses the CONNECT, which proves the "host:port" text was used
  // as given (an escaped form would not even resolve).
  oqcHttpClient client;
  ASSERT_TRUE(client.SetProxyMode("127.0.0.1:" + std::to_string(server_->Port())));
  BodyFile body(dir_ / "body");
  oqUInt32 code = 0;
  // The .invalid domain is reserved and never resolves, so the request can only get an answer if
  // it really goes to the proxy address.
  EXPECT_FALSE(client.DoGet("http://example.invalid/hello.xml", "", body.stream(), code));
  EXPECT_NE(code, 0u);
  // The lookup works although the transfer failed, because the header of the proxy's refusal is
  // kept and carries the request id.
  EXPECT_EQ(LastLogged(client).status, "400");
}

TEST(HttpHeaderTest, FieldsMapToTheirNames) {
  using RequestGetter = oqString (oqcRequestHeader::*)() const;
  using RequestSetter = void (oqcRequestHeader::*)(const oqString&);
  // Pointers to the getter and setter let one loop check each field against the name it is stored
  // under. A new header field needs only a row in the table.
  struct RequestField {
    const char* name;
    RequestGetter get;
    RequestSetter set;
  };
  const RequestField requestFields[] = {
      {"Accept", &oqcRequestHeader::GetAccept, &oqcRequestHeader::SetAccept},
      {"Accept-Charset", &oqcRequestHeader::GetAccept_Charset, &oqcRequestHeader::SetAccept_Charset},
      {"Accept-Encoding", &oqcRequestHeader::GetAccept_Encoding, &oqcRequestHeader::SetAccept_Encoding},
      {"Accept-Language", &oqcRequestHeader::GetAccept_Language, &oqcRequestHeader::SetAccept_Language},
      {"Authorization", &oqcRequestHeader::GetAuthorization, &oqcRequestHeader::SetAuthorization},
      {"From", &oqcRequestHeader::GetFrom, &oqcRequestHeader::SetFrom},
      {"Host", &oqcRequestHeader::GetHost, &oqcRequestHeader::SetHost},
      {"If-Modified-Since", &oqcRequestHeader::GetIf_Modified_Since, &oqcRequestHeader::SetIf_Modified_Since},
      {"If-Match", &oqcRequestHeader::GetIf_Match, &oqcRequestHeader::SetIf_Match},
      {"If-None-Match", &oqcRequestHeader::GetIf_None_Match, &oqcRequestHeader::SetIf_None_Match},
      {"If-Range", &oqcRequestHeader::GetIf_Range, &oqcRequestHeader::SetIf_Range},
      {"If-Unmodified-Since", &oqcRequestHeader::GetIf_Unmodified_Since,
       &oqcRequestHeader::SetIf_Unmodified_Since},
      {"Max-Forwards", &oqcRequestHeader::GetMax_Forwards, &oqcRequestHeader::SetMax_Forwards},
      {"Proxy-Authorization", &oqcRequestHeader::GetProxy_Authorization,
       &oqcRequestHeader::SetProxy_Authorization},
      {"Range", &oqcRequestHeader::GetRange, &oqcRequestHeader::SetRange},
      {"Referer", &oqcRequestHeader::GetReferer, &oqcRequestHeader::SetReferer},
      {"User-Agent", &oqcRequestHeader::GetUser_Agent, &oqcRequestHeader::SetUser_Agent},
  };
  oqcRequestHeader request;
  for (const RequestField& field : requestFields) {
    SCOPED_TRACE(field.name);
    // A field that was never set reads as an empty text.
    EXPECT_EQ((request.*field.get)(), "");
    (request.*field.set)(std::string("v-") + field.name);
    EXPECT_EQ(request.GetValue(field.name), std::string("v-") + field.name);
    (request.*field.set)("x:y");  // replaces, and a ':' in the value stays in the value
    EXPECT_EQ((request.*field.get)(), "x:y");
  }
  // Each field was set twice, so a count equal to the 17 rows shows that the second value replaced
  // the first.
  EXPECT_EQ(request.GetHeaderCount(), static_cast<oqInt32>(std::size(requestFields)));
  oqString name, value;
  // Indexes start at 0 and follow the order in which the fields were first set, so 16 is the last
  // row.
  request.GetNameAndValue(16, name, value);
  EXPECT_EQ(name, "User-Agent");
  EXPECT_EQ(value, "x:y");

  using ResponseGetter = oqString (oqcResponseHeader::*)() const;
  using ResponseSetter = void (oqcResponseHeader::*)(const oqString&);
  struct ResponseField {
    const char* name;
    ResponseGetter get;
    ResponseSetter set;
  };
  const ResponseField responseFields[] = {
      {"HTTP-Version", &oqcResponseHeader::GetHTTP_Version, &oqcResponseHeader::SetHTTP_Version},
      {"Status-Code", &oqcResponseHeader::GetStatus_Code, &oqcResponseHeader::SetStatus_Code},
      {"Reason-Phrase", &oqcResponseHeader::GetReason_Phrase, &oqcResponseHeader::SetReason_Phrase},
      {"Age", &oqcResponseHeader::GetAge, &oqcResponseHeader::SetAge},
      {"Location", &oqcResponseHeader::GetLocation, &oqcResponseHeader::SetLocation},
      {"Proxy-Authenticate", &oqcResponseHeader::GetProxy_Authenticate, &oqcResponseHeader::SetProxy_Authenticate},
      {"Public", &oqcResponseHeader::GetPublic, &oqcResponseHeader::SetPublic},
      {"Retry-After", &oqcResponseHeader::GetRetry_After, &oqcResponseHeader::SetRetry_After},
      {"Server", &oqcResponseHeader::GetServer, &oqcResponseHeader::SetServer},
      {"Vary", &oqcResponseHeader::GetVary, &oqcResponseHeader::SetVary},
      {"Warning", &oqcResponseHeader::GetWarning, &oqcResponseHeader::SetWarning},
      {"WWW-Authenticate", &oqcResponseHeader::GetWWW_Authenticate, &oqcResponseHeader::SetWWW_Authenticate},
      {"Content-Base", &oqcResponseHeader::GetContent_Base, &oqcResponseHeader::SetContent_Base},
      {"Content-Encoding", &oqcResponseHeader::GetContent_Encoding, &oqcResponseHeader::SetContent_Encoding},
      {"Content-Language", &oqcResponseHeader::GetContent_Language, &oqcResponseHeader::SetContent_Language},
      {"Content-Length", &oqcResponseHeader::GetContent_Length, &oqcResponseHeader::SetContent_Length},
      {"Content-Location", &oqcResponseHeader::GetContent_Location, &oqcResponseHeader::SetContent_Location},
      {"Content-MD5", &oqcResponseHeader::GetContent_MD5, &oqcResponseHeader::SetContent_MD5},
      {"Content-Range", &oqcResponseHeader::GetContent_Range, &oqcResponseHeader::SetContent_Range},
      {"Content-Type", &oqcResponseHeader::GetContent_Type, &oqcResponseHeader::SetContent_Type},
      {"ETag", &oqcResponseHeader::GetETag, &oqcResponseHeader::SetETag},
      {"Expires", &oqcResponseHeader::GetExpires, &oqcResponseHeader::SetExpires},
      {"Last-Modified", &oqcResponseHeader::GetLast_Modified, &oqcResponseHeader::SetLast_Modified},
  };
  oqcResponseHeader response;
  for (const ResponseField& field : responseFields) {
    SCOPED_TRACE(field.name);
    (response.*field.set)(std::string("v-") + field.name);
    // Read by name as well as through the getter: a getter and setter that shared one wrong name
    // would agree with each other and go unnoticed.
    EXPECT_EQ(response.GetValue(field.name), std::string("v-") + field.name);
    EXPECT_EQ((response.*field.get)(), std::string("v-") + field.name);
  }

  // The whole list moves out and back in as "name:value" entries.
  oqcStringList list;
  response.GetResponseHeader(list);
  ASSERT_EQ(list.GetCount(), static_cast<oqInt32>(std::size(responseFields)));
  EXPECT_EQ(list.GetString(0), "HTTP-Version:v-HTTP-Version");
  response.RemoveAll();
  EXPECT_EQ(response.GetServer(), "");
  // The list has to know the separator before it is handed over, since its entries are split into
  // name and value there.
  list.SetNameValueSeparator(":");
  response.SetResponseHeader(list);
  EXPECT_EQ(response.GetServer(), "v-Server");

  oqcStringList requestList;
  request.GetRequestHeader(requestList);
  // The value itself contains a colon, so only the first one in an entry separates the name.
  EXPECT_EQ(requestList.GetString(0), "Accept:x:y");
  request.RemoveAll();
  EXPECT_EQ(request.GetHeaderCount(), 0);
}

// HTTPS against a server whose certificate comes from a test authority made for the run.
class HttpsClientTest : public tvgtest::HttpsSuite<HttpsClientTest> {
 public:
  // This environment variable marks a process as the child run and carries the port of the server
  // started by the parent.
  static constexpr const char* kChildPort = "TVG_TEST_TRUSTED_TLS_PORT";
  static void Serve(tvgtest::NginxServer& server) { server.PutFile("hello.xml", kXml); }

 protected:
  // GET of /hello.xml; the transfer result code.
  static oqUInt32 Fetch(oqcHttpClient& client, const std::string& url, const TempDir& dir) {
    BodyFile body(dir / "body");
    oqUInt32 code = 99;
    const bool ok = client.DoGet(url, "", body.stream(), code);
    // The return value and the code must tell the same story: true exactly when the code is 0.
    EXPECT_EQ(ok, code == 0);
    if (ok) {
      EXPECT_EQ(body.Content(), kXml);
    }
    return code;
  }

  TempDir dir_;
};

TEST_F(HttpsClientTest, UntrustedServerOnlyWithVerificationOff) {
  const std::string url = server_->UrlForHost("localhost", "/hello.xml");
  {
    SCOPED_TRACE("use-SSL off: the transfer's own verification applies");
    oqcHttpClient client;
    // libcurl checks the certificate and the host name unless told otherwise, so a client that
    // never touches the switches refuses the server too.
    EXPECT_EQ(Fetch(client, url, dir_), kPeerFailedVerification);
  }
  {
    SCOPED_TRACE("use-SSL on with the default switches");
    oqcHttpClient client;
    // Turning this on without SetSSLMode must not loosen anything: both checks read back as true.
    client.SetUseSSL(true);
    bool peer = false, host = false;
    client.GetSSLMode(peer, host);
    EXPECT_TRUE(peer);
    EXPECT_TRUE(host);
    EXPECT_EQ(Fetch(client, url, dir_), kPeerFailedVerification);
  }
  {
    SCOPED_TRACE("verification off");
    oqcHttpClient client;
    client.SetUseSSL(true);
    // Takes effect only together with SetUseSSL(true); the last block shows the same call without
    // it.
    client.SetSSLMode(false, false);
    EXPECT_EQ(Fetch(client, url, dir_), 0u);
    EXPECT_EQ(Fetch(client, server_->Url("/hello.xml"), dir_), 0u);  // wrong name too
    EXPECT_EQ(client.GetResponseCode(), 200u);
    // The switches are applied again after the handle's options are reset.
    client.ResetOpt();
    EXPECT_EQ(Fetch(client, url, dir_), 0u);
  }
  {
    SCOPED_TRACE("switches are ignored while use-SSL is off");
    oqcHttpClient client;
    // With use-SSL at its default of off, these two values must not reach the transfer, so the
    // server is still refused.
    client.SetSSLMode(false, false);
    EXPECT_FALSE(client.IsUseSSL());
    EXPECT_EQ(Fetch(client, url, dir_), kPeerFailedVerification);
  }
}

TEST_F(HttpsClientTest, TrustedAuthorityAndHostNameChecks) {
  // The test runs in two roles. In the parent the variable is not set, so it goes straight to the
  // end and starts a child; in the child it is set, and the requests in this branch are made.
  if (const char* port = std::getenv(kChildPort)) {
    // Here the system bundle includes the test authority (private mount namespace).
    const std::string base = std::string("https://localhost:") + port;
    // The same server reached by its address, a name that its certificate does not contain.
    const std::string byAddress = std::string("https://127.0.0.1:") + port;
    {
      SCOPED_TRACE("default verification");
      oqcHttpClient client;
      EXPECT_EQ(Fetch(client, base + "/hello.xml", dir_), 0u);
    }
    {
      SCOPED_TRACE("use-SSL on, both checks");
      oqcHttpClient client;
      client.SetUseSSL(true);
      EXPECT_EQ(Fetch(client, base + "/hello.xml", dir_), 0u);
      // The certificate names only "localhost".
      EXPECT_EQ(Fetch(client, byAddress + "/hello.xml", dir_), kPeerFailedVerification);
    }
    {
      SCOPED_TRACE("peer checked, host name not");
      oqcHttpClient client;
      client.SetUseSSL(true);
      // The authority must still be trusted, but the address is accepted although the certificate
      // does not name it.
      client.SetSSLMode(true, false);
      EXPECT_EQ(Fetch(client, byAddress + "/hello.xml", dir_), 0u);
    }
    // Ends the child's part; without it the child would start a further copy of itself.
    return;
  }
  // The full name, suite and test joined by a dot, so that the child runs this one test only.
  const std::string self = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() +
                           std::string(".") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const tvgtest::ChildRun run = tvgtest::RunSelfTrusting(pki_.caCertificate, dir_.path(), self,
                                                         {{kChildPort, std::to_string(server_->Port())}});
  // Not each system lets the test set up a private mount namespace, and without one the authority
  // cannot be added, so the test is skipped instead of failed.
  if (run.skipped) GTEST_SKIP() << "no private mount namespace: " << run.output;
  EXPECT_EQ(run.status, 0) << run.output;
  // The exit status alone is not enough, since a run whose filter matches no test also ends with
  // 0. This line proves that one test ran and passed.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

}  // namespace
}  // namespace cmn
}  // namespace oq
