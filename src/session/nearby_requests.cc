#include "session/nearby_requests.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "base/ip.h"
#include "settings/settings.h"

namespace quelt::session {

namespace {

std::mutex g_nearby_mu;
bool g_nearby_asking = false;
std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> g_nearby_refused;
constexpr std::chrono::seconds kRefusalMemory{60};

bool masked_equal(const uint8_t* a, const uint8_t* b, const uint8_t* mask, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
  }
  return true;
}

// On a subnet of one of this computer's interfaces (loopback included).
bool on_this_network(const IpAddress& ip) {
  if (!ip.v6 && ip.bytes[0] == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    if (!ip.v6 && i->ifa_addr->sa_family == AF_INET) {
      auto* a = &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
      auto* m = &reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
      found =
          masked_equal(ip.bytes.data(), reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(m), 4);
    } else if (ip.v6 && i->ifa_addr->sa_family == AF_INET6) {
      auto* a = &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
      auto* m = &reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr;
      found = masked_equal(ip.bytes.data(), a->s6_addr, m->s6_addr, 16);
    }
  }
  freeifaddrs(list);
  return found;
}

}  // namespace

Result<bool> nearby_request_check(std::string_view addr, const Settings& settings) {
  if (settings.nearby_off) return make_error("nearby is off");
  auto ip = ip_parse(addr);
  if (!ip) return make_error("not on this network or another private one");
  const bool here = on_this_network(*ip);
  // A tailnet's shared address space counts as private here.
  if (!here && !ip_is_private(*ip) && !ip_is_shared(*ip))
    return make_error("not on this network or another private one");
  std::lock_guard lock(g_nearby_mu);
  auto now = std::chrono::steady_clock::now();
  std::erase_if(g_nearby_refused, [&](const auto& kv) { return now - kv.second >= kRefusalMemory; });
  if (g_nearby_refused.count(ip_text(*ip)) != 0) return make_error("told no a moment ago");
  if (g_nearby_asking) return make_error("another device is asking");
  g_nearby_asking = true;
  return !here;
}

void nearby_release() {
  std::lock_guard lock(g_nearby_mu);
  g_nearby_asking = false;
}

void nearby_note_refusal(std::string_view addr) {
  auto ip = ip_parse(addr);
  std::lock_guard lock(g_nearby_mu);
  g_nearby_refused[ip ? ip_text(*ip) : std::string(addr)] = std::chrono::steady_clock::now();
}

}  // namespace quelt::session
