#include "nearby/gate.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "settings/store.h"

namespace quelt::nearby {

namespace {

constexpr auto kNetworksFresh = std::chrono::seconds(5);

struct NetworkCache {
  std::mutex mu;
  std::optional<std::chrono::steady_clock::time_point> read_at;
  std::vector<LocalNetwork> networks;
};
NetworkCache& network_cache() {
  static NetworkCache c;
  return c;
}

struct Refusal {
  IpAddress address;
  std::chrono::steady_clock::time_point at;
};
struct Refusals {
  std::mutex mu;
  std::deque<Refusal> list;
};
Refusals& refusals() {
  static Refusals r;
  return r;
}

std::atomic<bool> g_asking{false};

bool in_prefix(const IpAddress& a, const std::array<uint8_t, 16>& net, unsigned prefix) {
  for (unsigned i = 0; i < prefix / 8; ++i) {
    if (a.bytes[i] != net[i]) return false;
  }
  if (unsigned rest = prefix % 8; rest != 0) {
    auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
    if ((a.bytes[prefix / 8] & mask) != (net[prefix / 8] & mask)) return false;
  }
  return true;
}

bool in(const IpAddress& a, bool v6, std::initializer_list<uint8_t> net, unsigned prefix) {
  if (a.v6 != v6) return false;
  std::array<uint8_t, 16> bytes{};
  std::copy(net.begin(), net.end(), bytes.begin());
  return in_prefix(a, bytes, prefix);
}

bool link_local(const IpAddress& a) { return in(a, false, {169, 254}, 16) || in(a, true, {0xfe, 0x80}, 10); }

bool tailnet(const IpAddress& a) { return ip_is_shared(a) || in(a, true, {0xfd, 0x7a, 0x11, 0x5c, 0xa1, 0xe0}, 48); }

// Private as the local-network test counts it: link-local included.
bool private_address(const IpAddress& a) { return ip_is_private(a) && !tailnet(a); }

// Another private network a device may ask from: link-local never (it is
// only ever this network), tailnet devices have their own way in.
bool other_private(const IpAddress& a) { return ip_is_private(a) && !link_local(a) && !tailnet(a); }

unsigned prefix_of(const uint8_t* mask, size_t n) {
  unsigned bits = 0;
  for (size_t i = 0; i < n; ++i) bits += static_cast<unsigned>(std::popcount(mask[i]));
  return bits;
}

// PPP and tunnel links by their hardware type, for those that don't say
// IFF_POINTOPOINT.
bool tunnel_type(const char* name) {
  std::ifstream in(std::string("/sys/class/net/") + name + "/type");
  int type = -1;
  in >> type;
  // ARPHRD_PPP, ARPHRD_TUNNEL, ARPHRD_TUNNEL6, ARPHRD_SIT, ARPHRD_IPGRE,
  // ARPHRD_IP6GRE, ARPHRD_NONE (tun devices).
  static constexpr int kTypes[] = {512, 768, 769, 776, 778, 823, 65534};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

}  // namespace

bool ip_is_tailnet(const IpAddress& address) { return tailnet(ip_unmapped(address)); }

std::vector<LocalNetwork> local_networks_read() {
  std::vector<LocalNetwork> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) || (i->ifa_flags & IFF_POINTOPOINT) || tunnel_type(i->ifa_name)) continue;
    LocalNetwork n;
    if (i->ifa_addr->sa_family == AF_INET) {
      auto* a = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
      auto* m = reinterpret_cast<const uint8_t*>(&reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
      std::copy(a, a + 4, n.address.bytes.begin());
      n.prefix = static_cast<uint8_t>(prefix_of(m, 4));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      n.address.v6 = true;
      auto* a = reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr.s6_addr;
      auto* m = reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr.s6_addr;
      std::copy(a, a + 16, n.address.bytes.begin());
      n.prefix = static_cast<uint8_t>(prefix_of(m, 16));
    } else {
      continue;
    }
    if (ip_is_loopback(n.address)) continue;
    n.interface = ::if_nametoindex(i->ifa_name);
    out.push_back(n);
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<LocalNetwork> local_networks() {
  auto& c = network_cache();
  std::lock_guard lock(c.mu);
  auto now = std::chrono::steady_clock::now();
  if (c.read_at && now - *c.read_at < kNetworksFresh) return c.networks;
  c.networks = local_networks_read();
  c.read_at = now;
  return c.networks;
}

bool addr_on_local_network(const IpAddress& address, const std::vector<LocalNetwork>& networks) {
  if (!private_address(address)) return false;
  return std::any_of(networks.begin(), networks.end(), [&](const LocalNetwork& n) {
    return n.prefix >= 1 && n.address.v6 == address.v6 && n.prefix <= (address.v6 ? 128 : 32) &&
           in_prefix(address, n.address.bytes, n.prefix);
  });
}

Result<bool> nearby_request_check_with(std::string_view text, bool nearby_off,
                                       const std::vector<LocalNetwork>& networks,
                                       std::chrono::steady_clock::time_point now) {
  if (nearby_off) return make_error(std::string(kNearbyOff));
  auto given = ip_parse(text);
  if (!given) return make_error(std::string(kNotNearby));
  const IpAddress a = ip_unmapped(*given);
  bool other;
  if (addr_on_local_network(a, networks)) {
    other = false;
  } else if (other_private(a)) {
    other = true;
  } else {
    return make_error(std::string(kNotNearby));
  }
  {
    auto& r = refusals();
    std::lock_guard lock(r.mu);
    std::erase_if(r.list, [&](const Refusal& x) { return now - x.at >= kRefusalMemory; });
    // The address as given: the connection reports one form for one device.
    for (const auto& x : r.list) {
      if (x.address.v6 == given->v6 && x.address.bytes == given->bytes) return make_error(std::string(kToldNo));
    }
  }
  if (g_asking.exchange(true)) return make_error(std::string(kAnotherAsking));
  return other;
}

Result<bool> nearby_request_check(std::string_view address) {
  const Settings settings = settings_load();
  if (settings.nearby_off) return make_error(std::string(kNearbyOff));
  return nearby_request_check_with(address, false, local_networks(), std::chrono::steady_clock::now());
}

void nearby_asking_clear() { g_asking = false; }

void nearby_note_refusal(std::string_view address, std::chrono::steady_clock::time_point now) {
  auto ip = ip_parse(address);
  if (!ip) return;
  auto& r = refusals();
  std::lock_guard lock(r.mu);
  if (r.list.size() >= kRefusalLimit) r.list.pop_front();
  r.list.push_back({*ip, now});
}

void nearby_gate_reset_for_tests() {
  {
    auto& r = refusals();
    std::lock_guard lock(r.mu);
    r.list.clear();
  }
  g_asking = false;
}

}  // namespace quelt::nearby
