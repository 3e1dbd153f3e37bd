#include "nearby/local_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "base/unique_fd.h"

namespace quelt::nearby {

namespace {

// The kernel's choice of source address towards a documentation-only
// address; connecting a UDP socket sends nothing.
std::optional<IpAddress> routed_source() {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  if (::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) {
    return std::nullopt;
  }
  IpAddress out;
  std::memcpy(out.bytes.data(), &local.sin_addr, 4);
  return out;
}

}  // namespace

bool ip_is_lan_v4(const IpAddress& a) {
  if (a.v6) return false;
  const auto& b = a.bytes;
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::optional<IpAddress> local_ip_pick(const std::optional<IpAddress>& routed,
                                       const std::vector<LocalNetwork>& interfaces) {
  if (routed && ip_is_lan_v4(*routed)) return routed;
  for (const auto& n : interfaces) {
    if (ip_is_lan_v4(n.address)) return n.address;
  }
  return std::nullopt;
}

std::optional<IpAddress> local_ip_probe() { return local_ip_pick(routed_source(), local_networks()); }

}  // namespace quelt::nearby
