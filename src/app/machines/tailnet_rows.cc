#include "app/machines/tailnet_rows.h"

#include <utility>

#include "app/host_actions_computer.h"
#include "app/host_actions_launch.h"
#include "app/host_actions_settings.h"
#include "app/machines/computer_rows.h"
#include "app/store.h"

namespace quelt::app {

namespace {

Control row_button(std::string id, std::string label, Style style, std::string icon) {
  Control c = button(std::move(id), std::move(label), style);
  c.icon = std::move(icon);
  return c;
}

}  // namespace

TailnetRowOps tailnet_row_ops_default(OpenTarget open_screen) {
  TailnetRowOps ops;
  ops.open_screen = std::move(open_screen);
  ops.shell_open = [](std::string_view address) { shell_open(address); };
  ops.resolve_url = [](std::string_view dns) { return computer_url_resolve(dns); };
  ops.wake = [](std::string_view dns) { return wake_computer(dns); };
  return ops;
}

void TailnetActions::add(std::string id, std::function<void()> act) { acts_[std::move(id)] = std::move(act); }

std::set<std::string, std::less<>> TailnetActions::ids() const {
  std::set<std::string, std::less<>> out;
  for (const auto& entry : acts_) out.insert(entry.first);
  return out;
}

bool TailnetActions::click(std::string_view id) const {
  auto found = acts_.find(id);
  if (found == acts_.end()) return false;
  found->second();
  return true;
}

std::vector<tailscale::WakeablePeer> tailnet_rows_of(const Store& store) {
  std::vector<tailscale::WakeablePeer> out;
  const auto& peers = store.tailnet_peers();
  const auto& wake = store.tailnet_wake();
  out.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) out.push_back({peers[i], i < wake.size() && wake[i]});
  return out;
}

std::vector<Row> render_tailnet_rows(const std::vector<tailscale::WakeablePeer>& peers,
                                     const std::optional<std::string>& own_address,
                                     const std::shared_ptr<AppContext>& app, WindowId window, const TailnetRowOps& ops,
                                     TailnetActions& actions) {
  std::vector<Row> rows;
  rows.reserve(peers.size());
  for (const auto& [peer, wake] : peers) {
    std::vector<Control> buttons;
    if (peer.online && !peer.self) {
      std::string id = "connect-" + peer.dns;
      buttons.push_back(row_button(id, "Connect", Style::primary, "monitor"));
      viewer::Target target;
      target.name = peer.name;
      target.address = peer.dns;
      actions.add(std::move(id), [open = ops.open_screen, target] { open(target); });
    }
    if (peer.online) {
      std::string id = "open-" + peer.dns;
      buttons.push_back(row_button(id, "Browser", Style::ghost, "external-link"));
      if (peer.self && own_address) {
        actions.add(std::move(id), [open = ops.shell_open, address = *own_address] { open(address); });
      } else {
        actions.add(std::move(id), [app, window, resolve = ops.resolve_url, open = ops.shell_open, dns = peer.dns] {
          spawn_background_job(app, window, [resolve, open, dns]() -> JobResult {
            open(resolve(dns));
            return std::string();
          });
        });
      }
    }
    if (!peer.online && wake) {
      std::string id = "wake-" + peer.dns;
      buttons.push_back(button(id, "Wake", Style::ghost));
      actions.add(std::move(id), [app, window, wake_op = ops.wake, dns = peer.dns] {
        spawn_background_job(app, window, [wake_op, dns] { return wake_op(dns); });
      });
    }
    std::string description = peer.dns + " · " + (peer.online ? "online" : "offline");
    if (peer.self) description += " · this computer";
    std::vector<Control> controls;
    if (!buttons.empty()) controls.push_back(group(std::move(buttons)));
    rows.push_back(icon_row(computer_os_icon(peer.os), peer.online ? Role::success : Role::muted_foreground, peer.name,
                            std::move(description), std::move(controls)));
  }
  return rows;
}

}  // namespace quelt::app
