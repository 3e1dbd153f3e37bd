#include "rtc/ice_servers.h"
#include "base/blocking_pool.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/ip.h"
#include "base/number.h"
#include "base/thread_name.h"
#include "rtc/rtc_thread.h"

namespace quelt::rtc {

std::optional<IceServerUrl> ice_url_parse(std::string_view url) {
  IceServerUrl u;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "stun") {
    u.scheme = IceServerUrl::Scheme::kStun;
  } else if (scheme == "stuns") {
    u.scheme = IceServerUrl::Scheme::kStuns;
    u.port = 5349;
  } else if (scheme == "turn") {
    u.scheme = IceServerUrl::Scheme::kTurn;
  } else if (scheme == "turns") {
    u.scheme = IceServerUrl::Scheme::kTurns;
    u.port = 5349;
    u.transport = IceServerUrl::Transport::kTcp;
  } else {
    return std::nullopt;
  }
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  const bool turn = u.scheme == IceServerUrl::Scheme::kTurn || u.scheme == IceServerUrl::Scheme::kTurns;
  if (!query.empty()) {
    if (!turn) return std::nullopt;
    if (query == "transport=udp") {
      if (u.scheme == IceServerUrl::Scheme::kTurns) return std::nullopt;
      u.transport = IceServerUrl::Transport::kUdp;
    } else if (query == "transport=tcp") {
      u.transport = IceServerUrl::Transport::kTcp;
    } else {
      return std::nullopt;
    }
  }
  std::string_view host = rest, port;
  const bool bracketed = rest.starts_with('[');
  if (bracketed) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    const auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    if (!ip6_parse(host)) return std::nullopt;
  } else if (auto c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  for (char ch : host) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '-' || ch == '_' || (bracketed && ch == ':');
    if (!ok) return std::nullopt;
  }
  if (!port.empty() || rest.ends_with(':')) {
    auto p = parse_decimal<uint16_t>(port, false);
    if (!p || *p == 0) return std::nullopt;
    u.port = *p;
  }
  u.host = std::string(host);
  return u;
}

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kKeepResolved = std::chrono::minutes(5);
constexpr auto kKeepFailed = std::chrono::seconds(30);
constexpr size_t kMaxResolving = 16;

struct Entry {
  ResolvedName name;
  SteadyClock::time_point at;
  std::vector<std::function<void()>> waiting;
};

struct Cache {
  std::mutex mu;
  std::map<std::string, Entry> names;
  size_t resolving = 0;
};

Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

void finish(const std::string& host, ResolvedName answer) {
  std::vector<std::function<void()>> waiting;
  {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    --c.resolving;
    Entry& e = c.names[host];
    e.name = std::move(answer);
    e.at = SteadyClock::now();
    waiting.swap(e.waiting);
  }
  for (auto& w : waiting) rtc_post(std::move(w));
}

void resolve_in_background(std::string host) {
  // On the blocking pool: a resolver that hangs holds a pool thread, never
  // one of its own per name.
  boost::asio::post(blocking_executor(), [host = std::move(host)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    ResolvedName answer{Resolution::kFailed, {}};
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
      // IPv4 first: most TURN and STUN servers and all our interfaces have it.
      for (int family : {AF_INET, AF_INET6}) {
        for (auto* a = res; a && answer.state != Resolution::kResolved; a = a->ai_next) {
          if (a->ai_family != family) continue;
          char text[NI_MAXHOST];
          if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
            answer = {Resolution::kResolved, text};
          }
        }
      }
      freeaddrinfo(res);
    }
    finish(host, std::move(answer));
  });
}

}  // namespace

ResolvedName ice_resolve(const std::string& host, std::function<void()> done) {
  if (auto ip = ip_parse(host)) {
    if (done) rtc_post(std::move(done));
    return {Resolution::kResolved, ip_text(*ip)};
  }
  auto& c = cache();
  std::unique_lock lock(c.mu);
  auto it = c.names.find(host);
  const auto now = SteadyClock::now();
  if (it != c.names.end()) {
    Entry& e = it->second;
    const bool fresh = e.name.state == Resolution::kPending ||
                       now - e.at < (e.name.state == Resolution::kResolved ? kKeepResolved : kKeepFailed);
    if (fresh) {
      if (e.name.state == Resolution::kPending) {
        if (done) e.waiting.push_back(std::move(done));
      } else if (done) {
        rtc_post(std::move(done));
      }
      return e.name;
    }
  }
  if (c.resolving >= kMaxResolving) {
    if (done) rtc_post(std::move(done));
    return {Resolution::kFailed, {}};
  }
  ++c.resolving;
  Entry& e = c.names[host];
  e.name = {};
  e.at = now;
  if (done) e.waiting.push_back(std::move(done));
  lock.unlock();
  resolve_in_background(host);
  return {};
}

}  // namespace quelt::rtc
