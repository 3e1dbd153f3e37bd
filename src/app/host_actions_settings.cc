#include "app/host_actions_settings.h"

#include "agents/clients.h"
#include "agents/funnel.h"
#include "app/host_actions_launch.h"
#include "fleet/fleet.h"
#include "paths/paths.h"
#include "platform/wol.h"
#include "service/service_url.h"
#include "settings/store.h"
#include "state/remote_switch.h"
#include "state/status.h"

namespace quelt::app {

Result<std::string> app_setting_set(std::string_view key, std::string_view value,
                                    const ListenScopeFollowUp& follow_up) {
  if (auto saved = settings_update_key(key, value); !saved) return saved.error();
  if (key != "bind" || !follow_up) return std::string();
  std::optional<std::string> message = follow_up();
  if (!message) return std::string();
  // The rule may now let in what the person just closed: not a success.
  if (*message == kFirewallUpdateFailed) return make_error(std::move(*message));
  return std::move(*message);
}

Result<std::string> app_remote_switch(bool on) {
  if (auto set = remote_set_enabled(on); !set) return set.error();
  support_clear_remote_marker();
  return std::string(on ? "Remote access is on. Links can now work from any network."
                        : "Remote access is off. Links made to work from anywhere stop within seconds.");
}

Result<std::string> app_agents_switch(bool on) {
  if (auto set = agents_set_enabled(on); !set) return set.error();
  return std::string(on ? "Agents can ask to use this computer."
                        : "Agents from other devices are refused, and nothing is published. Their grants are kept.");
}

Result<std::string> agents_set_public_from_app(bool on) {
  std::optional<std::string> status_url;
  if (on) {
    if (auto status = status_read()) status_url = status->url;
  }
  auto address = agents_set_public(on, status_url);
  if (!address) return address.error();
  if (*address) return "Agents anywhere can ask at " + **address;
  return std::string("Agents can only reach this computer from your tailnet.");
}

Result<std::string> agent_client_install(std::string_view client_id) {
  auto name = client_install(client_id);
  if (!name) return name.error();
  if (!*name) return make_error("that app is gone");
  return **name + " can use this computer unattended. Uninstall it any time.";
}

Result<std::string> wake_computer(std::string_view target) {
  auto woken = wol_wake(target, config_dir() / "peers.json");
  if (!woken) return woken.error();
  return "Sent a wake-up (" + *woken + ").";
}

Result<std::string> account_add_open_browser() {
  if (!remote_setting_enabled()) {
    if (auto on = remote_set_enabled(true); !on) return on.error();
    support_clear_remote_marker();
  }
  auto claim = fleet_claim();
  if (!claim) return claim.error();
  shell_open(claim->url);
  const std::string base = service_base_url();
  const std::string host = url_host(base).value_or(base);
  return "Opened " + host + " in your browser: sign in with your passkey there to add " + claim->name + ".";
}

}  // namespace quelt::app
