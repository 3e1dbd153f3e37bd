#include "computer/guards.h"

#include <algorithm>
#include <cstdlib>

#include "agents/store.h"
#include "base/clock.h"
#include "base/text.h"
#include "desktop/front_app.h"
#include "testmode/switch.h"

namespace quelt::computer {
namespace {

// Program names as `app_name_from_exe` gives them: terminal emulators and
// shells, password managers and keyrings, settings, polkit agents and
// password prompts, and this program's own binaries.
constexpr std::string_view kProtected[] = {"gnome-terminal-server",
                                           "gnome-terminal",
                                           "kgx",
                                           "konsole",
                                           "xterm",
                                           "uxterm",
                                           "urxvt",
                                           "rxvt",
                                           "kitty",
                                           "alacritty",
                                           "wezterm-gui",
                                           "foot",
                                           "ghostty",
                                           "tilix",
                                           "terminator",
                                           "xfce4-terminal",
                                           "lxterminal",
                                           "mate-terminal",
                                           "qterminal",
                                           "terminology",
                                           "st",
                                           "bash",
                                           "sh",
                                           "dash",
                                           "zsh",
                                           "fish",
                                           "ksh",
                                           "tcsh",
                                           "csh",
                                           "su",
                                           "sudo",
                                           "pkexec",
                                           "keepassxc",
                                           "keepass",
                                           "1password",
                                           "bitwarden",
                                           "seahorse",
                                           "kwalletmanager5",
                                           "gnome-control-center",
                                           "systemsettings",
                                           "xfce4-settings-manager",
                                           "mate-control-center",
                                           "polkit-gnome-authentication-agent-1",
                                           "polkit-kde-authentication-agent-1",
                                           "polkit-mate-authentication-agent-1",
                                           "lxpolkit",
                                           "lxqt-policykit-agent",
                                           "gcr-prompter",
                                           "pinentry",
                                           "pinentry-gnome3",
                                           "pinentry-gtk-2",
                                           "pinentry-qt",
                                           "ssh-askpass",
                                           "quelt",
                                           "quelt-host"};

// The desktop's shell, panels and launchers, from which any app can be opened.
constexpr std::string_view kLaunchers[] = {"gnome-shell", "plasmashell", "krunner",    "xfce4-panel",  "xfdesktop",
                                           "mate-panel",  "lxpanel",     "lxqt-panel", "budgie-panel", "rofi",
                                           "dmenu",       "ulauncher",   "albert"};

constexpr uint64_t kGrantMaxAgeS = 15'552'000;
constexpr uint64_t kGrantIdleS = 2'592'000;

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view app) {
  return std::find(std::begin(list), std::end(list), app) != std::end(list);
}

std::string joined(const std::vector<std::string>& apps) { return text::join(apps, ", "); }

bool listed_in(const std::vector<std::string>& apps, std::string_view app) {
  return std::find(apps.begin(), apps.end(), app) != apps.end();
}

}  // namespace

bool app_is_protected(std::string_view app) { return listed(kProtected, app); }
bool app_is_launcher(std::string_view app) { return listed(kLaunchers, app); }

bool local_input_test_override() { return test_mode_enabled() && std::getenv("QUELT_TEST_LOCAL_INPUT") != nullptr; }

bool input_is_recent(uint64_t last_ms, uint64_t now_ms) {
  constexpr uint64_t kQuietMs = 5000;
  return last_ms != 0 && (last_ms >= now_ms || now_ms - last_ms < kQuietMs);
}

Result<void> agent_grant_still_valid(const AgentCall& call, uint64_t now_s) {
  if (!call.grant_id) return {};
  const oauth::Store store = agents_store_load_with_policy();
  if (store.enabled) {
    for (const auto& g : store.grants) {
      if (g.id != *call.grant_id || g.revoked) continue;
      if (now_s < g.created + kGrantMaxAgeS && now_s < std::max(g.created, g.last_used) + kGrantIdleS) return {};
    }
  }
  return make_error("This agent's access was revoked.");
}

Result<void> agent_input_guard(const AgentCall& call, const InputTarget& target) {
  if (!call.grant_id) return {};
  if (auto valid = agent_grant_still_valid(call, unix_time_s()); !valid) return valid;
  if (std::holds_alternative<KeyboardTarget>(target) && secure_input_active()) {
    return make_error(
        "A password field has the keyboard (secure input is on). Ask the person to type it with "
        "request_help.");
  }
  std::optional<std::string> app;
  if (const auto* p = std::get_if<PointTarget>(&target)) {
    app = frontmost_app(AppAtPoint{p->x, p->y});
  } else if (std::holds_alternative<KeyboardTarget>(target)) {
    app = frontmost_app(AppFocused{});
  } else if (const auto* proc = std::get_if<ProcessTarget>(&target)) {
    app = frontmost_app(AppOfProcess{proc->pid});
  }
  if (app && app->empty()) app.reset();
  if (!app) {
    if (call.apps)
      return make_error("Can't tell which app the input would reach, and this agent is limited to some apps.");
    return {};
  }
  if (app_is_protected(*app))
    return make_error(*app + " is protected: agents can't use it. Ask the person with request_help.");
  if (!call.apps || listed_in(*call.apps, *app)) return {};
  if (app_is_launcher(*app)) {
    return make_error("This agent may only use " + joined(*call.apps) + "; that input would go to " + *app +
                      ", which could open anything.");
  }
  return make_error("This agent may only use " + joined(*call.apps) + "; that input would go to " + *app + ".");
}

Result<void> agent_app_view_check(const AgentCall& call) {
  if (!call.grant_id) return {};
  std::optional<std::string> app = frontmost_app(AppFocused{});
  if (!app || app->empty()) return {};
  if (app_is_protected(*app)) {
    return make_error(*app + " is in front, and agents don't see it. Ask the person to switch away with request_help.");
  }
  if (call.apps && !listed_in(*call.apps, *app)) {
    return make_error("This agent only sees " + joined(*call.apps) + "; " + *app + " is in front.");
  }
  return {};
}

}  // namespace quelt::computer
