#include "app/machines/computer_rows.h"

#include <utility>

#include "app/host_actions_launch.h"
#include "app/loops.h"
#include "app/store.h"
#include "viewer/computers.h"
#include "viewer/prefs.h"
#include "viewer/target.h"

namespace quelt::app {

namespace {

Control row_button(std::string id, std::string label, Style style, std::string icon) {
  Control c = button(std::move(id), std::move(label), style);
  c.icon = std::move(icon);
  return c;
}

Row computer_row(std::string icon, Role tint, std::string title, std::string description,
                 std::vector<Control> buttons) {
  std::vector<Control> controls;
  if (!buttons.empty()) controls.push_back(group(std::move(buttons)));
  return icon_row(std::move(icon), tint, std::move(title), std::move(description), std::move(controls));
}

// A computer's own address read as a target, named as the list names it;
// an address that doesn't read as one is tried as it is.
viewer::Target target_of(const std::string& name, const std::string& url, std::optional<std::string> ip) {
  viewer::Target target;
  if (auto parsed = viewer::parse_target(url))
    target = std::move(*parsed);
  else
    target.address = url;
  target.name = name;
  if (ip) target.known_ip = std::move(ip);
  return target;
}

}  // namespace

ComputerRowOps computer_row_ops_default(OpenTarget open_screen, std::weak_ptr<Store> store) {
  ComputerRowOps ops;
  ops.open_screen = std::move(open_screen);
  ops.shell_open = [](std::string_view address) { shell_open(address); };
  ops.has_pass = [](const std::string& url) { return viewer::load_machine_credential(url).has_value(); };
  ops.forget = [store = std::move(store)](const std::string& id) {
    viewer::forget_saved_computer(id);
    if (auto live = store.lock()) store_saved_computers_refresh(*live);
  };
  return ops;
}

// The operating system is a fact of the other computer, as it reports it.
std::string computer_os_icon(std::string_view os) {
  if (os == "macos") return "laptop";
  if (os == "linux") return "server";
  return "monitor";
}

std::vector<Row> render_nearby_computers(const std::vector<nearby::NearbyComputer>& nearby, const ComputerRowOps& ops,
                                         TailnetActions& actions) {
  std::vector<Row> rows;
  for (const auto& computer : nearby) {
    const std::string ip = ip_text(computer.addr);
    std::string id = "connect-nearby-" + computer.id;
    actions.add(id, [open = ops.open_screen, target = target_of(computer.name, computer.url, ip)] { open(target); });
    std::vector<Control> buttons{row_button(std::move(id), "Connect", Style::primary, "monitor")};
    const bool pass = ops.has_pass && ops.has_pass(computer.url);
    rows.push_back(computer_row(
        computer_os_icon(computer.os), Role::primary, computer.name,
        ip + " · " + (pass ? "lets this computer in" : "someone there allows it the first time"), std::move(buttons)));
  }
  return rows;
}

std::vector<Row> render_account_computers(const std::vector<AccountComputer>& account, std::string_view base,
                                          const ComputerRowOps& ops, TailnetActions& actions) {
  std::vector<Row> rows;
  for (const auto& computer : account) {
    std::vector<Control> buttons;
    if (computer.online) {
      const std::string address = std::string(base) + "/app/#r=" + computer.key;
      if (auto target = viewer::parse_target(address)) {
        target->name = computer.name;
        std::string id = "connect-account-" + computer.id;
        actions.add(id, [open = ops.open_screen, t = *target] { open(t); });
        buttons.push_back(row_button(std::move(id), "Connect", Style::primary, "monitor"));
      }
      std::string id = "open-account-" + computer.id;
      actions.add(id, [open = ops.shell_open, address] { open(address); });
      buttons.push_back(row_button(std::move(id), "Browser", Style::ghost, "external-link"));
    }
    Row row = computer_row("monitor", computer.online ? Role::success : Role::muted_foreground, computer.name,
                           computer.online ? "online · from anywhere" : "offline", std::move(buttons));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Row> render_saved_computers(const std::vector<SavedEntry>& saved, const std::shared_ptr<AppContext>& app,
                                        WindowId window, const ComputerRowOps& ops, TailnetActions& actions) {
  std::vector<Row> rows;
  for (const auto& [computer, answered, probed] : saved) {
    std::vector<Control> buttons;
    std::string description;
    if (answered) {
      description = *answered + " · answers from here";
      std::string id = "connect-saved-" + computer.id;
      actions.add(
          id, [open = ops.open_screen, target = target_of(computer.name, computer.url, *answered)] { open(target); });
      buttons.push_back(row_button(std::move(id), "Connect", Style::primary, "monitor"));
    } else if (!computer.addrs.empty()) {
      description = "Not answering at " + computer.addrs.front() +
                    ". On a VPN into its network it's one click; otherwise open it from your account or a link.";
    } else {
      description = "Not answering from here.";
    }
    std::string id = "forget-" + computer.id;
    actions.add(id, [app, window, forget = ops.forget, target = computer.id] {
      spawn_background_job(app, window, [forget, target]() -> JobResult {
        forget(target);
        return std::string();
      });
    });
    buttons.push_back(button(std::move(id), "Forget", Style::ghost));
    rows.push_back(computer_row(computer_os_icon(computer.os), answered ? Role::success : Role::muted_foreground,
                                computer.name, std::move(description), std::move(buttons)));
  }
  return rows;
}

}  // namespace quelt::app
