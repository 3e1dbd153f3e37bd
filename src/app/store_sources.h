// The background work behind the Store's loops and tasks, as plain blocking
// functions. The Store takes them through `StoreSources`, so that tests hand
// it recording fakes instead of the network, the host and the browser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/snapshot.h"
#include "base/result.h"
#include "fleet/fleet.h"
#include "nearby/browse.h"
#include "tailscale/status.h"
#include "viewer/computers.h"
#include "viewer/identity.h"

namespace boost::asio {
class io_context;
}

namespace quelt::app {

// 0 not known yet; 1 no Tailscale; 2 installed, status unreadable; 3 not
// running; 4 running (text: this computer's tailnet name); 5 running with a
// certificate domain (text: that domain).
struct TailnetState {
  uint8_t kind = 0;
  std::string text;
  bool operator==(const TailnetState&) const = default;
};

struct TailnetList {
  TailnetState state;
  std::vector<tailscale::TailnetPeer> peers;  // only for kinds 4 and 5
  // Per peer: peers.json holds a MAC under exactly its DNS name.
  std::vector<bool> wake;
};

struct SavedComputers {
  std::vector<viewer::Computer> computers;
  // Per probed computer's id, the address that answered as it, or none.
  std::map<std::string, std::optional<std::string>> addresses;
  bool operator==(const SavedComputers&) const = default;
};

using AccountList = std::optional<std::vector<AccountComputer>>;

struct StoreSources {
  std::function<HostSnapshot()> snapshot;
  std::function<void()> start_browsing;
  std::function<std::vector<nearby::NearbyComputer>()> nearby;
  // Why the nearby list can't be looked for; unset reads as none.
  std::function<std::optional<std::string>()> nearby_refusal;
  std::function<TailnetList()> tailnet;
  std::function<SavedComputers(const std::vector<std::string>& nearby_ids)> saved_computers;
  std::function<bool()> account_present;
  std::function<Result<AccountList>()> account_computers;
  std::function<std::optional<std::string>()> own_key;
  std::function<std::optional<std::string>()> update_refusal;
  std::function<std::optional<std::string>()> update_check;
  std::function<Result<AppLogin>()> login_start;
  std::function<Result<bool>(const AppLogin&)> sign_in_finish;
  std::function<void()> sign_out;
  std::function<Result<void>(const std::string& target)> shell_open;
};

// The real ones; the tailnet runs on `io`.
StoreSources store_sources_default(boost::asio::io_context& io);

// Tailscale's state and peers, run to its end on `io` from this thread;
// the wake flags from `peers_file` (none: peers.json of the configuration
// folder).
TailnetList tailnet_list_load(boost::asio::io_context& io,
                              const std::optional<std::filesystem::path>& peers_file = std::nullopt);
// computers.json, each computer not found nearby located by `find` on a
// pool of at most `pool` threads (joined before returning): a slow network
// never piles up threads behind the 10 s loop.
using ComputerFinder = std::function<std::optional<IpAddress>(const viewer::Computer&)>;
inline constexpr size_t kLocatePool = 8;
SavedComputers locate_saved_computers(
    const std::vector<std::string>& nearby_ids,
    const ComputerFinder& find = [](const viewer::Computer& c) { return viewer::find_machine_address(c); },
    size_t pool = kLocatePool);
// Opens a link or file with the desktop's handler (xdg-open).
Result<void> shell_open(const std::string& target);

}  // namespace quelt::app
