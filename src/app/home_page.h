// Page 0, "Home": whether this computer can be reached and how to connect a
// phone or tablet to it, what needs the person now, who is connected and
// what to do next. Drawn from a copy of the snapshot and the Store's lists;
// nothing here blocks or reads a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/click_table.h"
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

// What a control of the page's own does, as it was drawn.
struct CopyTextClick {
  std::string text;
  std::string notice;  // said once it is copied
  bool operator==(const CopyTextClick&) const = default;
};
// An address opened by the desktop (a browser, Tailscale's pages).
struct OpenOutsideClick {
  std::string address;
  bool operator==(const OpenOutsideClick&) const = default;
};
// "Connect a device": a link for the person's own phone or tablet.
struct DeviceLinkClick {
  bool operator==(const DeviceLinkClick&) const = default;
};
// The device link's card closed.
struct DeviceLinkDoneClick {
  bool operator==(const DeviceLinkDoneClick&) const = default;
};
// "Turn on Quelt": the installed service restarted, or a host started.
struct TurnOnClick {
  bool launcher_installed = false;
  bool operator==(const TurnOnClick&) const = default;
};
// `tailscale up`, which waits for the sign-in.
struct TailscaleOpenClick {
  bool operator==(const TailscaleOpenClick&) const = default;
};
// The privacy screen's switch, its new state with the click.
struct PrivacySwitchClick {
  bool operator==(const PrivacySwitchClick&) const = default;
};
using HomeClick = std::variant<AppJob, CopyTextClick, OpenOutsideClick, DeviceLinkClick, DeviceLinkDoneClick,
                               TurnOnClick, TailscaleOpenClick, PageClick, PrivacySwitchClick>;

inline constexpr const char* kAddressCopied = "Address copied.";
inline constexpr const char* kDeviceLinkCopied = "Link copied.";
inline constexpr const char* kInstallCopied = "Copied. Paste it into the other computer's terminal.";

// What the controls of one draw act on, as they were drawn.
struct HomeDrawn {
  ClickTable<HomeClick> clicks;  // the page's own buttons and switch
  ItemActions items;             // deny-{id}, allow-{id}
  TailnetActions nearby;         // the nearby rows' buttons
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
