#include "session/fleet_open_grants.h"

#include <openssl/sha.h>

#include <mutex>
#include <set>

#include "base/base64.h"
#include "settings/settings.h"

namespace quelt::session {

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

}  // namespace quelt::session
