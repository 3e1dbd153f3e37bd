// The real operations behind the app's jobs.
#include <boost/asio/io_context.hpp>

#include "agents/clients.h"
#include "agents/funnel.h"
#include "agents/store.h"
#include "app/host_actions_access.h"
#include "app/host_actions_computer.h"
#include "app/host_actions_launch.h"
#include "app/host_actions_pipe.h"
#include "app/host_actions_settings.h"
#include "app/io_run.h"
#include "app/job_table.h"
#include "app/listen_follow_up.h"
#include "app/store_sources.h"
#include "audio/mic_install.h"
#include "fleet/fleet.h"
#include "host/firewall_rule.h"
#include "host/service_restart.h"
#include "ipc/launcher.h"
#include "paths/paths.h"
#include "push/store.h"
#include "service/feedback.h"
#include "service/service_url.h"
#include "settings/store.h"
#include "startup/notifications.h"
#include "tailscale/cert.h"

namespace quelt::app {

ListenScopeFollowUp app_listen_follow_up(const ListenScopeOps& firewall) {
  return [firewall] { return firewall_apply_listen_scope(firewall, false); };
}

JobOps job_ops_default(boost::asio::io_context& io) {
  JobOps o;
  o.change_setting = [](std::string_view key, std::string_view value) { return settings_update_key(key, value); };
  o.setting_set = [](std::string_view key, std::string_view value) {
    return app_setting_set(key, value, app_listen_follow_up(listen_scope_ops_default()));
  };
  o.token_set = [](std::string_view token) { return app_token_set(token); };
  o.token_reset = [] { return app_token_reset(); };
  o.revoke_device = [](const std::optional<std::string>& id) { return access_revoke_device(id); };
  o.acl_add = [](std::string_view matcher, const Scope& scope) { return app_acl_add_rule(matcher, scope); };
  o.acl_remove = [](size_t index, std::string_view matcher) { return app_acl_remove_rule(index, matcher); };
  o.decide_request = [](uint64_t id, bool allow) { return ipc_decide_request(id, allow); };
  o.disconnect = [](std::optional<uint64_t> viewer) { return ipc_disconnect(viewer); };
  o.privacy_screen = [](bool on) { return ipc_privacy_screen(on); };
  o.send_chat = [](std::string_view text) { return ipc_send_chat(text); };
  o.agent_control = [](std::string_view word) { return ipc_agent_control(word); };
  o.agent_answer = [](uint64_t id, bool allow, std::string_view note) { return ipc_agent_answer(id, allow, note); };
  o.agents_switch = [](bool on) { return app_agents_switch(on); };
  o.agents_public = [](bool on) { return agents_set_public_from_app(on); };
  o.grants_revoke = [](const std::optional<std::string>& id, std::string_view reason) {
    return grants_revoke(id, reason);
  };
  o.client_install = [](std::string_view id) { return agent_client_install(id); };
  o.client_uninstall = [](std::string_view id) { return client_uninstall(id); };
  o.push_test = [](const std::optional<std::string>& id) { return notifications_summary(id); };
  o.push_unsubscribe = [](std::string_view id) { return push::push_unsubscribe(id); };
  o.mic_install = [] { return mic_install(); };
  o.remote_switch = [](bool on) { return app_remote_switch(on); };
  o.tailscale_cert = [&io] {
    return run_to_end(io, tailscale::tailscale_fetch_cert(config_dir() / "certs")).has_value();
  };
  o.service_restart = []() -> Result<void> {
    if (auto pid = service_restart(restart_ops_default()); !pid) return pid.error();
    return {};
  };
  o.launcher_disable = [] { return ipc::launcher_disable(); };
  o.launcher_installed = [] { return ipc::launcher_installed(); };
  o.get_help = [] { return get_help_launch(); };
  o.feedback_send = [](std::string_view message, std::string_view source) { return feedback_send(message, source); };
  o.account_add = [] { return account_add_open_browser(); };
  o.fleet_unclaim = [] { return fleet_unclaim(); };
  o.fleet_sign_out = [] { fleet_sign_out(); };
  o.service_site = [] {
    const std::string base = service_base_url();
    return url_host(base).value_or(base);
  };
  o.wake = [](std::string_view target) { return wake_computer(target); };
  o.computer_url = [](std::string_view name, const std::optional<IpAddress>& extra) {
    return computer_url_resolve(name, extra);
  };
  o.shell_open = [](std::string_view address) { shell_open(address); };
  o.open_file = [](std::string_view path) -> Result<void> { return shell_open(std::string(path)); };
  o.tailscale_launch = [] { return tailscale_launch_app(); };
  return o;
}

}  // namespace quelt::app
