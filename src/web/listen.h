// Listen addresses and TCP listening sockets: the bind list checked, one
// socket per address, and the fallback over the next ports of the range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt::web {

// A bound, listening TCP socket; closed when dropped.
class ListenSocket {
 public:
  ListenSocket() = default;
  explicit ListenSocket(int fd) : fd_(fd) {}
  int fd() const { return fd_.get(); }
  int release() { return fd_.release(); }
  // The bound port; 0 when it can't be read.
  uint16_t port() const;
  // The bound address as canonical text; empty when it can't be read.
  std::string address() const;

 private:
  UniqueFd fd_;
};

// The listen list from bind entries (canonical addresses or "tailscale").
Result<std::vector<std::string>> listen_addrs_validate(const std::vector<std::string>& entries,
                                                       const std::vector<std::string>& tailscale_addrs);

bool bind_reaches_loopback4(const std::optional<std::vector<std::string>>& list);

struct TcpListenOutcome {
  std::vector<ListenSocket> sockets;
  int error = 0;        // errno of the failure, 0 on success
  std::string message;  // "<address>:<port>: <system text>"
};

TcpListenOutcome tcp_listen_all(const std::vector<std::string>& addrs, uint16_t port);

// The sockets of the first free port of [base, base+19] (capped at 65535).
Result<std::vector<ListenSocket>> tcp_port_pick(const std::optional<std::vector<std::string>>& list,
                                                uint16_t base_port);

// Beside a set listening at `port`: the IPv6 counterparts of its loopback
// and wildcard addresses ([::1] beside 127.0.0.1, [::] beside 0.0.0.0, each
// IPv6 only) unless the list holds them, so that no other program of this
// computer takes the address a browser's "localhost" may reach first. One
// that can't be bound (taken, or no IPv6 here) is named in `taken`.
struct Counterparts {
  std::vector<ListenSocket> sockets;
  std::vector<std::string> taken;  // "[::1]:8080: Address already in use"
  bool loopback_taken = false;     // [::1] isn't the host's at that port
};
Counterparts tcp_listen_counterparts(const std::optional<std::vector<std::string>>& list, uint16_t port);

// Exactly `port` for HTTPS: no sockets for port 0, a busy or refused port.
Result<std::vector<ListenSocket>> listen_addrs_resolve(const std::optional<std::vector<std::string>>& list,
                                                       uint16_t port);

}  // namespace quelt::web
