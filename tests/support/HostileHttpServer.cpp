/*
 * Serves HTTP on loopback in ways that try a client's patience and limits: silence, a slow drip, a
 * body without end or one of an announced length. Start binds the socket and launches one thread,
 * which answers one connection at a time until the object is stopped, its lifetime ends or its
 * byte budget is spent. Waits are cut into 100 ms slices so that the thread notices this soon and
 * the destructor's join can return.
 */
#include "support/HostileHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

namespace tvgtest {

namespace {

// Waits up to ms for fd to become ready for events; false on timeout or error.
bool WaitFor(int fd, short events, int ms) {
  pollfd entry{fd, events, 0};
  // A hang-up or error counts as ready, so the caller's next recv or send reports it instead of
  // the wait timing out again and again.
  return poll(&entry, 1, ms) == 1 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

}  // namespace

HostileHttpServer::HostileHttpServer(Behaviour behaviour, std::uint64_t announced, int lifetimeSeconds,
                                     std::uint64_t budget)
    : behaviour_(behaviour), announced_(announced), lifetimeSeconds_(lifetimeSeconds), budget_(budget) {}

HostileHttpServer::~HostileHttpServer() {
  stop_ = true;
  // Joined before the listener is closed, because the thread still polls and accepts on it.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

bool HostileHttpServer::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 here, so the kernel picks a free one and getsockname reads it back for
  // Url.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return false;
  }
  port_ = ntohs(address.sin_port);
  // Set before the thread starts, since Serve checks it at once.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeSeconds_);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

std::string HostileHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool HostileHttpServer::Expired() const {
  // sent_ counts body bytes over all connections, not headers. It is checked between sends, so the
  // last block may overshoot: with a budget of 100000, two full blocks of 65536 bring it to
  // 131072.
  return stop_ || std::chrono::steady_clock::now() >= deadline_ || sent_ >= budget_;
}

void HostileHttpServer::Serve() {
  while (!Expired()) {
    if (!WaitFor(listener_, POLLIN, 100)) continue;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    ++connections_;
    Answer(connection);
    close(connection);
  }
}

void HostileHttpServer::Answer(int connection) {
  // The request: up to the blank line (a POST's small body may follow; it is not needed).
  std::string request;
  char buffer[4096];
  // The size limit bounds memory when a client never sends the blank line; the answer then starts
  // anyway.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 && !Expired()) {
    if (!WaitFor(connection, POLLIN, 100)) continue;
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  // Gives the number of bytes taken, which may be fewer than asked, 0 to try again, or -1 to give
  // up.
  auto send = [&](const char* data, size_t size) {
    // A client that stops reading must not hold the server past its lifetime.
    if (!WaitFor(connection, POLLOUT, 100)) return Expired() ? -1 : 0;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    const ssize_t put = ::send(connection, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) && !Expired() ? 0 : -1;
    return static_cast<int>(put);
  };
  auto sendAll = [&](const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const int put = send(text.data() + done, text.size() - done);
      if (put < 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  };

  switch (behaviour_) {
    case kSilent:
      // Hold the connection open without a byte until the client gives up.
      while (!Expired()) {
        // Late request bytes are read and dropped; a result of 0 means that the client has closed.
        if (WaitFor(connection, POLLIN, 100) && recv(connection, buffer, sizeof buffer, 0) <= 0) return;
      }
      return;
    case kTrickle:
      if (!sendAll("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
      while (!Expired()) {
        if (send("x", 1) < 0) return;
        ++sent_;
        // Ten waits of 100 ms space the bytes about a second apart while still noticing a client
        // that leaves.
        for (int i = 0; i < 10 && !Expired(); ++i) {
          if (WaitFor(connection, POLLIN, 100) && recv(connection, buffer, sizeof buffer, 0) <= 0) return;
        }
      }
      return;
    case kEndless:
    case kOversized: {
      // Without a Content-Length the body ends only when the connection closes, so the client
      // cannot learn its size beforehand.
      const std::string head = behaviour_ == kEndless
                                   ? "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                                   : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced_) + "\r\n\r\n";
      if (!sendAll(head)) return;
      const std::vector<char> block(65536, 'z');
      std::uint64_t left = behaviour_ == kEndless ? UINT64_MAX : announced_;
      while (left > 0 && !Expired()) {
        // The last block is cut to what is left: 100000 announced bytes go out as 65536 and 34464
        // when sends are taken whole.
        const int put = send(block.data(), static_cast<size_t>(std::min<std::uint64_t>(left, block.size())));
        if (put < 0) return;
        sent_ += static_cast<std::uint64_t>(put);
        left -= static_cast<std::uint64_t>(put);
      }
      return;
    }
  }
}

}  // namespace tvgtest
