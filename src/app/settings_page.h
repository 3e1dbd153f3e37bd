// Page 6, "Settings": the host switch, who is asked, Tailscale, the account,
// what happens while someone is connected, the devices with notifications
// and the appearance, drawn from one snapshot and what the window holds.
// The page changes nothing: what each control does is kept for its click.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/click_table.h"
#include "app/confirms.h"
#include "app/item_rows.h"
#include "app/job_table.h"
#include "app/page.h"
#include "app/snapshot.h"
#include "app/store_sources.h"

namespace quelt::app {

// What the page reads besides the snapshot.
struct SettingsView {
  bool has_snapshot = false;
  TailnetState tailnet;
  AccountList account;
  std::optional<std::string> own_key;
  std::string service_site;  // the account service's host, for the sign-in text
  float text_size = 14;
  std::string name_text;  // the name input as it is
  bool troubleshoot_open = false;
  bool advanced_open = false;
  // The troubleshooting and advanced sections.
  std::string version;
  std::optional<std::string> update_refusal;
  std::optional<std::string> update_version;
  bool update_checking = false;
  bool update_check_failed = false;
  HostSwitch host_switching = HostSwitch::none;  // a job turning it off, on or over
  bool token_shown = false;
  bool token_editing = false;
  std::string feedback_text;
  std::string new_token_text;
  std::map<std::string, std::string, std::less<>> input_texts;  // the network rows' inputs by key
};

// Pages of other services the settings page opens in the browser.
struct OutsidePage {
  std::string_view id;
  std::string_view address;
};
inline constexpr std::array<OutsidePage, 2> kOutsidePages = {{
    {"get-ts", "https://tailscale.com/download/linux"},
    {"ts-https", "https://login.tailscale.com/admin/dns"},
}};
std::string_view outside_address(std::string_view id);
// The help pages of the service this computer uses: QUELT_BASE, else the
// `relay` setting as the snapshot holds it, else the built-in service.
std::string help_pages_address(const HostSnapshot& s);

// Switching the host on starts it (a restart through the launcher when it
// is installed); off asks first.
struct HostSwitchClick {
  bool launcher_installed = false;
};
// A setting switch: the new state comes with the click.
struct KeySwitchClick {
  std::string key;
};
struct OutsideClick {
  std::string address;
};
// Tailscale's sign-in, as the home page's banner starts it.
struct TailscaleUpClick {};
struct SignInClick {};
struct SignOutClick {};
struct ConfirmClick {
  ConfirmKind kind = ConfirmKind::turn_off;
};
struct TextSizeClick {
  float size = 14;
};
// The chips' index comes with the click; the one selected when drawn does nothing.
struct AskClick {
  size_t selected = 0;
};
struct SectionClick {
  bool advanced = false;
};
// The token row's two flags.
struct TokenFlagClick {
  bool editing = false;
};
// What the window does itself: the wizard again, the organisation page.
struct SetupAgainClick {};
// A folder opened, made first with its parents when `make` (a failure
// ignored).
struct FolderClick {
  std::string path;
  bool make = false;
};
// The token as drawn, put on the clipboard.
struct CopyTokenClick {
  std::string token;
};
// An input read and emptied, then its text sent or set in a job.
struct InputJobClick {
  std::string input;
  bool feedback = false;  // else the new token
};
struct ChooseFolderClick {};
// A switch whose job is its own: remote access or recording.
struct JobSwitchClick {
  bool recording = false;
};
using SettingsClick =
    std::variant<AppJob, HostSwitchClick, KeySwitchClick, OutsideClick, SignInClick, SignOutClick, ConfirmClick,
                 TextSizeClick, AskClick, SectionClick, TokenFlagClick, SetupAgainClick, PageClick, FolderClick,
                 CopyTokenClick, InputJobClick, ChooseFolderClick, JobSwitchClick, TailscaleUpClick>;

// The controls of one draw, by id.
class SettingsActions : public ClickTable<SettingsClick> {
 public:
  // The notification devices' buttons.
  ItemActions items;
};

// 2 when everyone is asked, 1 for guests, else 0.
size_t ask_level(const Settings& settings);
// The chips' index as a job; none for another text.
std::optional<AskBeforeConnecting> ask_job(std::string_view index);

// The accent with every leading "#" removed; none when unset.
std::optional<std::string> accent_digits(const std::optional<std::string>& accent);

// The token masked: one dot a byte, at least 8 and at most 24.
std::string token_dots(std::string_view token);

// The troubleshooting section, then the four advanced ones, each only
// while its toggle is open (settings_sections.cc).
void settings_lower_sections(const SettingsView& view, const HostSnapshot& snapshot, SettingsActions& actions,
                             Page& page);

Page settings_page(const SettingsView& view, const HostSnapshot& snapshot, SettingsActions& actions);

}  // namespace quelt::app
