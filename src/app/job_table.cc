#include "app/job_table.h"

#include "app/store.h"
#include "base/text.h"

namespace quelt::app {

namespace {

constexpr std::string_view kRestarted = "Quelt restarted. Viewers reconnect by themselves.";

Result<std::string> setting(const JobOps& ops, std::string_view key, std::string_view value) {
  if (auto changed = ops.change_setting(key, value); !changed) return changed.error();
  return std::string();
}

std::string on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

Result<std::string> SaveRecordingsFolder::run(const JobOps& ops) const { return setting(ops, "recordings-dir", path); }
Result<std::string> SaveAccent::run(const JobOps& ops) const { return setting(ops, "accent", colour); }
Result<std::string> RecordingSwitch::run(const JobOps& ops) const { return setting(ops, "record", on_off(on)); }

AskBeforeConnecting AskBeforeConnecting::of(Who who) {
  switch (who) {
    case Who::nobody: return {"off", "off"};
    case Who::guests: return {"on", "off"};
    case Who::everyone: break;
  }
  return {"on", "on"};
}

Result<std::string> AskBeforeConnecting::run(const JobOps& ops) const {
  // Two saves, each its own unit: a refused first key leaves the second as it was.
  if (auto first = setting(ops, "ask-guests", guests); !first) return first;
  return setting(ops, "ask-everyone", everyone);
}

Result<std::string> OrganisationScope::run(const JobOps& ops) const {
  return setting(ops, "oidc-scope", view_only ? "view-only" : "full");
}
Result<std::string> ForgetScimToken::run(const JobOps& ops) const { return setting(ops, "scim-token", ""); }
Result<std::string> SettingSwitch::run(const JobOps& ops) const { return ops.setting_set(key, on_off(on)); }

Result<std::string> SetToken::run(const JobOps& ops) const { return ops.token_set(text); }
Result<std::string> NewToken::run(const JobOps& ops) const { return ops.token_reset(); }
Result<std::string> RevokeDevice::run(const JobOps& ops) const { return ops.revoke_device(device_id); }
Result<std::string> RevokeAllDevices::run(const JobOps& ops) const { return ops.revoke_device(std::nullopt); }
Result<std::string> AddAccessRule::run(const JobOps& ops) const { return ops.acl_add(matcher, scope); }
Result<std::string> RemoveAccessRule::run(const JobOps& ops) const { return ops.acl_remove(index, matcher); }

Result<std::string> DecideRequest::run(const JobOps& ops) const { return ops.decide_request(request_id, allow); }
Result<std::string> Disconnect::run(const JobOps& ops) const { return ops.disconnect(viewer_id); }
Result<std::string> PrivacyScreen::run(const JobOps& ops) const { return ops.privacy_screen(on); }
Result<std::string> SendChat::run(const JobOps& ops) const { return ops.send_chat(text); }
Result<std::string> AgentControl::run(const JobOps& ops) const { return ops.agent_control(word); }
Result<std::string> AnswerQuestion::run(const JobOps& ops) const { return ops.agent_answer(question_id, allow, note); }

Result<std::string> AgentsSwitch::run(const JobOps& ops) const { return ops.agents_switch(on); }
Result<std::string> AgentsPublic::run(const JobOps& ops) const { return ops.agents_public(on); }

Result<std::string> RevokeAgentGrant::run(const JobOps& ops) const {
  auto revoked = ops.grants_revoke(grant_id, "by the owner");
  if (!revoked) return revoked.error();
  if (*revoked == 0) return make_error("it was already revoked");
  return std::string("Revoked. It can't use this computer unless you approve it again.");
}

Result<std::string> InstallAgentApp::run(const JobOps& ops) const { return ops.client_install(client_id); }

Result<std::string> UninstallAgentClient::run(const JobOps& ops) const {
  auto undone = ops.client_uninstall(client_id);
  if (!undone) return undone.error();
  if (!*undone) return make_error("it isn't installed any more");
  return std::string("Uninstalled. It can't use this computer unless you install it again.");
}

Result<std::string> TestNotification::run(const JobOps& ops) const {
  auto took = ops.push_test(device_id);
  if (!took) return took.error();
  // A push service that refused is still a finished job: the person reads which.
  return std::string(*took > 0 ? "Sent. Check that device." : "That device didn't take it.");
}

Result<std::string> StopNotifications::run(const JobOps& ops) const {
  // A device already gone gets no notifications either: nothing removed is still "off".
  if (auto removed = ops.push_unsubscribe(device_id); !removed) return removed.error();
  return std::string("Notifications off for that device.");
}

Result<std::string> InstallMicrophone::run(const JobOps& ops) const { return ops.mic_install(); }
Result<std::string> RemoteSwitch::run(const JobOps& ops) const { return ops.remote_switch(on); }

Result<std::string> TailscaleCertificate::run(const JobOps& ops) const {
  if (!ops.tailscale_cert()) {
    return make_error(
        "Couldn't get a certificate from Tailscale. Check HTTPS is on in its DNS settings, then try again.");
  }
  if (auto restarted = ops.service_restart(); !restarted) return restarted.error();
  return std::string(kRestarted);
}

Result<std::string> RestartHost::run(const JobOps& ops) const {
  if (auto restarted = ops.service_restart(); !restarted) return restarted.error();
  return std::string(kRestarted);
}

Result<std::string> TurnOff::run(const JobOps& ops) const {
  // A host started by hand was never among the startup apps.
  const bool started_at_login = !ops.launcher_installed || ops.launcher_installed();
  if (auto off = ops.launcher_disable(); !off) return off.error();
  return std::string(started_at_login ? "Quelt is off and removed from startup apps." : "Quelt is off.");
}

Result<std::string> GetHelp::run(const JobOps& ops) const { return ops.get_help(); }

Result<std::string> SendFeedback::run(const JobOps& ops) const {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return make_error("write something first");
  if (auto sent = ops.feedback_send(trimmed, "app"); !sent) return sent.error();
  return std::string("Thanks! Feedback sent.");
}

Result<std::string> AddToAccount::run(const JobOps& ops) const { return ops.account_add(); }

Result<std::string> TakeOffAccount::run(const JobOps& ops) const {
  auto removed = ops.fleet_unclaim();
  if (!removed) return removed.error();
  if (*removed == 0) return std::string("This computer wasn't on any account.");
  return "Removed from your account. It no longer shows at " + ops.service_site() + "/computers.";
}

Result<std::string> SignOut::run(const JobOps& ops) const {
  ops.fleet_sign_out();
  return std::string("Signed out. This app no longer lists your account's computers.");
}

Result<std::string> WakeComputer::run(const JobOps& ops) const { return ops.wake(target); }

Result<std::string> OpenInBrowser::run(const JobOps& ops) const {
  ops.shell_open(ops.computer_url(name, extra));
  return std::string();
}

Result<std::string> job_run(const AppJob& job, const JobOps& ops) {
  return std::visit([&](const auto& j) { return j.run(ops); }, job);
}

void spawn_app_job(const std::shared_ptr<AppContext>& app, WindowId window, AppJob job,
                   std::shared_ptr<const JobOps> ops) {
  const HostSwitch switches = std::holds_alternative<TurnOff>(job)       ? HostSwitch::off
                              : std::holds_alternative<RestartHost>(job) ? HostSwitch::restart
                                                                         : HostSwitch::none;
  spawn_background_job(
      app, window, [job = std::move(job), ops = std::move(ops)] { return job_run(job, *ops); }, switches);
}

SendChat take_chat_input(std::string& input) {
  SendChat job{std::move(input)};
  input.clear();
  return job;
}

SignOut sign_out_at_click(Store& store) {
  store.sign_out_step();
  return SignOut{};
}

}  // namespace quelt::app
