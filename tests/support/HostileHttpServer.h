// An HTTP server on loopback that misbehaves on purpose: it never answers, trickles, sends an
// endless body, or sends more than it announces. It serves one connection at a time, and stops by
// itself after its lifetime or once it has sent its byte budget, whichever comes first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tvgtest {

class HostileHttpServer {
 public:
  enum Behaviour {
    kSilent,     // reads the request and never answers
    kTrickle,    // a 200 without a length, then one byte a second
    kEndless,    // a 200 without a length, then bytes until the client goes away
    kOversized,  // a 200 announcing `announced` bytes, and sending them
  };

  HostileHttpServer(Behaviour behaviour, std::uint64_t announced = 0, int lifetimeSeconds = 60,
                    std::uint64_t budget = 256ull << 20);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  // Listens on 127.0.0.1 at a free port; false when no socket could be made.
  bool Start();
  std::string Url(const std::string& path) const;
  // Body bytes handed to the kernel so far, over all connections.
  std::uint64_t BytesSent() const { return sent_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  void Serve();
  void Answer(int connection);
  bool Expired() const;

  Behaviour behaviour_;
  std::uint64_t announced_;
  int lifetimeSeconds_;
  std::uint64_t budget_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> connections_{0};
  std::chrono::steady_clock::time_point deadline_;
  std::thread thread_;
};

}  // namespace tvgtest
