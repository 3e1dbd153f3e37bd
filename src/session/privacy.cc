#include "session/privacy.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "desktop/privacy_screen.h"
#include "settings/store.h"
#include "testmode/switch.h"

namespace quelt::session {

namespace {

std::string unavailable_text(const PrivacyHooks& hooks) {
  const std::string why = hooks.missing ? hooks.missing().value_or("") : std::string();
  return "privacy mode isn't available on this computer" + (why.empty() ? std::string() : ": " + why);
}

}  // namespace

bool capture_exclusion_supported() { return !privacy_screen_missing().has_value(); }

bool privacy_screen_available() { return test_mode_enabled() || capture_exclusion_supported(); }

PrivacyHooks privacy_default_hooks() {
  PrivacyHooks h;
  h.test_mode = [] { return test_mode_enabled(); };
  h.capture_exclusion = [] { return capture_exclusion_supported(); };
  h.missing = [] { return privacy_screen_missing(); };
  h.policies = [] { return policy_read_managed(); };
  h.setting = [] { return settings_load().privacy; };
  h.screen = [](bool on) { return privacy_screen_set(on); };
  return h;
}

Result<void> PrivacyState::set(bool on) {
  const bool excluded = hooks_.capture_exclusion && hooks_.capture_exclusion() && hooks_.screen;
  if (!excluded && !hooks_.test_mode()) return make_error(unavailable_text(hooks_));
  if (auto allowed = policy_check_setting(hooks_.policies(), "privacy", on ? "on" : "off"); !allowed) return allowed;
  {
    std::lock_guard lock(mu_);
    if (viewers_ == 0) {
      return make_error(std::string("nobody is connected; to have it ") + (on ? "on" : "off") +
                        " for every session: quelt config privacy " + (on ? "on" : "off"));
    }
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
      return make_error(unavailable_text(hooks_));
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

}  // namespace quelt::session
