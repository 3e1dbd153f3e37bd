#include "session/admission_standins.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <set>

#include "base/base64.h"
#include "base/ip.h"
#include "base/log.h"
#include "base/text.h"
#include "settings/settings.h"
#include "testmode/test_mode.h"

namespace quelt::session::standin {

using json = nlohmann::ordered_json;

// ---- Nearby requests -------------------------------------------------------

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

// ---- The owner's account passkey -------------------------------------------

namespace {
std::mutex g_fleet_mu;
bool g_openers_pinned = false;
std::set<std::string> g_open_grants;  // digests, never the grants
}  // namespace

bool fleet_account_may_open(const Settings& settings, const ManagedPolicies& policies) {
  if (settings.account_open_off) return false;
  if (auto it = policies.find("links"); it != policies.end() && it->second != "on") return false;
  std::lock_guard lock(g_fleet_mu);
  return g_openers_pinned;
}

std::string fleet_open_grant_digest(std::string_view grant) {
  std::string message = "quelt-open-grant-v1\n";
  message.append(grant);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
  return base64::encode_url(digest);
}

bool fleet_open_grant_take(std::string_view grant) {
  const std::string digest = fleet_open_grant_digest(grant);
  std::lock_guard lock(g_fleet_mu);
  return g_open_grants.erase(digest) != 0;
}

void fleet_openers_pinned(bool pinned) {
  std::lock_guard lock(g_fleet_mu);
  g_openers_pinned = pinned;
}

void fleet_open_grant_deliver(std::string_view grant) {
  const std::string digest = fleet_open_grant_digest(grant);
  std::lock_guard lock(g_fleet_mu);
  g_open_grants.insert(digest);
}

// ---- Access rules ----------------------------------------------------------

std::optional<Scope> acl_check_account(std::string_view login, const Settings& settings) {
  if (login.empty() || !settings.tailnet_members) return std::nullopt;
  Scope scope;
  scope.files = true;
  scope.clipboard = true;
  return scope;
}

// ---- The rendezvous bridge ------------------------------------------------

void remote_peer_signal(uint64_t bridge_id) { spdlog::debug("bridge {}: viewer admitted", bridge_id); }

void remote_peer_set_video(uint64_t bridge_id, bool video) {
  spdlog::debug("bridge {}: video {}", bridge_id, video ? "on" : "off");
}

// ---- Web push and quick support --------------------------------------------

void push_deliver(const PushNotice& notice) {
  spdlog::debug("push: {} ({})", log_escape(notice.title), notice.tag);
  if (!test_mode_enabled()) return;
  json value;
  value["title"] = notice.title;
  value["body"] = notice.body;
  value["tag"] = notice.tag;
  value["subject"] = notice.subject;
  value["id"] = notice.id;
  testmode_record("push", std::move(value));
}

bool support_is_session() { return std::getenv("QUELT_SUPPORT") != nullptr; }

}  // namespace quelt::session::standin
