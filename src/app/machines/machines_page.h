// Page 3, "Machines": the other computers this one can open, each listed
// once (this network, opened before, the account, the tailnet), and a link
// or address typed in. Drawn from the Store's lists alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/machines/computer_rows.h"
#include "app/page.h"
#include "app/store_sources.h"

namespace quelt::app {

class Store;

inline constexpr uint8_t kMachinesPage = 3;

// What the page reads, copied from the Store and the root view.
struct MachinesView {
  std::vector<nearby::NearbyComputer> nearby;
  std::optional<std::string> nearby_refusal;
  std::vector<tailscale::TailnetPeer> peers;
  TailnetState tailnet;
  SavedComputers saved;
  AccountList account;
  std::optional<std::string> own_key;
  bool signing_in = false;
  // The account service's host name and its address without trailing "/".
  std::string service_site;
  std::string service_base;
  std::string link_text;
  std::string link_placeholder;
  // What the page's own buttons do, kept in the page's actions as they are
  // drawn; unset, the button is drawn and nothing answers it.
  std::function<void()> sign_in, sign_out, refresh;
};
MachinesView machines_view_of(const Store& store);

// The empty tailnet section's note by Tailscale's state.
std::string_view tailnet_note(uint8_t state);

// The page; `tailnet_rows` drawn by the root view, the other rows' buttons
// kept in `actions`.
Page machines_page(const MachinesView& view, std::vector<Row> tailnet_rows, const std::shared_ptr<AppContext>& app,
                   WindowId window, const ComputerRowOps& ops, TailnetActions& actions);

}  // namespace quelt::app
