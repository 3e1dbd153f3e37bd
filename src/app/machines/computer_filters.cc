#include "app/machines/computer_filters.h"

#include <algorithm>

#include "state/once_values.h"

namespace quelt::app {

namespace {

bool contains(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace

bool url_is_tailnet_peer(std::string_view url, std::string_view dns) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  url.remove_prefix(kScheme.size());
  if (!url.starts_with(dns)) return false;
  url.remove_prefix(dns.size());
  return url.empty() || url.front() == ':';
}

std::vector<nearby::NearbyComputer> filter_nearby_not_tailnet(const std::vector<nearby::NearbyComputer>& nearby,
                                                              const std::vector<tailscale::TailnetPeer>& peers) {
  std::vector<nearby::NearbyComputer> out;
  for (const auto& computer : nearby) {
    bool peer = std::any_of(peers.begin(), peers.end(),
                            [&](const tailscale::TailnetPeer& p) { return url_is_tailnet_peer(computer.url, p.dns); });
    if (!peer) out.push_back(computer);
  }
  return out;
}

std::vector<SavedEntry> filter_saved_computers(const SavedComputers& saved, const std::vector<std::string>& nearby_ids,
                                               const std::vector<tailscale::TailnetPeer>& peers) {
  std::vector<SavedEntry> out;
  for (const auto& computer : saved.computers) {
    if (contains(nearby_ids, computer.id)) continue;
    bool online_peer = std::any_of(peers.begin(), peers.end(), [&](const tailscale::TailnetPeer& p) {
      return p.online && url_is_tailnet_peer(computer.url, p.dns);
    });
    if (online_peer) continue;
    SavedEntry entry{computer, std::nullopt, false};
    if (auto found = saved.addresses.find(computer.id); found != saved.addresses.end()) {
      entry.answered = found->second;
      entry.probed = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string account_nearby_id(std::string_view key) { return nearby_id_for_key(key); }

std::vector<AccountComputer> filter_account_computers(const AccountList& account,
                                                      const std::optional<std::string>& own_key,
                                                      const std::vector<std::string>& seen_ids) {
  std::vector<AccountComputer> out;
  if (!account) return out;
  for (const auto& computer : *account) {
    if (own_key && *own_key == computer.key) continue;
    if (contains(seen_ids, account_nearby_id(computer.key))) continue;
    out.push_back(computer);
  }
  return out;
}

std::vector<std::string> collect_seen_ids(const std::vector<nearby::NearbyComputer>& nearby,
                                          const SavedComputers& saved) {
  std::vector<std::string> ids;
  ids.reserve(nearby.size() + saved.addresses.size());
  for (const auto& computer : nearby) ids.push_back(computer.id);
  for (const auto& [id, address] : saved.addresses) ids.push_back(id);
  return ids;
}

}  // namespace quelt::app
