#include "web/listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "base/ip.h"

namespace quelt::web {
namespace {

struct Addr {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
};

std::optional<Addr> to_addr(const std::string& text, uint16_t port) {
  auto ip = ip_parse(text);
  if (!ip) return std::nullopt;
  Addr a;
  if (!ip->v6) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    std::memcpy(&v4->sin_addr, ip->bytes.data(), 4);
    a.len = sizeof(sockaddr_in);
    a.family = AF_INET;
    return a;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  std::memcpy(&v6->sin6_addr, ip->bytes.data(), 16);
  a.len = sizeof(sockaddr_in6);
  a.family = AF_INET6;
  return a;
}

bool is_v4(const std::string& a) { return ip4_parse(a).has_value(); }

// The canonical text of an address, or none.
std::optional<std::string> canonical_ip(const std::string& text) {
  auto ip = ip_parse(text);
  if (!ip) return std::nullopt;
  return ip_text(*ip);
}

std::string range_text(uint16_t first, uint16_t last) {
  return std::to_string(first) + "\u2013" + std::to_string(last);
}

uint16_t range_last(uint16_t base) { return static_cast<uint16_t>(std::min<uint32_t>(uint32_t{base} + 19, 65535)); }

const std::vector<std::string>& addrs_or_any(const std::optional<std::vector<std::string>>& list) {
  static const std::vector<std::string> kAny{"0.0.0.0"};
  return list ? *list : kAny;
}

}  // namespace

uint16_t ListenSocket::port() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (!fd_.valid() || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

std::string ListenSocket::address() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (!fd_.valid() || ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  IpAddress ip;
  if (ss.ss_family == AF_INET) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, 4);
  } else if (ss.ss_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, 16);
  } else {
    return {};
  }
  return ip_text(ip);
}

Result<std::vector<std::string>> listen_addrs_validate(const std::vector<std::string>& entries,
                                                       const std::vector<std::string>& tailscale_addrs) {
  std::vector<std::string> list;
  auto add = [&](const std::string& a) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  };
  for (const auto& e : entries) {
    if (e == "tailscale") {
      if (tailscale_addrs.empty()) {
        return make_error(
            "Tailscale isn't up, so there's no Tailscale address to listen on. Run `tailscale up`, or pass an IP "
            "address.");
      }
      for (const auto& t : tailscale_addrs) {
        if (auto c = canonical_ip(t)) add(*c);
      }
      continue;
    }
    auto c = canonical_ip(e);
    if (!c) return make_error(e + " isn't an IP address or tailscale");
    add(*c);
  }
  auto holds = [&](const char* a) { return std::find(list.begin(), list.end(), a) != list.end(); };
  size_t v4 = std::count_if(list.begin(), list.end(), is_v4);
  size_t v6 = list.size() - v4;
  if (holds("0.0.0.0") && v4 > 1) {
    return make_error("0.0.0.0 already covers every IPv4 address; drop it or the other IPv4 addresses");
  }
  if (holds("::") && v6 > 1) {
    return make_error(":: already covers every IPv6 address; drop it or the other IPv6 addresses");
  }
  return list;
}

bool bind_reaches_loopback4(const std::optional<std::vector<std::string>>& list) {
  if (!list) return true;
  return std::any_of(list->begin(), list->end(),
                     [](const std::string& a) { return a == "0.0.0.0" || a == "127.0.0.1"; });
}

TcpListenOutcome tcp_listen_all(const std::vector<std::string>& addrs, uint16_t port) {
  TcpListenOutcome out;
  for (const auto& text : addrs) {
    auto fail = [&](int err) {
      out.sockets.clear();
      out.error = err;
      out.message = text + ":" + std::to_string(port) + ": " + std::strerror(err);
      return std::move(out);
    };
    auto addr = to_addr(text, port);
    if (!addr) return fail(EADDRNOTAVAIL);
    ListenSocket sock(::socket(addr->family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) return fail(errno);
    int one = 1;
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // IPv6 sockets take IPv6 only, so that 0.0.0.0 and :: can share a port.
    if (addr->family == AF_INET6) ::setsockopt(sock.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&addr->ss), addr->len) != 0) return fail(errno);
    if (::listen(sock.fd(), 128) != 0) return fail(errno);
    out.sockets.push_back(std::move(sock));
  }
  return out;
}

Result<std::vector<ListenSocket>> tcp_port_pick(const std::optional<std::vector<std::string>>& list,
                                                uint16_t base_port) {
  const auto& addrs = addrs_or_any(list);
  uint16_t last = range_last(base_port);
  std::string last_error;
  for (uint32_t p = base_port; p <= last; ++p) {
    auto r = tcp_listen_all(addrs, static_cast<uint16_t>(p));
    if (r.error == 0) return std::move(r.sockets);
    if (r.error == EADDRNOTAVAIL) {
      return make_error("can't listen on " + r.message + ". Check --bind or `quelt config bind`.");
    }
    last_error = r.message;
  }
  std::string detail = last_error.empty() ? "" : " (" + last_error + ")";
  return make_error("TCP ports " + range_text(base_port, last) + " are all in use" + detail +
                    "; free one or pass --http-port");
}

Counterparts tcp_listen_counterparts(const std::optional<std::vector<std::string>>& list, uint16_t port) {
  Counterparts out;
  const auto& addrs = addrs_or_any(list);
  auto holds = [&](const char* a) { return std::find(addrs.begin(), addrs.end(), a) != addrs.end(); };
  const std::pair<const char*, const char*> pairs[] = {{"127.0.0.1", "::1"}, {"0.0.0.0", "::"}};
  for (const auto& [v4, v6] : pairs) {
    if (!holds(v4) || holds(v6) || holds("::")) continue;
    auto r = tcp_listen_all({v6}, port);
    if (r.error != 0) {
      out.taken.push_back("[" + std::string(v6) + "]" + r.message.substr(r.message.find(':', std::strlen(v6))));
      out.loopback_taken = true;
      continue;
    }
    for (auto& s : r.sockets) out.sockets.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<ListenSocket>> listen_addrs_resolve(const std::optional<std::vector<std::string>>& list,
                                                       uint16_t port) {
  if (port == 0) return std::vector<ListenSocket>{};
  auto r = tcp_listen_all(addrs_or_any(list), port);
  if (r.error == 0) return std::move(r.sockets);
  if (r.error == EADDRNOTAVAIL) {
    return make_error("can't listen on " + r.message + ". Check --bind or `quelt config bind`.");
  }
  if (r.error == EACCES || r.error == EPERM) {
    spdlog::warn(
        "port {} refused ({}). Ports below 1024 need root or CAP_NET_BIND_SERVICE; links include the web port.", port,
        r.message);
  } else {
    spdlog::info("port {} unavailable ({}); links include the web port", port, r.message);
  }
  return std::vector<ListenSocket>{};
}

}  // namespace quelt::web
