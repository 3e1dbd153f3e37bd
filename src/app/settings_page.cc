#include "app/settings_page.h"

#include <cstdlib>
#include <utility>

#include "app/choice_controls.h"
#include "app/page_shapes.h"
#include "app/prefs_rows.h"
#include "service/service_url.h"

namespace quelt::app {

namespace {

Control recorded(SettingsActions& actions, Control control, SettingsClick click) {
  actions.add(control.id, std::move(click));
  return control;
}

Control outside_button(SettingsActions& actions, std::string_view id, std::string label) {
  Control c = button(std::string(id), std::move(label));
  c.icon = "external-link";
  return recorded(actions, std::move(c), OutsideClick{std::string(outside_address(id))});
}

Row host_row(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  const bool running = s.status.has_value();
  std::string description = "Checking\u2026";
  if (v.has_snapshot) {
    if (running && s.launcher_installed) {
      description = "Your devices can connect. It starts when you log in.";
    } else if (running) {
      description = "Your devices can connect. It was started by hand, so it won't start by itself when you log in.";
    } else if (s.launcher_installed) {
      description = "It's set to start, but isn't running. Switch it on to start it now.";
    } else {
      description = "Nobody can connect while it's off.";
    }
  }
  if (v.host_switching == HostSwitch::off) description = "Turning off\u2026";
  if (v.host_switching == HostSwitch::restart) description = running ? "Restarting\u2026" : "Starting\u2026";
  Control on = toggle("quelt-on", "Quelt is on", running, v.has_snapshot && v.host_switching == HostSwitch::none);
  on.asks = running;  // turning off asks first
  return setting_row("Quelt is on", std::move(description),
                     {recorded(actions, std::move(on), HostSwitchClick{s.launcher_installed})});
}

Row ask_row(const HostSnapshot& s, SettingsActions& actions) {
  constexpr const char* kTexts[] = {
      "Anyone with access connects straight away.",
      "Someone with a link waits until you allow them. Your own devices don't.",
      "Every connection waits until you allow it, your own devices too.",
  };
  const bool managed = prefs_managed(s, "ask-guests") || prefs_managed(s, "ask-everyone");
  const size_t level = ask_level(s.settings);
  Row row = chip_row("ask", "Ask before connecting", {"Never", "Guests", "Everyone"}, level, managed);
  row.description = setting_note_managed(kTexts[level], managed);
  // Managed chips take no click.
  if (!managed) actions.add("ask", AskClick{level});
  return row;
}

Row tailscale_row(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  switch (v.tailnet.kind) {
    case 1:
      return setting_row(
          "Tailscale",
          "Optional. A free private network for your own devices. Quelt works without it: links reach any network.",
          {outside_button(actions, "get-ts", "Learn more")});
    case 2:
    case 3:
      return setting_row("Tailscale", "Installed, but not signed in.",
                         {recorded(actions, button("open-ts", "Open Tailscale"), TailscaleUpClick{})});
    case 4:
      return setting_row("Tailscale",
                         "Quelt needs HTTPS certificates turned on, at the bottom of Tailscale's DNS page.",
                         {outside_button(actions, "ts-https", "Open DNS settings")});
    case 5: {
      const bool served = s.status && s.status->url && s.status->url->starts_with("https://");
      if (served) {
        return setting_row("Tailscale", "Your devices signed in to it reach this computer at " + v.tailnet.text + ".",
                           {status_label("On", Role::success)});
      }
      return setting_row("Tailscale",
                         "It's running here. Use it for Quelt, and devices signed in to it connect without a link.",
                         {recorded(actions, button("use-ts", "Use Tailscale"), AppJob{TailscaleCertificate{}})});
    }
    default: return setting_row("Tailscale", "Checking\u2026", {});
  }
}

Row account_row(const SettingsView& v, SettingsActions& actions) {
  if (!v.account) {
    return setting_row(
        "Your account",
        "Sign in with a passkey at " + v.service_site + " to list your computers and open them from anywhere.",
        {recorded(actions, button("account-in-s", "Sign in"), SignInClick{})});
  }
  bool on_account = false;
  if (v.own_key) {
    for (const auto& c : *v.account) on_account = on_account || c.key == *v.own_key;
  }
  Control out = recorded(actions, button("account-out-s", "Sign out"), SignOutClick{});
  if (on_account) {
    return setting_row("Your account", "Signed in. This computer is on your account.",
                       {std::move(out), recorded(actions, button("account-remove-s", "Remove\u2026"),
                                                 ConfirmClick{ConfirmKind::take_off_account})});
  }
  return setting_row(
      "Your account", "Signed in. Add this computer to open it from your other devices.",
      {std::move(out), recorded(actions, button("account-add-s", "Add this computer"), AppJob{AddToAccount{}})});
}

Row switch_row(const HostSnapshot& s, SettingsActions& actions, std::string_view key, std::string title,
               std::string_view description, bool on) {
  actions.add(std::string(key), KeySwitchClick{std::string(key)});
  return prefs_switch_row(s, key, std::move(title), description, on);
}

// Drawn off, and saying so, on a host without a privacy screen.
Row privacy_row(const HostSnapshot& s, SettingsActions& actions) {
  Row row =
      switch_row(s, actions, "privacy", "Privacy screen",
                 "Blank this screen and block its keyboard and mouse while someone's connected.", s.settings.privacy);
  if (privacy_screen_missing(s)) {
    row.description += kPrivacyScreenMissing;
    for (Control& c : row.controls) c.enabled = false;
  }
  return row;
}

Row microphone_row(const HostSnapshot& s, SettingsActions& actions) {
  if (s.microphone) {
    return setting_row(
        "Microphone from your devices",
        "Ready: a viewer's mic plays into " + *s.microphone + "; pick it as the microphone in your apps.",
        {status_label("Ready", Role::success)});
  }
  Control install = button("install-mic", "Install\u2026");
  install.icon = "download";
  return setting_row(
      "Microphone from your devices",
      "Talk into this computer's apps from your iPad or phone. Install\u2026 adds a virtual microphone to the sound "
      "server.",
      {recorded(actions, std::move(install), AppJob{InstallMicrophone{}})});
}

std::vector<Row> appearance_rows(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  std::vector<Row> rows;
  std::vector<Control> sizes = text_size_options(v.text_size);
  for (const auto& c : sizes) {
    if (auto size = text_size_of(c.id)) actions.add(c.id, TextSizeClick{*size});
  }
  rows.push_back(setting_row("Text size", "Everything in this window grows with it.", {group(std::move(sizes))}));
  rows.push_back(prefs_input_row(s, "name", v.name_text, "Name in the viewer", "Instead of this computer's name."));
  const bool managed = prefs_managed(s, "accent");
  const std::optional<std::string> digits = accent_digits(s.settings.accent);
  std::vector<Control> swatches = accent_swatches(digits ? std::optional<std::string>("#" + *digits) : std::nullopt);
  for (auto& c : swatches) {
    c.enabled = !managed;
    if (auto job = swatch_job(c.id)) actions.add(c.id, std::move(*job));
  }
  rows.push_back(setting_row("Colour", setting_note_managed("The highlight in the viewer.", managed),
                             {group(std::move(swatches))}));
  return rows;
}

}  // namespace

std::string help_pages_address(const HostSnapshot& s) {
  std::string base = std::getenv("QUELT_BASE") != nullptr ? service_base_url()
                     : s.settings.relay                   ? *s.settings.relay
                                                          : std::string(kServiceBaseDefault);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/docs";
}

std::string_view outside_address(std::string_view id) {
  for (const auto& page : kOutsidePages) {
    if (page.id == id) return page.address;
  }
  return {};
}

size_t ask_level(const Settings& settings) {
  if (settings.ask_everyone) return 2;
  return settings.ask_guests ? 1 : 0;
}

std::optional<AskBeforeConnecting> ask_job(std::string_view index) {
  if (index == "0") return AskBeforeConnecting::of(AskBeforeConnecting::Who::nobody);
  if (index == "1") return AskBeforeConnecting::of(AskBeforeConnecting::Who::guests);
  if (index == "2") return AskBeforeConnecting::of(AskBeforeConnecting::Who::everyone);
  return std::nullopt;
}

std::optional<std::string> accent_digits(const std::optional<std::string>& accent) {
  if (!accent) return std::nullopt;
  std::string_view digits = *accent;
  while (digits.starts_with('#')) digits.remove_prefix(1);
  return std::string(digits);
}

Page settings_page(const SettingsView& v, const HostSnapshot& s, SettingsActions& actions) {
  Page page = page_frame("Settings", "Who can connect, what happens while they are, and how Quelt looks.");
  page.sections.push_back(
      card({host_row(v, s, actions), ask_row(s, actions), tailscale_row(v, s, actions), account_row(v, actions)}));

  page.sections.push_back(
      section("While someone's connected",
              {privacy_row(s, actions),
               switch_row(s, actions, "lid-awake", "Stay awake with the lid closed",
                          "While plugged in, closing the lid does nothing, so you can keep using it from a viewer.",
                          s.settings.lid_awake),
               microphone_row(s, actions)}));

  std::vector<Row> devices;
  render_notification_devices(s.push_devices, devices, actions.items);
  if (devices.empty()) {
    devices.push_back(empty_note("None yet. On your phone or iPad, open Quelt and tap the bell in its toolbar."));
  }
  page.sections.push_back(section("Notifications on your devices", std::move(devices)));
  page.sections.push_back(section("Appearance", appearance_rows(v, s, actions)));

  actions.add("troubleshoot", SectionClick{false});
  actions.add("advanced", SectionClick{true});
  page.sections.push_back(card({plain_row({section_toggle("troubleshoot", "Troubleshooting", v.troubleshoot_open),
                                           section_toggle("advanced", "Advanced", v.advanced_open)})}));
  settings_lower_sections(v, s, actions, page);
  return page;
}

}  // namespace quelt::app
