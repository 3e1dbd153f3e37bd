// Page 0, "Home": whether this computer can be reached and how to connect a
// phone or tablet to it, what needs the person now, who is connected and
// what to do next. Drawn from a copy of the snapshot and the Store's lists;
// nothing here blocks or reads a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/item_rows.h"
#include "app/machines/computer_rows.h"
#include "app/own_tasks.h"
#include "app/page.h"
#include "app/snapshot.h"
#include "app/store_sources.h"

namespace quelt::app {

class Store;

inline constexpr uint8_t kHomePage = 0;
inline constexpr int kHomeQrSide = 132;
inline constexpr size_t kHomeRecentRows = 4;
inline constexpr size_t kHomeNearbyRows = 3;
inline constexpr size_t kHomeWaitingRows = 3;

// The link for the person's own device, held by the window until "Done";
// never saved.
struct DeviceLinkState {
  std::optional<MadeLink> link;
  bool making = false;
};

// What the page reads beside the snapshot, copied from the Store and the
// window.
struct HomeView {
  bool has_snapshot = false;
  uint8_t tailscale = 0;  // TailnetState::kind
  std::vector<tailscale::TailnetPeer> peers;
  std::vector<nearby::NearbyComputer> nearby;
  AccountList account;
  std::optional<std::string> own_key;
  // The computer's name and system line, worked out once per process.
  std::string machine_line;
  // The account service's host name.
  std::string service_site;
};
HomeView home_view_of(const Store& store);

// What the controls of one draw act on, as they were drawn.
struct HomeDrawn {
  ItemActions items;      // deny-{id}, allow-{id}
  TailnetActions nearby;  // the nearby rows' buttons
  bool launcher_installed = false;
  std::optional<std::string> address;  // copy-url, open-url
  std::optional<std::string> device_link;
  std::string install_command;
};

// The status card's pill, title, subtitle (empty: none) and colour.
struct HomeCard {
  std::string pill;
  std::string title;
  std::string subtitle;
  Role colour = Role::muted_foreground;
};
HomeCard home_card(const HomeView& view, const HostSnapshot& snapshot, const DeviceLinkState& link);

// The connect row's description by the tailnet's other computers and the
// nearby list's length.
std::string home_connect_description(size_t tailnet, size_t nearby);

// "curl -fsSL https://{site}/install.sh | sh".
std::string home_install_command(std::string_view site);

Page home_page(const HomeView& view, const HostSnapshot& snapshot, const DeviceLinkState& link,
               const ComputerRowOps& ops, HomeDrawn& drawn);

}  // namespace quelt::app
