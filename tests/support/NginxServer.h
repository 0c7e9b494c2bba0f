// A real nginx on 127.0.0.1 for HTTP(S) tests, plus a test certificate authority and a way to run
// a test in a private mount namespace that trusts it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "support/PrivateMounts.h"
#include "support/TestSupport.h"

namespace tvgtest {

struct NginxOptions {
  // Serve HTTPS with this certificate (PEM) and key instead of plain HTTP.
  bool tls = false;
  std::string certificateFile;
  std::string keyFile;
  // Extra directives placed inside the server block (more locations for a test).
  std::string extraServerConfig;
};

// Starts nginx in the foreground as a child process, with its configuration, pid file, logs and
// temporary folders in a private temporary folder, listening on a free loopback port.
//
// Built-in locations (everything else is served from root()):
//   any static file          GET serves it; POST gets 405 (static files allow GET and HEAD only)
//   /empty                   204, no body
//   /post                    200 "posted\n" for any method
//   /redirect/<path>         302 to /<path>
//   /slow/<file>             root()/slow/<file> sent at 1 KiB/s
//   /echo/headers            the raw request header block as body (only when HasEcho())
//   /echo/body               the request body as body (only when HasEcho())
// Every response carries the header "X-Request-Id" (locations with add_header of their own
// excepted), and every request is logged to the access log as
//   request id|method|request uri|status|Content-Length header|request length|body bytes sent
class NginxServer {
 public:
  NginxServer();
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // False (with Error() telling why) when nginx is missing or does not come up.
  bool Start(const NginxOptions& options = NginxOptions());
  void Stop();

  bool IsRunning() const { return pid_ > 0; }
  int Port() const { return port_; }
  // The document root; tests put the files to serve here.
  const std::string& Root() const { return root_; }
  // "http(s)://127.0.0.1:<port>" + path, or the same with another host name.
  std::string Url(const std::string& path) const { return UrlForHost("127.0.0.1", path); }
  std::string UrlForHost(const std::string& host, const std::string& path) const;
  // Whether the echo module was found and the /echo/ locations exist.
  bool HasEcho() const { return hasEcho_; }
  const std::string& Error() const { return error_; }

  // Access log lines so far.
  std::vector<std::string> AccessLog() const;
  // "METHOD status" of each request logged from the from-th line on, only those for uri when it is
  // not empty; waits (up to about 5 s) until at least count of them are logged, since nginx logs a
  // request just after answering it.
  std::vector<std::string> Requests(const std::string& uri = "", std::size_t from = 0, std::size_t count = 0) const;
  // Waits (up to about 5 s) for the access log line of the request whose response carried this
  // "X-Request-Id" and returns it, or "" on timeout. nginx logs a request after answering it, so a
  // client may see the response before the line exists.
  std::string WaitForLoggedRequest(const std::string& requestId) const;

  // Writes a file below Root(), creating folders.
  void PutFile(const std::string& relativePath, const std::string& bytes) const;

 private:
  bool StartOnce(const NginxOptions& options, int port);
  std::string WriteConfig(const NginxOptions& options, int port) const;

  TempDir temp_;
  std::string root_;
  std::string accessLog_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  bool hasEcho_ = false;
  std::string error_;
};

// A certificate authority and a server certificate it issued, made with the openssl command.
struct TestPki {
  std::string caCertificate;      // PEM file of the authority
  std::string serverCertificate;  // PEM file: server certificate then the authority
  std::string serverKey;          // PEM file
};
// Issues a server certificate whose only subject alternative name is DNS:hostName.
// False with error set when openssl fails.
bool MakeTestPki(const std::string& dir, const std::string& hostName, TestPki& pki, std::string& error);

// Makes a test authority in dir with a certificate for "localhost" and starts server on HTTPS with it.
// False with error set when either step fails.
bool StartWithTestPki(NginxServer& server, const std::string& dir, TestPki& pki, std::string& error);

// The bundle the TLS library reads as the system's trust store.
extern const char kSystemCaBundle[];

// Runs this test binary again with --gtest_filter=filter in a private mount namespace where
// kSystemCaBundle shows the system bundle followed by caFile, with the extra environment given.
// The machine's trust store is never changed. bundleDir receives the combined bundle.
ChildRun RunSelfTrusting(const std::string& caFile, const std::string& bundleDir, const std::string& filter,
                         const std::vector<std::pair<std::string, std::string>>& environment);

}  // namespace tvgtest
