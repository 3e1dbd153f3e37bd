// Test helper: a loopback port of the given socket type that nothing holds
// right now, for programs under test that must bind a port of their own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "base/unique_fd.h"

namespace quelt::testing {

// A socket call's result in a test's own set-up: a failure throws rather
// than leave a dead socket or port 0 behind.
inline void sys_ok(int rc, const char* what) {
  if (rc != 0) throw std::system_error(errno, std::generic_category(), what);
}

inline uint16_t free_port(int type = SOCK_STREAM) {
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
  return ntohs(addr.sin_port);
}

}  // namespace quelt::testing
