#include "cli/device_commands.h"

#include <chrono>
#include <thread>

#include "base/store_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "push/store.h"
#include "startup/notifications.h"

namespace quelt::cli {

std::vector<nearby::NearbyComputer> nearby_find() {
  nearby::nearby_start_browsing();
  // Answers arrive while we wait; there is no end to wait for.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  auto found = nearby::nearby_list();
  // The command ends the process: no mDNS thread is left to its exit.
  nearby::nearby_stop_browsing();
  return found;
}

Result<void> nearby_command(const std::function<std::vector<nearby::NearbyComputer>()>& find, const Print& print) {
  const auto found = find();
  if (found.empty()) {
    print("No other Quelt computers on this network.\n");
    return {};
  }
  for (const auto& c : found) print(c.name + "  " + c.os + "  " + c.url + "  (" + ip_text(c.addr) + ")\n");
  return {};
}

Result<void> notifications_command(std::string_view action, const std::optional<std::string>& id, const Print& print,
                                   const Print& warn) {
  if (action == "test") {
    auto sent = notifications_summary(id);
    if (!sent) return sent.error();
    print("Sent to " + std::to_string(*sent) + " device(s).\n");
    return {};
  }
  if (action == "off") {
    if (!id) return make_error("which device? `quelt notifications` lists them");
    auto removed = push::push_unsubscribe(*id);
    if (!removed) return removed.error();
    if (!*removed) {
      // A damaged file holds no devices to find: that is the answer, not the id.
      const auto stored = push::push_store_read_stored();
      if (stored.file.damaged()) return make_error(store_file_damage_text(config_dir() / "push.json", stored.file));
      return make_error("no device " + *id);
    }
    print("Notifications off for " + *id + ".\n");
    return {};
  }
  const auto stored = push::push_store_read_stored();
  if (stored.file.damaged()) warn(store_file_damage_text(config_dir() / "push.json", stored.file) + "\n");
  const auto& store = stored.store;
  if (store.subscriptions.empty()) {
    print("No devices get notifications. Turn them on in a viewer: the bell in its toolbar.\n");
    return {};
  }
  for (const auto& s : store.subscriptions) {
    print(s.id + "  " + s.device + (s.owner ? "" : " (guest)") + "  " + text::join(subscription_kind_names(s), ", ") +
          "\n");
  }
  return {};
}

}  // namespace quelt::cli
