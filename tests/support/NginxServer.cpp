/*
 * Runs nginx as a child process on loopback: a generated configuration goes in, and requests are
 * read back from the access log. Start tries free ports through StartOnce, which writes the
 * configuration, spawns nginx and polls until the port accepts a connection. Only then are pid_
 * and port_ set, and IsRunning, Stop and the URL methods depend on them. The functions after the
 * class issue certificates with openssl commands and re-run a test with a bind-mounted trust
 * bundle.
 */
#include "support/NginxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/ChildProcess.h"

namespace tvgtest {

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kEchoModule[] = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

// A port the kernel just handed out on loopback; nginx binds it right after, and Start retries
// with another port in the unlikely case someone else took it in between.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to choose, and getsockname reads the choice back. The result stays 0
  // when a call fails, and Start then gives up that attempt.
  address.sin_port = 0;
  int port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  // The port has to be released here, or nginx could not bind it.
  close(fd);
  return port;
}

// Sends no request, so true shows only that something accepts connections on the port.
bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Waits for a child for up to timeoutMs; true when it has ended (and was reaped).
bool WaitChild(pid_t pid, int timeoutMs, int* status) {
  // The child is checked before the time is, so a timeout of 0 still looks once and an exit during
  // the last sleep is still seen. ECHILD counts as ended because there is nothing left to reap;
  // status is not filled in then.
  for (int waited = 0;; waited += 10) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be local to this file.
const char kSystemCaBundle[] = "/etc/ssl/certs/ca-certificates.crt";

// temp_ is declared before root_ and accessLog_, so it exists when their paths are built from it.
// The order of the members must stay that way.
NginxServer::NginxServer() : root_(temp_ / "root"), accessLog_(temp_ / "access.log") {
  mkdir(root_.c_str(), 0755);
  // Parent of the temporary paths named in the configuration; nginx creates those folders itself,
  // but not their parent.
  mkdir((temp_ / "temp").c_str(), 0755);
}

// Members are destroyed after this body, so nginx has been stopped before temp_ goes away.
NginxServer::~NginxServer() { Stop(); }

std::string NginxServer::UrlForHost(const std::string& host, const std::string& path) const {
  return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

std::string NginxServer::WriteConfig(const NginxOptions& options, int port) const {
  std::ostringstream conf;
  // nginx wants load_module at the top level, ahead of the blocks that use modules. hasEcho_ must
  // therefore be settled before this method is called.
  if (hasEcho_) conf << "load_module " << kEchoModule << ";\n";
  // Workers read the test's private folders; as root they would otherwise drop to "nobody".
  if (geteuid() == 0) conf << "user root;\n";
  const std::string temp = temp_ / "temp";
  // With "daemon off" the spawned process stays the master, so its pid can be waited for and
  // signalled; otherwise it would fork and exit, and StartOnce would report a failed start. The
  // log_format order is a contract with Requests and WaitForLoggedRequest, which expect the id
  // first, then method, URI and status.
  conf << "daemon off;\n"
       << "master_process on;\n"
       << "worker_processes 1;\n"
       << "pid " << (temp_ / "nginx.pid") << ";\n"
       << "error_log " << (temp_ / "error.log") << " warn;\n"
       << "events { worker_connections 64; }\n"
       << "http {\n"
       << "  types { text/plain txt; text/xml xml; text/html html; }\n"
       << "  default_type application/octet-stream;\n"
       << "  client_body_temp_path " << temp << "/body;\n"
       << "  proxy_temp_path " << temp << "/proxy;\n"
       << "  fastcgi_temp_path " << temp << "/fastcgi;\n"
       << "  uwsgi_temp_path " << temp << "/uwsgi;\n"
       << "  scgi_temp_path " << temp << "/scgi;\n"
       << "  log_format probe '$request_id|$request_method|$request_uri|$status|$http_content_length|$request_length|"
          "$body_bytes_sent';\n"
       << "  access_log " << accessLog_ << " probe;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port << (options.tls ? " ssl" : "") << ";\n"
       << "    server_name localhost;\n";
  if (options.tls) {
    conf << "    ssl_certificate " << options.certificateFile << ";\n"
         << "    ssl_certificate_key " << options.keyFile << ";\n";
  }
  // "always" adds the id to error responses such as 404 too, so those can also be looked up in the
  // log.
  conf << "    root " << root_ << ";\n"
       << "    add_header X-Request-Id $request_id always;\n"
       << "    location = /empty { return 204; }\n"
       << "    location = /post { return 200 \"posted\\n\"; }\n"
       << "    location ~ ^/redirect/(.*)$ { return 302 /$1; }\n"
       << "    location /slow/ { limit_rate 1024; }\n";
  // Without the module nginx would reject these directives and not start. The body has to be read
  // explicitly before it can be echoed.
  if (hasEcho_) {
    conf << "    location = /echo/headers { echo -n $echo_client_request_headers; }\n"
         << "    location = /echo/body { echo_read_request_body; echo_request_body; }\n";
  }
  // Placed inside the server block, so extra text may add locations, but repeating one of the
  // exact locations above makes nginx refuse the configuration.
  conf << options.extraServerConfig << "\n"
       << "  }\n"
       << "}\n";
  const std::string path = temp_ / "nginx.conf";
  WriteFile(path, conf.str());
  return path;
}

bool NginxServer::Start(const NginxOptions& options) {
  // One object drives at most one nginx, so a running one is ended before its configuration is
  // replaced.
  Stop();
  error_.clear();
  if (access(kNginx, X_OK) != 0) {
    error_ = std::string(kNginx) + " is not installed";
    return false;
  }
  // Both flags must be set before StartOnce: WriteConfig reads hasEcho_, and UrlForHost reads
  // tls_.
  hasEcho_ = access(kEchoModule, R_OK) == 0;
  tls_ = options.tls;
  // Any failure is retried, not just a taken port, so a broken configuration fails up to five
  // times and error_ keeps the last reason.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port == 0) continue;
    if (StartOnce(options, port)) return true;
  }
  // StartOnce sets error_ whenever it fails, so it is empty here only if no attempt obtained a
  // port.
  if (error_.empty()) error_ = "nginx did not start";
  return false;
}

bool NginxServer::StartOnce(const NginxOptions& options, int port) {
  const std::string conf = WriteConfig(options, port);
  const std::string output = temp_ / "nginx.out";
  const std::string prefix = temp_.path() + "/";
  const std::string errorLog = temp_ / "error.log";
  SpawnOptions spawn;
  spawn.standardOutput = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A test process that dies without Stop() takes its server along.
  spawn.setUp = []() -> const char* { return prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 ? nullptr : "prctl"; };
  // The -e option sends messages from before the configuration is read to the same error log, so
  // the failure texts below can quote them. The parent-death signal follows the thread that
  // spawns, so that thread should outlive the server.
  const pid_t pid = Spawn(kNginx, {kNginx, "-p", prefix, "-e", errorLog, "-c", conf}, spawn);
  if (spawn.standardOutput >= 0) close(spawn.standardOutput);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  // Up to 250 rounds of 20 ms, about 5 s. The exit check comes first, so a child that has already
  // ended counts as a failure even if something else answers on the port. That waitpid also reaps
  // it, so no kill is needed.
  for (int waited = 0; waited < 5000; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx exited: " + ReadFile(output) + ReadFile(temp_ / "error.log");
      return false;
    }
    if (CanConnect(port)) {
      pid_ = pid;
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // SIGKILL cannot be ignored, so the blocking wait ends, and no zombie is left behind for the
  // next attempt.
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  error_ = "nginx did not listen on port " + std::to_string(port) + ": " + ReadFile(temp_ / "error.log");
  return false;
}

void NginxServer::Stop() {
  // Makes Stop harmless before the first Start and when called twice.
  if (pid_ <= 0) return;
  int status = 0;
  kill(pid_, SIGTERM);  // fast shutdown; the master stops its workers
  // Once WaitChild returns true the pid is reaped and may be reused, so it must not be signalled
  // again.
  if (!WaitChild(pid_, 5000, &status)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  port_ = 0;
}

// Reads the whole file on each call. Neither Start nor Stop clears it, so lines from an earlier
// run of the same object remain and count towards indexes.
std::vector<std::string> NginxServer::AccessLog() const { return SplitLines(ReadFile(accessLog_)); }

std::vector<std::string> NginxServer::Requests(const std::string& uri, std::size_t from, std::size_t count) const {
  std::vector<std::string> requests;
  for (int waited = 0; waited <= 5000; waited += 10) {
    // Each round parses the log afresh, so the list is emptied to avoid duplicates. A count of 0
    // returns after the first read; on timeout the result may hold fewer than count.
    requests.clear();
    const std::vector<std::string> lines = AccessLog();
    for (std::size_t i = from; i < lines.size(); ++i) {
      // request id|method|request uri|status|...
      std::vector<std::string> fields;
      // "ab12|GET|/post|200|..." splits into fields whose second and fourth give "GET 200". The
      // text after the last bar is added after the loop.
      std::string::size_type start = 0;
      for (auto bar = lines[i].find('|'); bar != std::string::npos; bar = lines[i].find('|', start)) {
        fields.push_back(lines[i].substr(start, bar - start));
        start = bar + 1;
      }
      fields.push_back(lines[i].substr(start));
      // The logged URI includes any query string, so "/post" does not select "/post?x=1".
      if (fields.size() > 3 && (uri.empty() || fields[2] == uri)) requests.push_back(fields[1] + " " + fields[3]);
    }
    if (requests.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return requests;
}

std::string NginxServer::WaitForLoggedRequest(const std::string& requestId) const {
  if (requestId.empty()) return std::string();
  // The bar makes the match cover the whole id: "ab|" does not match a line starting "abc|".
  const std::string prefix = requestId + "|";
  for (int waited = 0; waited <= 5000; waited += 10) {
    for (const std::string& line : AccessLog()) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::string();
}

void NginxServer::PutFile(const std::string& relativePath, const std::string& bytes) const {
  WriteFile(root_ + "/" + relativePath, bytes);
}

bool MakeTestPki(const std::string& dir, const std::string& hostName, TestPki& pki, std::string& error) {
  // The paths in pki are filled in before openssl runs, so they prove nothing about the files
  // unless the result is true.
  const std::string caKey = dir + "/ca.key";
  pki.caCertificate = dir + "/ca.pem";
  pki.serverKey = dir + "/server.key";
  const std::string csr = dir + "/server.csr";
  const std::string issued = dir + "/server-only.pem";
  pki.serverCertificate = dir + "/server.pem";
  const std::string extensions = dir + "/server.ext";
  WriteFile(extensions, "subjectAltName=DNS:" + hostName +
                            "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                            "extendedKeyUsage=serverAuth\n");
  // -nodes leaves the keys unencrypted, so nginx can load its key without a passphrase.
  const std::string ecKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  // The order matters: the authority signs itself, the server key and request are made, then the
  // authority signs the request. The extensions come from the file because the request carries
  // none.
  const std::vector<std::string> commands = {
      "openssl req -x509 " + ecKey + "-keyout " + ShellQuote(caKey) + " -out " + ShellQuote(pki.caCertificate) +
          " -days 2 -subj '/CN=Loopback Test Authority'"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req -new " + ecKey + "-keyout " + ShellQuote(pki.serverKey) + " -out " + ShellQuote(csr) +
          " -subj " + ShellQuote("/CN=" + hostName),
      "openssl x509 -req -in " + ShellQuote(csr) + " -CA " + ShellQuote(pki.caCertificate) + " -CAkey " +
          ShellQuote(caKey) + " -set_serial 2 -days 2 -extfile " + ShellQuote(extensions) + " -out " +
          ShellQuote(issued),
  };
  for (const std::string& command : commands) {
    CommandResult result = RunCommand(command, true);
    if (result.status != 0) {
      error = command + ": " + result.output;
      return false;
    }
  }
  // nginx expects the server's own certificate first and the issuer after it.
  WriteFile(pki.serverCertificate, ReadFile(issued) + ReadFile(pki.caCertificate));
  return true;
}

bool StartWithTestPki(NginxServer& server, const std::string& dir, TestPki& pki, std::string& error) {
  // The certificate covers only "localhost", so a client that checks names needs
  // UrlForHost("localhost", ...); Url uses 127.0.0.1.
  if (!MakeTestPki(dir, "localhost", pki, error)) return false;
  NginxOptions options;
  options.tls = true;
  options.certificateFile = pki.serverCertificate;
  options.keyFile = pki.serverKey;
  if (server.Start(options)) return true;
  error = server.Error();
  return false;
}

ChildRun RunSelfTrusting(const std::string& caFile, const std::string& bundleDir, const std::string& filter,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  // A bind mount needs an existing file to cover.
  if (access(kSystemCaBundle, R_OK) != 0) {
    ChildRun run;
    run.skipped = true;
    run.output = std::string(kSystemCaBundle) + " does not exist, so there is no bundle to stand in for";
    return run;
  }
  const std::string bundle = bundleDir + "/trusted-bundle.crt";
  // The newline keeps the PEM markers of the two files on separate lines if the first lacks a
  // final one.
  WriteFile(bundle, ReadFile(kSystemCaBundle) + "\n" + ReadFile(caFile));
  return RunInPrivateMountNamespace(filter, environment, [&]() -> const char* {
    return mount(bundle.c_str(), kSystemCaBundle, nullptr, MS_BIND, nullptr) == 0 ? nullptr
                                                                                   : "bind mount of the bundle";
  });
}

}  // namespace tvgtest
