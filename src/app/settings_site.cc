#include "app/settings_site.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/prefs_rows.h"
#include "app/signin.h"
#include "app/start_options.h"
#include "base/overloaded.h"
#include "base/version.h"

namespace quelt::app {

SettingsSite::SettingsSite(QueltApp& root, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app,
                           WindowId window, std::shared_ptr<const JobOps> ops, WindowPorts& ports, const SiteWork& work)
    : root_(root),
      store_(std::move(store)),
      app_(std::move(app)),
      window_(window),
      ops_(std::move(ops)),
      ports_(ports),
      work_(work) {
  root_.set_page_builder(kSettingsPage, [this](const QueltApp& view, const HostSnapshot& snapshot) {
    SettingsView v;
    v.has_snapshot = store_->has_snapshot();
    v.tailnet = store_->tailnet();
    v.account = store_->account_computers();
    v.own_key = store_->own_key();
    v.service_site = ops_->service_site ? ops_->service_site() : std::string();
    v.text_size = ports_.text_size();
    if (const TextInput* name = view.input(settings_input_id("name"))) v.name_text = name->text;
    v.troubleshoot_open = troubleshoot_open_;
    v.advanced_open = advanced_open_;
    v.version = std::string(kVersion);
    v.update_refusal = refusal_;
    v.update_version = store_->update_version();
    v.update_checking = store_->checking_for_updates();
    v.update_check_failed = store_->update_check_failed();
    v.host_switching = store_->host_switching();
    v.token_shown = token_shown_;
    v.token_editing = token_editing_;
    if (const TextInput* input = view.input("feedback-input")) v.feedback_text = input->text;
    if (const TextInput* input = view.input("new-token-input")) v.new_token_text = input->text;
    for (std::string_view key : {"forward-ports", "relay", "bind"}) {
      if (const TextInput* input = view.input(settings_input_id(key))) v.input_texts.emplace(key, input->text);
    }
    SettingsActions next;
    Page page = settings_page(v, snapshot, next);
    drawn_ = std::move(next);
    shown_ = true;
    return page;
  });
}

bool SettingsSite::click(std::string_view id, std::string_view value) {
  // Another page drawn since holds its own controls.
  if (root_.page() != kSettingsPage || root_.showing_screen() || root_.setup() || !shown_) return false;
  if (drawn_.items.click(id, app_, window_, ops_)) return true;
  const SettingsClick* click = drawn_.find(id);
  if (click == nullptr) return false;
  // A copy: what runs may redraw and replace the drawn controls.
  const SettingsClick taken = *click;
  std::visit(
      Overloaded{
          [&](const AppJob& job) { spawn_app_job(app_, window_, job, ops_); },
          [&](const HostSwitchClick& host) {
            if (value != "on") {
              ports_.confirm(ConfirmKind::turn_off);
            } else if (host.launcher_installed) {
              spawn_app_job(app_, window_, RestartHost{}, ops_);
            } else if (work_.start_host) {
              spawn_background_job(
                  app_, window_,
                  [start = work_.start_host]() -> JobResult {
                    if (auto started = start(); !started) return started.error();
                    return std::string();
                  },
                  HostSwitch::restart);
            }
          },
          [&](const KeySwitchClick& key) { spawn_app_job(app_, window_, prefs_switch_job(key.key, value), ops_); },
          [&](const OutsideClick& outside) {
            spawn_background_job(app_, window_, [ops = ops_, address = outside.address]() -> JobResult {
              ops->shell_open(address);
              return std::string();
            });
          },
          [&](const TailscaleUpClick&) {
            spawn_background_job(app_, window_, [ops = ops_]() -> JobResult { return ops->tailscale_launch(); });
          },
          [&](const SignInClick&) { account_sign_in_begin(*store_, app_, window_); },
          [&](const SignOutClick&) { account_sign_out(*store_, app_, window_); },
          [&](const ConfirmClick& confirm) { ports_.confirm(confirm.kind); },
          [&](const TextSizeClick& size) { ports_.set_text_size(size.size); },
          [&](const AskClick& ask) {
            if (value == std::to_string(ask.selected)) return;
            if (auto job = ask_job(value)) spawn_app_job(app_, window_, *job, ops_);
          },
          [&](const PageClick& page) { root_.select_page(page.page); },
          [&](const SectionClick& section) {
            bool& open = section.advanced ? advanced_open_ : troubleshoot_open_;
            open = !open;
            if (open && !section.advanced && work_.update_refusal) refusal_ = work_.update_refusal();
            ports_.redraw();
          },
          [&](const TokenFlagClick& flag) {
            bool& on = flag.editing ? token_editing_ : token_shown_;
            on = !on;
            ports_.redraw();
          },
          [&](const SetupAgainClick&) { root_.setup_again(); },
          [&](const FolderClick& folder) {
            spawn_background_job(app_, window_, [ops = ops_, folder]() -> JobResult {
              if (folder.make) {
                std::error_code ignored;
                std::filesystem::create_directories(folder.path, ignored);
              }
              ops->shell_open(folder.path);
              return std::string();
            });
          },
          [&](const CopyTokenClick& copy) {
            ports_.copy_text(copy.token);
            if (app_->hooks) app_->hooks->show_notice(window_, Notice{Notice::Kind::success, "Token copied."});
          },
          [&](const InputJobClick& taken_input) {
            const TextInput* input = root_.input(taken_input.input);
            if (input == nullptr) return;
            std::string text = input->text;
            root_.input_changed(taken_input.input, "");
            ports_.set_input_text(taken_input.input, "");
            if (taken_input.feedback) {
              spawn_app_job(app_, window_, SendFeedback{std::move(text)}, ops_);
            } else {
              spawn_app_job(app_, window_, SetToken{std::move(text)}, ops_);
            }
          },
          [&](const ChooseFolderClick&) {
            ports_.choose_folder([app = std::weak_ptr<AppContext>(app_), window = window_,
                                  ops = ops_](const std::vector<std::string>& chosen) {
              recordings_dir_choose_task(app, window, ops, chosen);
            });
          },
          [&](const JobSwitchClick& job) {
            const bool on = value == "on";
            if (job.recording) {
              spawn_app_job(app_, window_, RecordingSwitch{on}, ops_);
            } else {
              spawn_app_job(app_, window_, RemoteSwitch{on}, ops_);
            }
          },
      },
      taken);
  return true;
}

}  // namespace quelt::app
