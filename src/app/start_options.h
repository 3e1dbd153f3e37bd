// What the app's window starts with: the page table, the text inputs the
// pages edit (their ids, placeholders and whether masked), and the start
// options a launcher or a test gives in the environment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/target.h"

namespace quelt::app {

struct PageEntry {
  std::string_view label;
  std::string_view icon;
};

// Pages 0 to 7, in order.
inline constexpr std::array<PageEntry, 8> kPages = {{
    {"Home", "house"},
    {"Connected", "monitor-smartphone"},
    {"Invite", "users"},
    {"Machines", "network"},
    {"History", "clock-fading"},
    {"AI agents", "bot"},
    {"Settings", "settings"},
    {"Teams & SSO", "building-2"},
}};
inline constexpr uint8_t kConnectedPage = 1;
inline constexpr uint8_t kInvitePage = 2;
inline constexpr uint8_t kAgentsPage = 5;
inline constexpr uint8_t kSettingsPage = 6;

// A long-lived input of the window: the renderer keeps its widget by id, so
// what is typed survives every redraw and page switch.
struct TextInput {
  std::string id;
  std::string placeholder;
  bool secret = false;
  std::string text;
};

// The five inputs of the pages: chat, feedback, new token, matcher, add computer.
std::vector<TextInput> page_inputs();

// The 20 settings inputs in order, their text from one load of the settings
// (the two secrets empty, "Not set", masked). Ids "setting-<key>".
std::vector<TextInput> settings_inputs();
std::string settings_input_id(std::string_view key);

// What QUELT_APP_PAGE asks for: the wizard at a step, a page, or nothing.
struct PageChoice {
  std::optional<uint8_t> wizard_step;
  std::optional<uint8_t> page;
};
// "setup…" opens the wizard (every leading "setup-" stripped; "service" 1,
// "permissions" 2, "connect" 3, else 0); otherwise the first page whose
// lower-cased label starts with the value, the value's own case kept.
PageChoice page_choice(std::string_view value);

struct StartOptions {
  std::optional<std::string> page;
  std::optional<viewer::Target> connect;
};
// Read once from QUELT_APP_PAGE, QUELT_APP_CONNECT and QUELT_APP_TOKEN; a
// value that isn't UTF-8 counts as unset, a link that doesn't parse as
// none. The token replaces the link's own and is never logged.
StartOptions start_options_from_env();

}  // namespace quelt::app
