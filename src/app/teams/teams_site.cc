#include "app/teams/teams_site.h"

#include <mutex>
#include <utility>

#include "app/own_tasks.h"
#include "app/prefs_rows.h"
#include "base/overloaded.h"
#include "settings/side_files.h"

namespace quelt::app {

Result<std::string> scim_token_make(const JobOps& ops) {
  if (auto set = ops.change_setting("scim-token", "new"); !set) return set.error();
  auto token = side_file_read(kScimTokenFile);
  if (!token) return make_error("the new SCIM token couldn't be read back");
  return std::move(*token);
}

TeamsSite::TeamsSite(QueltApp& root, std::shared_ptr<AppContext> app, WindowId window,
                     std::shared_ptr<const JobOps> ops, WindowPorts& ports, std::function<void()> back)
    : root_(root), app_(std::move(app)), window_(window), ops_(std::move(ops)), ports_(ports), back_(std::move(back)) {
  root_.set_page_builder(kTeamsPage, [this](const QueltApp& view, const HostSnapshot& snapshot) {
    TeamsView v;
    v.input = [&view](std::string_view id) { return view.input(id); };
    v.rule_view = rule_view_;
    v.rule_ask = rule_ask_;
    v.new_token = new_token_;
    TeamsActions next;
    Page page = teams_page(v, snapshot, next);
    drawn_ = std::move(next);
    shown_ = true;
    return page;
  });
}

TeamsSite::~TeamsSite() { life_.end(); }

bool TeamsSite::click(std::string_view id, std::string_view value) {
  // Another page drawn since holds its own controls.
  if (root_.page() != kTeamsPage || root_.showing_screen() || root_.setup() || !shown_) return false;
  const TeamsClick* click = drawn_.find(id);
  if (click == nullptr) return false;
  // A copy: what runs may redraw and replace the drawn controls.
  const TeamsClick taken = *click;
  std::visit(Overloaded{
                 [&](const AppJob& job) { spawn_app_job(app_, window_, job, ops_); },
                 [&](const AddRuleClick&) { add_rule(); },
                 [&](const RuleSwitchClick& rule) {
                   (rule.view ? rule_view_ : rule_ask_) = value == "on";
                   ports_.redraw();
                 },
                 [&](const ScopeClick& scope) {
                   const bool view_only = value == "1";
                   if (scope.pinned || (value != "0" && value != "1") || view_only == scope.view_only) return;
                   spawn_app_job(app_, window_, OrganisationScope{view_only}, ops_);
                 },
                 [&](const KeySwitch& key) { spawn_app_job(app_, window_, prefs_switch_job(key.key, value), ops_); },
                 [&](const ScimNewClick&) { make_token(); },
                 [&](const CopyScimClick&) {
                   if (!new_token_) return;
                   ports_.copy_text(*new_token_);
                   new_token_.reset();
                   if (app_->hooks) app_->hooks->show_notice(window_, Notice{Notice::Kind::success, "Token copied."});
                   ports_.redraw();
                 },
                 [&](const BackClick&) {
                   if (back_) back_();
                 },
             },
             taken);
  return true;
}

void TeamsSite::add_rule() {
  const TextInput* input = root_.input(kMatcherInput);
  const std::string typed = input ? input->text : std::string();
  const Scope scope = rule_scope(rule_view_, rule_ask_);
  // The input empties only once the rule is saved: a refused matcher stays
  // to be mended.
  spawn_window_task(
      app_, window_, [ops = ops_, typed, scope] { return ops->acl_add(typed, scope); },
      [this, alive = life_.watch(), typed](AppHooks& hooks, Result<std::string> result) {
        notify_result(hooks, window_, result);
        auto live = alive.lock();
        if (result && live) {
          // What was typed meanwhile stays.
          const TextInput* now = root_.input(kMatcherInput);
          if (now && now->text == typed) ports_.set_input_text(std::string(kMatcherInput), std::string());
        }
        hooks.refresh_host_state();
      });
}

void TeamsSite::make_token() {
  // Tokens are made one at a time in this app and numbered as written, so
  // the one shown is the one the side file holds, whichever job ends last.
  auto written = std::make_shared<uint64_t>(0);
  spawn_window_task(
      app_, window_,
      [ops = ops_, order = token_order_, written]() -> Result<std::string> {
        std::lock_guard lock(order->mutex);
        auto token = scim_token_make(*ops);
        if (token) *written = ++order->written;
        return token;
      },
      [this, alive = life_.watch(), written](AppHooks& hooks, Result<std::string> result) {
        if (!result) notify_result(hooks, window_, result);
        hooks.refresh_host_state();
        auto live = alive.lock();
        if (!live) return;
        if (result && *written > token_shown_) {
          token_shown_ = *written;
          new_token_ = std::move(*result);
        }
        ports_.redraw();
      });
}

}  // namespace quelt::app
