// The test notification the command line and the app send, and the names
// of a device's enabled notification kinds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quelt::push {
struct Subscription;
}

namespace quelt {

// Sends "Notifications work on this device." to the subscription with `id`,
// or to all; how many devices took it. Errors: "no devices have
// notifications on" when there is no device at all, else "no such device"
// for an id that matches none.
Result<size_t> notifications_summary(const std::optional<std::string>& id);

// The names whose flag is set, in order.
std::vector<std::string> kinds_enabled_names(const std::vector<std::pair<bool, std::string_view>>& pairs);

// "messages", then "questions" and "activity" for the owner's devices only.
std::vector<std::string> subscription_kind_names(const push::Subscription& s);

}  // namespace quelt
