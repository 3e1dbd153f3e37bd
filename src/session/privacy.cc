#include "session/privacy.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/store.h"
#include "testmode/switch.h"

namespace quelt::session {

namespace {

constexpr const char* kUnavailable = "privacy mode isn't available on this computer yet";

}  // namespace

bool capture_exclusion_supported() { return test_mode_enabled(); }

bool privacy_screen_available() { return capture_exclusion_supported() || test_mode_enabled(); }

PrivacyHooks privacy_default_hooks() {
  PrivacyHooks h;
  h.test_mode = [] { return test_mode_enabled(); };
  h.capture_exclusion = [] { return capture_exclusion_supported(); };
  h.policies = [] { return policy_read_managed(); };
  h.setting = [] { return settings_load().privacy; };
  return h;
}

Result<void> PrivacyState::set(bool on) {
  const bool excluded = hooks_.capture_exclusion && hooks_.capture_exclusion() && hooks_.screen;
  if (!excluded && !hooks_.test_mode()) return make_error(kUnavailable);
  if (auto allowed = policy_check_setting(hooks_.policies(), "privacy", on ? "on" : "off"); !allowed) return allowed;
  {
    std::lock_guard lock(mu_);
    if (viewers_ == 0)
      return make_error("nobody is connected; to have it on for every session: quelt config privacy on");
    choice_ = on;
  }
  return apply();  // the choice stays even when applying fails
}

bool PrivacyState::active() {
  std::lock_guard lock(mu_);
  return applied_;
}

void PrivacyState::announce_to(std::function<void(messages::ServerMsg)> announce) {
  std::lock_guard lock(mu_);
  hooks_.announce = std::move(announce);
}

Result<void> PrivacyState::apply() {
  std::function<void(messages::ServerMsg)> announce;
  bool now = false;
  {
    std::lock_guard lock(mu_);
    bool wanted = false;
    if (viewers_ > 0) {
      auto policies = hooks_.policies();
      if (auto pinned = policies.find("privacy"); pinned != policies.end()) {
        wanted = pinned->second == "on";
      } else {
        wanted = choice_ ? *choice_ : hooks_.setting();
      }
    }
    if (wanted == applied_) return {};
    if (hooks_.test_mode()) {
      testmode_record("privacy", nlohmann::ordered_json(wanted));
    } else if (hooks_.screen) {
      if (auto shown = hooks_.screen(wanted); !shown) return shown;
    } else if (wanted) {
      return make_error(kUnavailable);
    }
    applied_ = wanted;
    now = wanted;
    announce = hooks_.announce;
    spdlog::info("privacy mode {}", wanted ? "on" : "off");
  }
  if (announce) announce(messages::server::Privacy{now});
  return {};
}

void PrivacyState::on_viewers(size_t count) {
  {
    std::lock_guard lock(mu_);
    viewers_ = count;
    if (count == 0) choice_.reset();
  }
  // Without a screen a failure can only be "on" wanted where it can't be
  // shown, which no retry changes: logged once per change, not retried.
  if (auto applied = apply(); !applied) spdlog::warn("privacy mode: {}", log_escape(applied.message()));
}

PrivacyState& privacy_state() {
  static PrivacyState* state = new PrivacyState(privacy_default_hooks());  // outlives every session
  return *state;
}

}  // namespace quelt::session
