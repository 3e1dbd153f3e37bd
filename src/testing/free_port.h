// Test helper: a loopback port of the given socket type that nothing holds
// right now, for programs under test that must bind a port of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace quelt::testing {

// A socket call's result in a test's own set-up: a failure throws rather
// than leave a dead socket or port 0 behind.
inline void sys_ok(int rc, const char* what) {
  if (rc != 0) throw std::system_error(errno, std::generic_category(), what);
}

// Whether a loopback socket of `type` can bind `port` now.
inline bool port_bindable(int type, uint16_t port) {
  UniqueFd fd(::socket(AF_INET, type, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return fd.valid() && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Claims `port` of `type` among the test processes of this machine for this
// process's life: an abstract local socket of the port's name, which the
// kernel lets one process hold and drops at its end. Two test programs
// that pick at the same moment then never hand out one port twice (a test
// host that found its port taken served on the next one, and its test
// reached another test's host). False when another process holds it.
inline bool port_claim(int type, uint16_t port) {
  static std::vector<UniqueFd> held;  // under free_port's lock
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return true;  // nothing to claim with: the bind check alone
  const std::string name = "quelt-test-port-" + std::to_string(type) + "-" + std::to_string(port);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
  held.push_back(std::move(fd));
  return true;
}

// The first port the kernel hands out as a connection's own end.
inline uint32_t ephemeral_floor() {
  uint32_t low = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

// Picked at random below the kernel's ephemeral range: a port from bind(0)
// is one that any client's connect may take as its own end before the
// program under test binds it, which on a busy machine happened. Random, so
// that tests running side by side rarely try the same one; never one this
// process handed out before.
inline uint16_t free_port(int type = SOCK_STREAM) {
  static std::mutex mu;
  static std::set<uint16_t> given;
  static std::mt19937 pick{std::random_device{}()};
  static const uint32_t floor = ephemeral_floor();
  std::lock_guard lock(mu);
  if (floor > 12'000) {
    std::uniform_int_distribution<uint32_t> in_range(floor - 12'000, floor - 1);
    for (int attempt = 0; attempt < 500; ++attempt) {
      const auto port = static_cast<uint16_t>(in_range(pick));
      if (given.contains(port) || !port_bindable(type, port) || !port_claim(type, port)) continue;
      given.insert(port);
      return port;
    }
  }
  UniqueFd fd(::socket(AF_INET, type, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A port of 0 would let the program under test pick one of its own: fail instead.
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::system_error(errno, std::generic_category(), "no free loopback port");
  }
  given.insert(ntohs(addr.sin_port));
  (void)port_claim(type, ntohs(addr.sin_port));
  return ntohs(addr.sin_port);
}

}  // namespace quelt::testing
