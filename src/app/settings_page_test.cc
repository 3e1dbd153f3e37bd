// The settings page as tables over snapshots and what the window holds.
#include "app/settings_page.h"
#include "app/page_check.h"
#include "app/page_testing.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace quelt::app {
namespace {

Status running_status(std::string url) {
  Status status;
  status.url = std::move(url);
  return status;
}

// The page over a host that runs or not, with the background service or not.
Page host_page(bool has_snapshot, bool troubleshoot_open, bool running, bool launcher, SettingsActions& actions) {
  SettingsView v;
  v.has_snapshot = has_snapshot;
  v.troubleshoot_open = troubleshoot_open;
  HostSnapshot s;
  if (running) s.status = running_status("http://127.0.0.1:8080");
  s.launcher_installed = launcher;
  return settings_page(v, s, actions);
}

TEST(SettingsPage, TheHostSwitchByState) {
  struct Case {
    const char* name;
    bool has_snapshot;
    bool running;
    bool launcher;
    std::string text;
    std::string state;
    bool enabled;
  };
  const Case cases[] = {
      {"before the first snapshot", false, false, true, "Checking\u2026", "off", false},
      {"a status already there before it", false, true, false, "Checking\u2026", "on", false},
      {"running without the launcher", true, true, false,
       "Your devices can connect. It was started by hand, so it won't start by itself when you log in.", "on", true},
      {"running with the launcher", true, true, true, "Your devices can connect. It starts when you log in.", "on",
       true},
      {"off with the launcher", true, false, true,
       "It's set to start, but isn't running. Switch it on to start it now.", "off", true},
      {"off without it", true, false, false, "Nobody can connect while it's off.", "off", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsActions actions;
    const Page page = host_page(c.has_snapshot, false, c.running, c.launcher, actions);
    const Row* row = find_row(page, "Quelt is on");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    const Control* sw = find_control(page, "quelt-on");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->state, c.state);
    EXPECT_EQ(sw->enabled, c.enabled);
    const auto* click = actions.find("quelt-on");
    ASSERT_NE(click, nullptr);
    ASSERT_TRUE(std::holds_alternative<HostSwitchClick>(*click));
    EXPECT_EQ(std::get<HostSwitchClick>(*click).launcher_installed, c.launcher) << "the switch restarts with it";
  }
}

// Restart is the background service's: drawn disabled without it, with the reason beside it.
TEST(SettingsPage, RestartSaysWhyItIsOff) {
  struct Case {
    bool launcher, running;
    const char* note;
  } cases[] = {
      {true, true, "Fixes most problems. Anyone connected reconnects by themselves."},
      {false, true, "Only as a background service: this Quelt was started by hand, so restart it the same way."},
      {false, false, "Only while Quelt runs in the background: turn it on above first."},
  };
  for (const auto& c : cases) {
    SettingsActions actions;
    const Page page = host_page(true, true, c.running, c.launcher, actions);
    const Row* row = find_row(page, "Restart Quelt");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.note);
    const Control* restart = find_control(page, "restart");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->enabled, c.launcher);
  }
}

// A host without a privacy screen has its three rows drawn off, saying so;
// one that doesn't say, or none running, leaves them on.
TEST(SettingsPage, PrivacyRowsFollowWhatTheHostReports) {
  for (const auto& [running, screen, off] :
       std::vector<std::tuple<bool, bool, bool>>{{true, false, true}, {true, true, false}, {false, false, false}}) {
    HostSnapshot s;
    if (running) s.status = running_status("http://127.0.0.1:8080");
    s.privacy_screen = screen;
    s.viewers = {{3, "Ann on Firefox"}};
    SettingsActions actions;
    const Page page = settings_page(SettingsView{}, s, actions);
    const Row* row = find_row(page, "Privacy screen");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description.ends_with(" Not available on this computer: its display can't be darkened."), off)
        << running << screen;
    EXPECT_EQ(find_control(page, "privacy")->enabled, !off) << running << screen;
  }
}

TEST(SettingsPage, TheAskChips) {
  struct Case {
    bool guests, everyone;
    const char* managed;  // a policy key, or none
    std::string chosen;
    bool inactive;
    std::string text;
  };
  const Case cases[] = {
      {false, false, nullptr, "0", false, "Anyone with access connects straight away."},
      {true, false, nullptr, "1", false, "Someone with a link waits until you allow them. Your own devices don't."},
      {false, true, nullptr, "2", false, "Every connection waits until you allow it, your own devices too."},
      {true, false, "ask-guests", "1", true,
       "Someone with a link waits until you allow them. Your own devices don't. Managed by your organization."},
      {false, false, "ask-everyone", "0", true,
       "Anyone with access connects straight away. Managed by your organization."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen + (c.managed ? std::string(" ") + c.managed : ""));
    HostSnapshot s;
    s.settings.ask_guests = c.guests;
    s.settings.ask_everyone = c.everyone;
    if (c.managed) s.policies[c.managed] = "on";
    SettingsActions actions;
    const Page page = settings_page(SettingsView{}, s, actions);
    const Row* row = find_row(page, "Ask before connecting");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    const Control* chips = find_control(page, "ask");
    ASSERT_NE(chips, nullptr);
    EXPECT_EQ(chips->enabled, !c.inactive);
    std::vector<std::string> chosen;
    for (const auto& o : chips->options) {
      if (o.chosen) chosen.push_back(o.id);
    }
    EXPECT_EQ(chosen, std::vector<std::string>{c.chosen});
  }
  EXPECT_EQ(ask_job("0")->guests, "off");
  EXPECT_EQ(ask_job("1")->everyone, "off");
  EXPECT_EQ(ask_job("2")->everyone, "on");
  EXPECT_FALSE(ask_job("3"));
}

TEST(SettingsPage, TheTailscaleRowByState) {
  struct Case {
    uint8_t kind;
    std::string url;
    std::string text;
    std::string control;  // id, or the label of a status
  };
  const Case cases[] = {
      {0, "", "Checking\u2026", ""},
      {1, "", "Optional. A free private network for your own devices. Quelt works without it: links reach any network.",
       "get-ts"},
      {2, "", "Installed, but not signed in.", "open-ts"},
      {3, "", "Installed, but not signed in.", "open-ts"},
      {4, "", "Quelt needs HTTPS certificates turned on, at the bottom of Tailscale's DNS page.", "ts-https"},
      {5, "https://studio.tail1.ts.net", "Your devices signed in to it reach this computer at studio.tail1.ts.net.",
       "On"},
      {5, "http://studio.tail1.ts.net",
       "It's running here. Use it for Quelt, and devices signed in to it connect without a link.", "use-ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.url);
    SettingsView v;
    v.tailnet = TailnetState{c.kind, "studio.tail1.ts.net"};
    HostSnapshot s;
    if (!c.url.empty()) s.status = running_status(c.url);
    SettingsActions actions;
    const Page page = settings_page(v, s, actions);
    const Row* row = find_row(page, "Tailscale");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    if (c.control.empty()) {
      EXPECT_TRUE(row->controls.empty());
      continue;
    }
    ASSERT_EQ(row->controls.size(), 1u);
    if (row->controls[0].kind == ControlKind::status_label) {
      EXPECT_EQ(row->controls[0].label, c.control);
      EXPECT_EQ(row->controls[0].colour, Role::success);
    } else {
      EXPECT_EQ(row->controls[0].id, c.control);
      const auto* click = actions.find(c.control);
      ASSERT_NE(click, nullptr);
    }
  }
  EXPECT_EQ(outside_address("ts-https"), "https://login.tailscale.com/admin/dns");
  SettingsView v;
  v.tailnet = TailnetState{5, "studio.tail1.ts.net"};
  SettingsActions actions;
  settings_page(v, HostSnapshot{}, actions);
  ASSERT_NE(actions.find("use-ts"), nullptr);
  const auto* job = std::get_if<AppJob>(actions.find("use-ts"));
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(std::holds_alternative<TailscaleCertificate>(*job));
}

TEST(SettingsPage, TheAccountRow) {
  struct Case {
    const char* name;
    AccountList account;
    std::optional<std::string> own_key;
    std::string text;
    std::vector<std::string> controls;
  };
  const Case cases[] = {
      {"signed out",
       std::nullopt,
       "k1",
       "Sign in with a passkey at accounts.example to list your computers and open them from anywhere.",
       {"account-in-s"}},
      {"signed in, empty list",
       std::vector<AccountComputer>{},
       "k1",
       "Signed in. Add this computer to open it from your other devices.",
       {"account-out-s", "account-add-s"}},
      {"on the account",
       std::vector<AccountComputer>{{"a", "k0", "Den", true}, {"b", "k1", "Studio", true}},
       "k1",
       "Signed in. This computer is on your account.",
       {"account-out-s", "account-remove-s"}},
      {"no own key",
       std::vector<AccountComputer>{{"b", "k1", "Studio", true}},
       std::nullopt,
       "Signed in. Add this computer to open it from your other devices.",
       {"account-out-s", "account-add-s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsView v;
    v.account = c.account;
    v.own_key = c.own_key;
    v.service_site = "accounts.example";
    SettingsActions actions;
    const Page page = settings_page(v, HostSnapshot{}, actions);
    const Row* row = find_row(page, "Your account");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    std::vector<std::string> ids;
    for (const auto& control : row->controls) {
      ids.push_back(control.id);
      EXPECT_NE(actions.find(control.id), nullptr) << control.id;
    }
    EXPECT_EQ(ids, c.controls);
  }
}

TEST(SettingsPage, WhileConnectedNotificationsAndAppearance) {
  HostSnapshot s;
  s.settings.privacy = true;
  s.settings.accent = "###fb923c";
  s.policies["lid-awake"] = "off";
  SettingsView v;
  v.name_text = "Studio";
  v.text_size = 16;
  SettingsActions actions;
  Page page = settings_page(v, s, actions);

  EXPECT_EQ(find_control(page, "privacy")->state, "on");
  EXPECT_TRUE(find_control(page, "privacy")->enabled);
  ASSERT_NE(actions.find("privacy"), nullptr);
  EXPECT_FALSE(find_control(page, "lid-awake")->enabled);
  EXPECT_EQ(find_row(page, "Stay awake with the lid closed")->description,
            "While plugged in, closing the lid does nothing, so you can keep using it from a viewer. Managed by your "
            "organization.");
  EXPECT_NE(find_control(page, "install-mic"), nullptr);

  const Section* push = find_section(page, "NOTIFICATIONS ON YOUR DEVICES");
  ASSERT_NE(push, nullptr);
  ASSERT_EQ(push->rows.size(), 1u);
  EXPECT_EQ(push->rows[0].kind, RowKind::note);
  EXPECT_EQ(push->rows[0].title + push->rows[0].description,
            "None yet. On your phone or iPad, open Quelt and tap the bell in its toolbar.");

  EXPECT_EQ(find_control(page, "setting-name")->state, "Studio");
  EXPECT_EQ(find_control(page, "text-size2")->state, "selected");
  ASSERT_NE(actions.find("text-size2"), nullptr);
  EXPECT_EQ(accent_digits(s.settings.accent), "fb923c");
  EXPECT_EQ(accent_digits(std::nullopt), std::nullopt);
  EXPECT_EQ(find_control(page, "swatch3")->state, "selected") << "every leading # removed";
  EXPECT_TRUE(find_control(page, "swatch3")->enabled);

  s.microphone = "Quelt Microphone";
  s.policies["accent"] = "#ff8800";
  s.push_devices.push_back(PushDevice{});
  s.push_devices.back().subscription.id = "d1";
  actions = SettingsActions();
  page = settings_page(v, s, actions);
  EXPECT_EQ(find_row(page, "Microphone from your devices")->description,
            "Ready: a viewer's mic plays into Quelt Microphone; pick it as the microphone in your apps.");
  EXPECT_FALSE(find_control(page, "swatch0")->enabled);
  EXPECT_EQ(find_row(page, "Colour")->description, "The highlight in the viewer. Managed by your organization.");
  push = find_section(page, "NOTIFICATIONS ON YOUR DEVICES");
  ASSERT_EQ(push->rows.size(), 1u);
  EXPECT_EQ(push->rows[0].id, "push-d1");
  EXPECT_NE(actions.items.find("test-d1"), nullptr);
  EXPECT_NE(find_control(page, "troubleshoot"), nullptr);
  EXPECT_NE(actions.find("advanced"), nullptr);
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

// Every control the page draws reaches its table and every entry has its
// control, the host off and on, both sections open and closed.
TEST(SettingsPage, EveryControlHasItsClickAndEveryClickItsControl) {
  for (bool running : {false, true}) {
    for (bool open : {false, true}) {
      HostSnapshot s;
      if (running) s.status = running_status("http://127.0.0.1:8080");
      s.viewers = {{3, "Ann on Firefox"}};
      SettingsView view;
      view.troubleshoot_open = open;
      view.advanced_open = open;
      SettingsActions actions;
      const Page page = settings_page(view, s, actions);
      auto handled = actions.ids();
      handled.merge(actions.items.ids());
      EXPECT_EQ(page_check(page, handled), std::vector<std::string>{}) << running << open;
    }
  }
}

}  // namespace
}  // namespace quelt::app
