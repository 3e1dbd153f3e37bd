// A lossy road between a viewer and a test host on loopback, for tests and
// benches, in user space since this kernel has no netem: a UDP relay that holds each packet for a
// fixed delay in each direction and drops a share of them at random, and can
// drop the host's large packets (video fragments; QUIC hides which are which)
// for a while; with it, the host's /config.json answered from a port of its
// own with the relay's port as `wtPort`, so that the viewer takes the road.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quelt::testing {

// A socket of `type` on a free loopback port.
inline int loopback_socket(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline uint16_t bound_port(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class LossyLink {
 public:
  using Clock = std::chrono::steady_clock;

  // Relays to the host's WebTransport port; `one_way` is each direction's delay.
  LossyLink(uint16_t host_port, std::chrono::milliseconds one_way) : one_way_(one_way) {
    host_.sin_family = AF_INET;
    host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    host_.sin_port = htons(host_port);
    front_ = loopback_socket(SOCK_DGRAM);
    if (front_ >= 0 && ::pipe2(wake_, O_CLOEXEC) == 0) thread_ = std::thread([this] { run(); });
  }
  ~LossyLink() {
    stop_ = true;
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {front_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;

  bool ok() const { return thread_.joinable(); }
  uint16_t port() const { return bound_port(front_); }

  // The share of packets dropped in each direction, from 0 to 1.
  void set_loss(double share) { loss_ = share; }
  // The host's packets of `min_bytes` or more are dropped for `how_long`
  // from the next such packet on: the first video frame to come (a joining
  // viewer's keyframe) and what follows it for that long.
  void drop_next_large_for(std::chrono::milliseconds how_long, size_t min_bytes = 1000) {
    std::lock_guard lock(mu_);
    large_from_ = min_bytes;
    large_for_ = how_long;
    large_until_.reset();
    large_armed_ = true;
  }
  // Every packet towards the host is dropped for `how_long` from now: all
  // of the viewer's acknowledgements of that time lost.
  void drop_to_host_for(std::chrono::milliseconds how_long) {
    std::lock_guard lock(mu_);
    to_host_until_ = Clock::now() + how_long;
  }
  uint64_t relayed() const { return relayed_; }
  uint64_t dropped() const { return dropped_; }
  uint64_t dropped_large() const { return dropped_large_; }

 private:
  struct Held {
    Clock::time_point due;
    bool to_host;
    size_t flow;
    std::vector<uint8_t> bytes;
  };

  // One per viewer address, each with a socket of its own towards the host,
  // as a router's mapping would be.
  struct Flow {
    sockaddr_in viewer{};
    int back = -1;
  };

  void run() {
    std::mt19937_64 random(20261228);  // the same drops every run
    std::uniform_real_distribution<double> uniform(0, 1);
    std::deque<Held> held;  // one delay for every packet, so due times only grow
    std::vector<Flow> flows;
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      int wait_ms = 100;
      if (!held.empty()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(held.front().due - Clock::now()).count();
        wait_ms = static_cast<int>(std::max<int64_t>(0, left));
      }
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {front_, POLLIN, 0}};
      for (const Flow& f : flows) fds.push_back({f.back, POLLIN, 0});
      ::poll(fds.data(), fds.size(), wait_ms);
      if (fds[0].revents & POLLIN) break;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        for (;;) {
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const ssize_t n =
              ::recvfrom(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
          if (n < 0) break;
          size_t flow = i - 2;
          const bool to_host = i == 1;
          if (to_host) {
            flow = flow_of(flows, from);
            if (flow == flows.size()) continue;  // no socket towards the host could be made
          }
          if (uniform(random) < loss_.load() || (to_host && dropping_to_host())) {
            ++dropped_;
            continue;
          }
          if (!to_host && dropping_large(size_t(n))) {
            ++dropped_large_;
            continue;
          }
          held.push_back({Clock::now() + one_way_, to_host, flow, {buf.begin(), buf.begin() + n}});
        }
      }
      const auto now = Clock::now();
      while (!held.empty() && held.front().due <= now) {
        const Held& h = held.front();
        const Flow& f = flows[h.flow];
        if (h.to_host) {
          (void)::send(f.back, h.bytes.data(), h.bytes.size(), MSG_DONTWAIT);
        } else {
          (void)::sendto(front_, h.bytes.data(), h.bytes.size(), MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&f.viewer), sizeof f.viewer);
        }
        ++relayed_;
        held.pop_front();
      }
    }
    for (const Flow& f : flows) ::close(f.back);
  }

  // The flow of a viewer address, made on its first packet; `flows.size()` when none could be.
  size_t flow_of(std::vector<Flow>& flows, const sockaddr_in& from) {
    for (size_t i = 0; i < flows.size(); ++i) {
      if (flows[i].viewer.sin_port == from.sin_port && flows[i].viewer.sin_addr.s_addr == from.sin_addr.s_addr) {
        return i;
      }
    }
    const int back = loopback_socket(SOCK_DGRAM);
    if (back < 0) return flows.size();
    if (::connect(back, reinterpret_cast<const sockaddr*>(&host_), sizeof host_) != 0) {
      ::close(back);
      return flows.size();
    }
    flows.push_back({from, back});
    return flows.size() - 1;
  }

  bool dropping_to_host() {
    std::lock_guard lock(mu_);
    return Clock::now() < to_host_until_;
  }

  bool dropping_large(size_t bytes) {
    std::lock_guard lock(mu_);
    if (bytes < large_from_) return false;
    const auto now = Clock::now();
    if (large_armed_) {
      large_armed_ = false;
      large_until_ = now + large_for_;
    }
    return large_until_ && now < *large_until_;
  }

  const std::chrono::milliseconds one_way_;
  sockaddr_in host_{};
  int front_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<double> loss_{0};
  std::mutex mu_;
  size_t large_from_ = 0;
  std::chrono::milliseconds large_for_{0};
  std::optional<Clock::time_point> large_until_;
  bool large_armed_ = false;
  Clock::time_point to_host_until_{};
  std::atomic<uint64_t> relayed_{0}, dropped_{0}, dropped_large_{0};
  std::thread thread_;
};

// Answers every request on a loopback port of its own with `body` as JSON:
// the host's /config.json with the relay's port in place of its own.
class ConfigFront {
 public:
  ConfigFront(const std::string& config_json, uint16_t wt_port)
      : body_(
            std::regex_replace(config_json, std::regex("\"wtPort\":[0-9]+"), "\"wtPort\":" + std::to_string(wt_port))) {
    fd_ = loopback_socket(SOCK_STREAM);
    if (fd_ >= 0 && ::listen(fd_, 16) == 0) thread_ = std::thread([this] { run(); });
  }
  ~ConfigFront() {
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (auto& t : answering_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ConfigFront(const ConfigFront&) = delete;
  ConfigFront& operator=(const ConfigFront&) = delete;

  bool ok() const { return thread_.joinable() && body_.find("\"wtPort\"") != std::string::npos; }
  uint16_t port() const { return bound_port(fd_); }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // Each on a thread of its own: a client that opens a connection and
      // says nothing (or speaks TLS) holds up no other.
      answering_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    const timeval limit{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, size_t(n));
      // A TLS hello (the viewer tries that first) is turned away at once.
      if (request.size() >= 4 && !request.starts_with("GET ")) break;
    }
    if (request.starts_with("GET ")) {
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
          "\r\nConnection: close\r\n\r\n" + body_;
      (void)::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
    ::close(c);
  }

  std::string body_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> answering_;  // touched by `thread_` only, until it is joined
};

}  // namespace quelt::testing
