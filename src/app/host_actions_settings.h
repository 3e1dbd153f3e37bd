// The app's settings, switches and account actions: the settings store's
// locked change, the remote-access and agents switches, publishing the
// agents, unattended clients, wake-up and adding this computer to an
// account. Blocking.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::app {

// After a saved `bind`: makes the firewall rule follow the listen scope, or
// says what would; its message, or none when there is nothing to say.
using ListenScopeFollowUp = std::function<std::optional<std::string>()>;

// What the follow-up says when an elevated update of the rule failed.
inline constexpr std::string_view kFirewallUpdateFailed = "Couldn't update the firewall rule.";

// One key changed under the settings lock and the managed policies; for
// `bind` the follow-up's message is the result (empty without one). A
// failed rule update is an error, the setting being saved all the same.
Result<std::string> app_setting_set(std::string_view key, std::string_view value, const ListenScopeFollowUp& follow_up);

// The remote-access switch; turning it either way ends quick support's claim on it.
Result<std::string> app_remote_switch(bool on);
// The agents switch.
Result<std::string> app_agents_switch(bool on);

Result<std::string> agents_set_public_from_app(bool on);

// Marks a registered client installed for unattended use.
Result<std::string> agent_client_install(std::string_view client_id);

// A MAC address, or a computer known in peers.json by its name.
Result<std::string> wake_computer(std::string_view target);

// Remote access on first when it is off, then the account service's claim
// page opened in the browser. The process names the service first
// (fleet_set_service_base_source with service_base_url), as every program does.
Result<std::string> account_add_open_browser();

}  // namespace quelt::app
