// The rows of the computers page's own lists: computers found on this
// network, on the account, and opened before. What each button does is
// made while the row is drawn, from the computer as it was then.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jobs.h"
#include "app/machines/computer_filters.h"
#include "app/machines/open_link.h"
#include "app/machines/tailnet_rows.h"
#include "app/page.h"

namespace quelt::app {

struct ComputerRowOps {
  OpenTarget open_screen;
  // xdg-open with the address as its one argument.
  std::function<void(std::string_view address)> shell_open;
  // Whether this app holds an unexpired pass for the URL.
  std::function<bool(const std::string& url)> has_pass;
  // `forget_saved_computer` then the Store's saved list refreshed; blocking.
  std::function<void(const std::string& id)> forget;
};
ComputerRowOps computer_row_ops_default(OpenTarget open_screen, std::weak_ptr<Store> store);

// "linux", exactly as Tailscale and the nearby announcement write it, a
// server; anything else (also "Linux") a monitor.
std::string computer_os_icon(std::string_view os);

// "{ip} · lets this computer in" with a pass, else "· someone there allows it
// the first time"; `connect-nearby-{id}`.
std::vector<Row> render_nearby_computers(const std::vector<nearby::NearbyComputer>& nearby, const ComputerRowOps& ops,
                                         TailnetActions& actions);

// `base`: the service's address without trailing "/"; each computer's web
// address is `{base}/app/#r={key}`.
std::vector<Row> render_account_computers(const std::vector<AccountComputer>& account, std::string_view base,
                                          const ComputerRowOps& ops, TailnetActions& actions);

// `connect-saved-{id}` only when the last probe found it; `forget-{id}`
// always, run as a job.
std::vector<Row> render_saved_computers(const std::vector<SavedEntry>& saved, const std::shared_ptr<AppContext>& app,
                                        WindowId window, const ComputerRowOps& ops, TailnetActions& actions);

}  // namespace quelt::app
