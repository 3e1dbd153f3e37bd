// Every change a person starts in the app, as one value each: what the
// control captured at the click, and the work that runs later on the
// blocking pool through `spawn_background_job`. The texts a person reads
// come from the operation, or from the job where the operation only counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "access/records.h"
#include "app/jobs.h"
#include "base/ip.h"
#include "base/result.h"

namespace boost::asio {
class io_context;
}

namespace quelt::app {

class Store;

// The operations the jobs call. `job_ops_default` gives the real ones;
// tests give recording fakes.
struct JobOps {
  // Load, set unless managed, save: one unit under settings.lock.
  std::function<Result<void>(std::string_view key, std::string_view value)> change_setting;
  // app_setting_set with the firewall's follow-up for `bind`.
  std::function<Result<std::string>(std::string_view key, std::string_view value)> setting_set;
  std::function<Result<std::string>(std::string_view token)> token_set;
  std::function<Result<std::string>()> token_reset;
  std::function<Result<std::string>(const std::optional<std::string>& pass_id)> revoke_device;
  std::function<Result<std::string>(std::string_view matcher, const Scope& scope)> acl_add;
  std::function<Result<std::string>(size_t index, std::string_view matcher)> acl_remove;
  std::function<Result<std::string>(uint64_t id, bool allow)> decide_request;
  std::function<Result<std::string>(std::optional<uint64_t> viewer)> disconnect;
  std::function<Result<std::string>(bool on)> privacy_screen;
  std::function<Result<std::string>(std::string_view text)> send_chat;
  std::function<Result<std::string>(std::string_view word)> agent_control;
  std::function<Result<std::string>(uint64_t id, bool allow, std::string_view note)> agent_answer;
  std::function<Result<std::string>(bool on)> agents_switch;
  std::function<Result<std::string>(bool on)> agents_public;
  // How many live grants were revoked.
  std::function<Result<size_t>(const std::optional<std::string>& grant_id, std::string_view reason)> grants_revoke;
  std::function<Result<std::string>(std::string_view client_id)> client_install;
  // False when the client had nothing to undo.
  std::function<Result<bool>(std::string_view client_id)> client_uninstall;
  // How many devices took the test notification.
  std::function<Result<size_t>(const std::optional<std::string>& device_id)> push_test;
  // Whether a subscription went.
  std::function<Result<bool>(std::string_view device_id)> push_unsubscribe;
  std::function<Result<std::string>()> mic_install;
  std::function<Result<std::string>(bool on)> remote_switch;
  // Whether Tailscale gave a certificate into `certs` of the configuration folder.
  std::function<bool()> tailscale_cert;
  // Restarted and back with a fresh status.
  std::function<Result<void>()> service_restart;
  std::function<Result<void>()> launcher_disable;
  // Whether Quelt is among the apps that start at login; empty: it is.
  std::function<bool()> launcher_installed;
  std::function<Result<std::string>()> get_help;
  std::function<Result<void>(std::string_view message, std::string_view source)> feedback_send;
  std::function<Result<std::string>()> account_add;
  // How many accounts this computer was removed from.
  std::function<Result<uint64_t>()> fleet_unclaim;
  std::function<void()> fleet_sign_out;
  // The account service's web site as the texts name it.
  std::function<std::string()> service_site;
  std::function<Result<std::string>(std::string_view target)> wake;
  std::function<std::string(std::string_view name, const std::optional<IpAddress>& extra)> computer_url;
  std::function<void(std::string_view address)> shell_open;
  // A file handed to the system's program for it; an error when none took it.
  std::function<Result<void>(std::string_view path)> open_file;
  // Tailscale's sign-in (`tailscale up`); blocking, so only in a job.
  std::function<Result<std::string>()> tailscale_launch;
};

// The real operations; Tailscale's certificate is fetched on `io`.
JobOps job_ops_default(boost::asio::io_context& io);

// ---- Settings ----------------------------------------------------------

struct SaveRecordingsFolder {
  std::string path;
  Result<std::string> run(const JobOps& ops) const;
};
struct SaveAccent {
  std::string colour;
  Result<std::string> run(const JobOps& ops) const;
};
struct RecordingSwitch {
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};
// "ask-guests" first; "ask-everyone" only once that was saved.
struct AskBeforeConnecting {
  enum class Who { nobody, guests, everyone };
  std::string guests;
  std::string everyone;
  static AskBeforeConnecting of(Who who);
  Result<std::string> run(const JobOps& ops) const;
};
struct OrganisationScope {
  bool view_only = false;
  Result<std::string> run(const JobOps& ops) const;
};
struct ForgetScimToken {
  Result<std::string> run(const JobOps& ops) const;
};
struct SettingSwitch {
  std::string key;
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};

// ---- Access --------------------------------------------------------------

struct SetToken {
  std::string text;
  Result<std::string> run(const JobOps& ops) const;
};
struct NewToken {
  Result<std::string> run(const JobOps& ops) const;
};
struct RevokeDevice {
  std::string device_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct RevokeAllDevices {
  Result<std::string> run(const JobOps& ops) const;
};
struct AddAccessRule {
  std::string matcher;
  Scope scope;
  Result<std::string> run(const JobOps& ops) const;
};
// Position `index` goes only while it still holds `matcher`, the rule drawn.
struct RemoveAccessRule {
  size_t index = 0;
  std::string matcher;
  Result<std::string> run(const JobOps& ops) const;
};

// ---- The running host -----------------------------------------------------

struct DecideRequest {
  uint64_t request_id = 0;
  bool allow = false;
  Result<std::string> run(const JobOps& ops) const;
};
// One viewer, or everyone without an id.
struct Disconnect {
  std::optional<uint64_t> viewer_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct PrivacyScreen {
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};
struct SendChat {
  std::string text;
  Result<std::string> run(const JobOps& ops) const;
};
struct AgentControl {
  std::string word;  // "pause", "resume", "stop", "allow"
  Result<std::string> run(const JobOps& ops) const;
};
// Refusing without a note is `allow` false with an empty note.
struct AnswerQuestion {
  uint64_t question_id = 0;
  bool allow = false;
  std::string note;
  Result<std::string> run(const JobOps& ops) const;
};

// ---- Agents --------------------------------------------------------------

struct AgentsSwitch {
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};
struct AgentsPublic {
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};
struct RevokeAgentGrant {
  std::string grant_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct InstallAgentApp {
  std::string client_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct UninstallAgentClient {
  std::string client_id;
  Result<std::string> run(const JobOps& ops) const;
};

// ---- Devices and this computer ----------------------------------------

struct TestNotification {
  std::string device_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct StopNotifications {
  std::string device_id;
  Result<std::string> run(const JobOps& ops) const;
};
struct InstallMicrophone {
  Result<std::string> run(const JobOps& ops) const;
};
struct RemoteSwitch {
  bool on = false;
  Result<std::string> run(const JobOps& ops) const;
};
struct TailscaleCertificate {
  Result<std::string> run(const JobOps& ops) const;
};
struct RestartHost {
  Result<std::string> run(const JobOps& ops) const;
};
struct TurnOff {
  Result<std::string> run(const JobOps& ops) const;
};
struct GetHelp {
  Result<std::string> run(const JobOps& ops) const;
};
struct SendFeedback {
  std::string text;
  Result<std::string> run(const JobOps& ops) const;
};

// ---- The account and other computers -------------------------------------

struct AddToAccount {
  Result<std::string> run(const JobOps& ops) const;
};
struct TakeOffAccount {
  Result<std::string> run(const JobOps& ops) const;
};
// Made by `sign_out_at_click`, which has the Store forget the account first.
struct SignOut {
  Result<std::string> run(const JobOps& ops) const;
};
struct WakeComputer {
  std::string target;
  Result<std::string> run(const JobOps& ops) const;
};
// Never reports: a computer that can't be resolved or opened shows nothing.
struct OpenInBrowser {
  std::string name;
  std::optional<IpAddress> extra;
  Result<std::string> run(const JobOps& ops) const;
};

using AppJob =
    std::variant<SaveRecordingsFolder, SaveAccent, RecordingSwitch, AskBeforeConnecting, OrganisationScope,
                 ForgetScimToken, SettingSwitch, SetToken, NewToken, RevokeDevice, RevokeAllDevices, AddAccessRule,
                 RemoveAccessRule, DecideRequest, Disconnect, PrivacyScreen, SendChat, AgentControl, AnswerQuestion,
                 AgentsSwitch, AgentsPublic, RevokeAgentGrant, InstallAgentApp, UninstallAgentClient, TestNotification,
                 StopNotifications, InstallMicrophone, RemoteSwitch, TailscaleCertificate, RestartHost, TurnOff,
                 GetHelp, SendFeedback, AddToAccount, TakeOffAccount, SignOut, WakeComputer, OpenInBrowser>;

Result<std::string> job_run(const AppJob& job, const JobOps& ops);

// Hands the job to the one runner; `ops` is kept until it has run.
void spawn_app_job(const std::shared_ptr<AppContext>& app, WindowId window, AppJob job,
                   std::shared_ptr<const JobOps> ops);

// The click side of the two jobs that change the app before they start:
// the chat input is read and emptied; the Store forgets the account's
// computers and any sign-in under way.
SendChat take_chat_input(std::string& input);
SignOut sign_out_at_click(Store& store);

}  // namespace quelt::app
