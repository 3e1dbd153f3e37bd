// Each computer listed once on the computers page: the Store's nearby,
// saved and account lists, each without what another list already shows.
// Every comparison is byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store_sources.h"
#include "fleet/fleet.h"
#include "nearby/browse.h"
#include "tailscale/status.h"
#include "viewer/computers.h"

namespace quelt::app {

// Whether `url` is "https://{dns}" or begins with "https://{dns}:".
bool url_is_tailnet_peer(std::string_view url, std::string_view dns);

// The nearby computers that aren't a tailnet peer, online or not.
std::vector<nearby::NearbyComputer> filter_nearby_not_tailnet(const std::vector<nearby::NearbyComputer>& nearby,
                                                              const std::vector<tailscale::TailnetPeer>& peers);

struct SavedEntry {
  viewer::Computer computer;
  // The address that answered as it at the last probe; none without an
  // answer or without a probe.
  std::optional<std::string> answered;
  bool probed = false;
};
// The saved computers whose `id` isn't in `nearby_ids` and whose `url` is no
// online peer's; each with its probe result by `id`.
std::vector<SavedEntry> filter_saved_computers(const SavedComputers& saved, const std::vector<std::string>& nearby_ids,
                                               const std::vector<tailscale::TailnetPeer>& peers);

// The id this computer's nearby announcement carries for a key text.
std::string account_nearby_id(std::string_view key);

// The account's computers without this one (only when `own_key` is known)
// and without those whose nearby id is in `seen_ids`; nothing when not
// signed in.
std::vector<AccountComputer> filter_account_computers(const AccountList& account,
                                                      const std::optional<std::string>& own_key,
                                                      const std::vector<std::string>& seen_ids);

// The nearby computers' ids, then the probe results' ids.
std::vector<std::string> collect_seen_ids(const std::vector<nearby::NearbyComputer>& nearby,
                                          const SavedComputers& saved);

}  // namespace quelt::app
