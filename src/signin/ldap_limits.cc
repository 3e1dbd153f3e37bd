#include "signin/ldap_limits.h"

#include <algorithm>

#include "access/links.h"
#include "base/ip.h"
#include "base/text.h"

namespace quelt::signin {

namespace {

std::string network_key(std::string_view peer) { return "net " + ip_network_key(ldap_peer_text(peer)); }

std::string user_key(std::string_view user) { return "user " + text::ascii_lower(text::trim(user)).substr(0, 256); }

}  // namespace

std::string ldap_peer_text(std::string_view peer) {
  auto ip = ip_parse(peer);
  if (!ip || !ip->v6) return std::string(peer);
  const auto& b = ip->bytes;
  const bool mapped =
      std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
  if (!mapped) return std::string(peer);
  return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + "." +
         std::to_string(b[15]);
}

void LdapFailures::expire(Clock::time_point now) {
  // A first failure in the future is not expired.
  std::erase_if(entries_, [&](const auto& kv) { return now > kv.second.first && now - kv.second.first >= kWindow; });
}

bool LdapFailures::blocked(std::string_view peer, std::string_view user, Clock::time_point now) {
  std::lock_guard lock(mu_);
  expire(now);
  for (const std::string& key : {network_key(peer), user_key(user)}) {
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.count >= kLimit) return true;
  }
  return false;
}

void LdapFailures::note(std::string_view peer, std::string_view user, Clock::time_point now) {
  std::lock_guard lock(mu_);
  expire(now);
  for (std::string key : {network_key(peer), user_key(user)}) {
    if (!entries_.contains(key) && entries_.size() >= kMaxEntries) {
      // Full: the oldest count makes room, as it is the first to lapse.
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
      entries_.erase(oldest);
    }
    auto [it, inserted] = entries_.try_emplace(std::move(key));
    if (inserted) it->second.first = now;
    ++it->second.count;
  }
}

size_t LdapFailures::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void LdapFailures::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace quelt::signin
