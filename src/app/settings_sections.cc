// The settings page's lower part: troubleshooting, then reaching this
// computer, signing in, video and the host's own network.
#include <algorithm>
#include <utility>

#include "app/choice_controls.h"
#include "app/page_shapes.h"
#include "app/prefs_rows.h"
#include "app/settings_page.h"
#include "paths/paths.h"
#include "settings/settings.h"
#include "update/version.h"

namespace quelt::app {

namespace {

constexpr uint8_t kOrganisationPage = 7;
// 180 px at a 14-px rem.
constexpr int kNewTokenInputPx = 180;

Control recorded(SettingsActions& actions, Control control, SettingsClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

Control with_icon(Control c, std::string icon) {
  c.icon = std::move(icon);
  return c;
}

Control with_tooltip(Control c, std::string tooltip) {
  c.tooltip = std::move(tooltip);
  return c;
}

Row key_switch(const HostSnapshot& s, SettingsActions& actions, std::string_view key, std::string title,
               std::string_view description, bool on) {
  actions.add(std::string(key), KeySwitchClick{std::string(key)});
  return prefs_switch_row(s, key, std::move(title), description, on);
}

std::string version_text(const SettingsView& v) {
  if (v.update_refusal) return *v.update_refusal;
  if (v.update_version && update::version_is_newer(*v.update_version, v.version)) {
    return "Version " + *v.update_version + " is available: update from the bottom of the sidebar.";
  }
  if (v.update_checking) return "Checking for updates\u2026";
  if (v.update_check_failed) return "The last check for updates got no answer from the update service.";
  if (v.update_version) return "You're up to date.";
  return "Not checked for updates: use Check for updates at the bottom of the sidebar.";
}

Section troubleshooting(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  std::vector<Row> rows;
  rows.push_back(setting_row("Quelt " + v.version, version_text(v),
                             {recorded(actions, with_icon(button("docs", "Help pages"), "external-link"),
                                       OutsideClick{help_pages_address(s)})}));
  Control restart = with_icon(button("restart", "Restart"), "rotate-cw");
  restart.enabled = s.launcher_installed;
  // Disabled, the reason stands beside it: only the background service can start the host again.
  const std::string restart_note =
      s.launcher_installed ? "Fixes most problems. Anyone connected reconnects by themselves."
      : s.status           ? "Only as a background service: this Quelt was started by hand, so restart it the same way."
                           : "Only while Quelt runs in the background: turn it on above first.";
  rows.push_back(
      setting_row("Restart Quelt", restart_note, {recorded(actions, std::move(restart), AppJob{RestartHost{}})}));
  rows.push_back(setting_row("Set up again", "Turn on, permissions and connecting your iPad, step by step.",
                             {recorded(actions, button("setup-again", "Start"), SetupAgainClick{})}));
  rows.push_back(setting_row("Logs", "What Quelt did, to send along with a problem.",
                             {recorded(actions, with_icon(button("logs", "Open"), "file-text"),
                                       FolderClick{host_log_dir().string(), false})}));
  Row feedback;
  feedback.kind = RowKind::stacked;
  feedback.title = "Send feedback";
  feedback.controls.push_back(text_input("feedback-input", v.feedback_text, "What happened, or what you'd like\u2026"));
  feedback.controls.push_back(
      recorded(actions, with_icon(button("send-feedback", "Send"), "send"), InputJobClick{"feedback-input", true}));
  rows.push_back(std::move(feedback));
  return section("Troubleshooting", std::move(rows));
}

bool on_account(const SettingsView& v) {
  if (!v.account || !v.own_key) return false;
  return std::ranges::any_of(*v.account, [&](const auto& c) { return c.key == *v.own_key; });
}

Section reaching(const HostSnapshot& s, SettingsActions& actions) {
  std::vector<Row> rows;
  const bool managed = prefs_managed(s, "remote");
  rows.push_back(setting_row(
      "Reach from anywhere",
      setting_note_managed(
          "Links work from any network, end-to-end encrypted. Off: only this network and your tailnet.", managed),
      {recorded(actions, toggle("remote-s", "Reach from anywhere", s.remote_on, !managed), JobSwitchClick{false})}));
  rows.push_back(key_switch(s, actions, "nearby", "Show up on this network",
                            "Quelt on other computers here lists this one. They still need your OK to connect.",
                            !s.settings.nearby_off));
  const bool served_https = s.status && s.status->url && s.status->url->starts_with("https://");
  if (s.settings.tailnet_members || served_https) {
    rows.push_back(key_switch(s, actions, "tailnet-members", "Let everyone on my tailnet in",
                              "As guests, without the token. Off: only your own devices.", s.settings.tailnet_members));
  }
  return section("Reaching this computer", std::move(rows));
}

Section signing_in(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  std::vector<Row> rows;
  if (s.settings.account_open_off || on_account(v)) {
    rows.push_back(key_switch(s, actions, "account-open", "My passkey opens this computer",
                              "From the Quelt app on your other devices. Off: it asks for the access token.",
                              !s.settings.account_open_off));
  }
  Control token = mono_text(v.token_shown ? s.token : token_dots(s.token));
  token.id = "token-text";
  rows.push_back(
      setting_row("Access token", "A password for devices that aren't yours or on your tailnet.",
                  {std::move(token),
                   recorded(actions,
                            v.token_shown ? icon_button("show-token", "eye-off", "Hide the token")
                                          : icon_button("show-token", "eye", "Show the token"),
                            TokenFlagClick{false}),
                   recorded(actions, icon_button("copy-token", "copy", "Copy the token"), CopyTokenClick{s.token}),
                   recorded(actions,
                            v.token_editing ? with_tooltip(button("change-token", "Done"), "Done changing the token")
                                            : with_tooltip(button("change-token", "Change\u2026"), "Change the token"),
                            TokenFlagClick{true})}));
  if (v.token_editing) {
    // As app_token_set judges it.
    Control input = text_input("new-token-input", v.new_token_text, "A new token (12+ characters)", true);
    input.side = kNewTokenInputPx;
    rows.push_back(setting_row(
        "New token", "Type one (12+ characters), or make a random one. Devices using the old one sign in again.",
        {std::move(input), recorded(actions, button("set-token", "Set"), InputJobClick{"new-token-input", false}),
         recorded(actions, button("reset-token", "Random\u2026"), ConfirmClick{ConfirmKind::new_token})}));
  }
  rows.push_back(setting_row(
      "Teams and single sign-on", "Company sign-in (Google, Okta, Entra, LDAP), access rules and device checks.",
      {recorded(actions, with_icon(button("open-teams", "Open"), "chevron-right"), PageClick{kOrganisationPage})}));
  return section("Signing in", std::move(rows));
}

Section video(const HostSnapshot& s, SettingsActions& actions) {
  std::vector<Row> rows;
  rows.push_back(key_switch(s, actions, "hevc", "Sharper video (HEVC)",
                            "Same bandwidth, more detail, when every device watching supports it. This build encodes "
                            "H.264 only, so here it changes nothing.",
                            s.settings.hevc));
  const bool managed = prefs_managed(s, "record");
  const std::string folder = default_recordings_dir(s.settings).string();
  rows.push_back(
      setting_row("Record every session", setting_note_managed("Saved as videos in " + folder + ".", managed),
                  {recorded(actions, with_tooltip(button("choose-rec", "Change\u2026"), "Change the recordings folder"),
                            ChooseFolderClick{}),
                   recorded(actions, icon_button("open-rec", "folder", "Show recordings"), FolderClick{folder, true}),
                   recorded(actions, toggle("record", "Record every session", s.settings.record, !managed),
                            JobSwitchClick{true})}));
  return section("Video", std::move(rows));
}

std::string listen_on_description(const HostSnapshot& s) {
  constexpr std::string_view kChoices = "Blank: everywhere. tailscale: only your tailnet. Or addresses.";
  if (s.status && s.status->bind) {
    return "It listens on " + *s.status->bind +
           " now, as its command line says; this applies when it starts "
           "without --bind. " +
           std::string(kChoices);
  }
  return std::string(kChoices) + " Restart to apply.";
}

Section own_network(const SettingsView& v, const HostSnapshot& s) {
  struct Entry {
    std::string_view key;
    std::string title;
    std::string description;
    std::string_view placeholder;
  };
  const Entry entries[] = {
      {"forward-ports", "Web apps on this computer", "Ports your devices may open through Quelt, like 3000.",
       "3000, 8888"},
      {"relay", "Your own relay", "A server you run, instead of " + v.service_site + ", for reaching from anywhere.",
       "https://relay.example.com"},
      {"bind", "Listen on", listen_on_description(s), "tailscale, 127.0.0.1"},
  };
  std::vector<Row> rows;
  for (const auto& e : entries) {
    auto text = v.input_texts.find(e.key);
    Row row = prefs_input_row(s, e.key, text == v.input_texts.end() ? std::string_view() : text->second, e.title,
                              e.description);
    row.controls.front().placeholder = std::string(e.placeholder);
    rows.push_back(std::move(row));
  }
  return section("Your own network", std::move(rows));
}

}  // namespace

std::string token_dots(std::string_view token) {
  const size_t n = std::clamp<size_t>(token.size(), 8, 24);
  std::string dots;
  for (size_t i = 0; i < n; ++i) dots += "\u2022";
  return dots;
}

void settings_lower_sections(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions, Page& page) {
  if (v.troubleshoot_open) page.sections.push_back(troubleshooting(v, s, actions));
  if (!v.advanced_open) return;
  page.sections.push_back(reaching(s, actions));
  page.sections.push_back(signing_in(v, s, actions));
  page.sections.push_back(video(s, actions));
  page.sections.push_back(own_network(v, s));
}

}  // namespace quelt::app
