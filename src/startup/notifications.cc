#include "startup/notifications.h"

#include "push/send.h"
#include "push/store.h"

namespace quelt {

Result<size_t> notifications_summary(const std::optional<std::string>& id) {
  auto all = push::push_store_load().subscriptions;
  if (all.empty()) return make_error("no devices have notifications on");
  std::vector<push::Subscription> chosen;
  for (auto& s : all) {
    if (!id || s.id == *id) chosen.push_back(std::move(s));
  }
  if (chosen.empty()) return make_error("no such device");
  push::PushNotification n;
  n.title = "Quelt";
  n.body = "Notifications work on this device.";
  n.tag = "test";
  return push::push_send(n, chosen, {});
}

std::vector<std::string> kinds_enabled_names(const std::vector<std::pair<bool, std::string_view>>& pairs) {
  std::vector<std::string> out;
  for (const auto& [on, name] : pairs) {
    if (on) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> subscription_kind_names(const push::Subscription& s) {
  return kinds_enabled_names(
      {{s.kinds.chat, "messages"}, {s.owner && s.kinds.asks, "questions"}, {s.owner && s.kinds.activity, "activity"}});
}

}  // namespace quelt
