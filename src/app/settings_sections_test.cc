// The settings page's troubleshooting and advanced sections: the rows as
// tables over snapshots, and their clicks in a root view over the real
// settings, token and remote switch of a folder of the test's own.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "app/page_testing.h"
#include "app/prefs_rows.h"
#include "app/settings_site.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "settings/keys.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "state/remote_switch.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

bool has_section(const Page& page, std::string_view name) {
  const std::string heading = section(name, {}).heading;
  for (const auto& s : page.sections) {
    if (s.heading == heading) return true;
  }
  return false;
}

SettingsView opened() {
  SettingsView v;
  v.has_snapshot = true;
  v.troubleshoot_open = true;
  v.advanced_open = true;
  v.version = "0.21.0";
  v.service_site = "accounts.example";
  return v;
}

TEST(SettingsSections, HiddenUntilTheirToggleOpens) {
  struct Case {
    bool troubleshoot;
    bool advanced;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.troubleshoot) + std::to_string(c.advanced));
    SettingsView v = opened();
    v.troubleshoot_open = c.troubleshoot;
    v.advanced_open = c.advanced;
    SettingsActions actions;
    const Page page = settings_page(v, HostSnapshot{}, actions);
    EXPECT_EQ(has_section(page, "Troubleshooting"), c.troubleshoot);
    for (const char* heading : {"Reaching this computer", "Signing in", "Video", "Your own network"}) {
      EXPECT_EQ(has_section(page, heading), c.advanced) << heading;
    }
    EXPECT_EQ(actions.find("restart") != nullptr, c.troubleshoot);
    EXPECT_EQ(actions.find("set-token") != nullptr, false) << "the new-token row waits for Change";
    if (c.troubleshoot && c.advanced) {
      EXPECT_EQ(page.sections[page.sections.size() - 5].heading, section("Troubleshooting", {}).heading)
          << "troubleshooting comes first";
    }
  }
}

TEST(SettingsSections, TheVersionRow) {
  struct Case {
    const char* name;
    std::optional<std::string> refusal;
    std::optional<std::string> latest;
    std::string text;
    bool checking = false, failed = false;
  };
  const Case cases[] = {
      {"a refusal over a newer version", "Updates are managed by your organization.", "0.22.0",
       "Updates are managed by your organization."},
      {"a newer version", std::nullopt, "0.22.0",
       "Version 0.22.0 is available: update from the bottom of the sidebar."},
      {"a newer version, the last check unanswered", std::nullopt, "0.22.0",
       "Version 0.22.0 is available: update from the bottom of the sidebar.", false, true},
      {"the same version", std::nullopt, "0.21.0", "You're up to date."},
      {"an older one", std::nullopt, "0.20.9", "You're up to date."},
      {"the same version, the last check unanswered", std::nullopt, "0.21.0",
       "The last check for updates got no answer from the update service.", false, true},
      {"no check got through", std::nullopt, std::nullopt,
       "The last check for updates got no answer from the update service.", false, true},
      {"a check running", std::nullopt, std::nullopt, "Checking for updates\u2026", true},
      {"none made", std::nullopt, std::nullopt,
       "Not checked for updates: use Check for updates at the bottom of the sidebar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsView v = opened();
    v.update_refusal = c.refusal;
    v.update_version = c.latest;
    v.update_checking = c.checking;
    v.update_check_failed = c.failed;
    SettingsActions actions;
    const Page page = settings_page(v, HostSnapshot{}, actions);
    const Row* row = find_row(page, "Quelt 0.21.0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->description, c.text);
    const auto* docs = std::get_if<OutsideClick>(actions.find("docs"));
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->address, "https://quelt.example.net/docs");
  }
}

TEST(SettingsSections, TheHelpPagesAreTheConfiguredServices) {
  testing::ScopedEnv base("QUELT_BASE", std::nullopt);
  HostSnapshot s;
  s.settings.relay = "https://relay.example.org/";
  EXPECT_EQ(help_pages_address(s), "https://relay.example.org/docs");
  testing::ScopedEnv set("QUELT_BASE", "https://svc.test");
  EXPECT_EQ(help_pages_address(s), "https://svc.test/docs");
}

TEST(SettingsSections, RestartNeedsTheLauncher) {
  for (const bool launcher : {false, true}) {
    HostSnapshot s;
    s.launcher_installed = launcher;
    SettingsActions actions;
    const Page page = settings_page(opened(), s, actions);
    const Control* restart = find_control(page, "restart");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->enabled, launcher);
  }
}

TEST(SettingsSections, TheTailnetMembersRow) {
  struct Case {
    const char* name;
    bool members;
    std::optional<std::string> url;
    bool shown;
    std::string state;
  };
  const Case cases[] = {
      {"off over http", false, "http://127.0.0.1:8080", false, ""},
      {"off without a status", false, std::nullopt, false, ""},
      {"off over https", false, "https://pc.tail1.ts.net", true, "off"},
      {"on over http", true, "http://127.0.0.1:8080", true, "on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSnapshot s;
    s.settings.tailnet_members = c.members;
    if (c.url) {
      s.status = Status{};
      s.status->url = c.url;
    }
    SettingsActions actions;
    const Page page = settings_page(opened(), s, actions);
    const Control* sw = find_control(page, "tailnet-members");
    ASSERT_EQ(sw != nullptr, c.shown);
    if (sw) {
      EXPECT_EQ(sw->state, c.state);
    }
  }
}

TEST(SettingsSections, ThePasskeyRow) {
  struct Case {
    const char* name;
    bool signed_in;
    bool on_account;
    bool open_off;
    bool shown;
    std::string state;
  };
  const Case cases[] = {
      {"not signed in, on", false, false, false, false, ""},
      {"not signed in, turned off", false, false, true, true, "off"},
      {"signed in, not on the account", true, false, false, false, ""},
      {"on the account", true, true, false, true, "on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsView v = opened();
    v.own_key = "k-own";
    if (c.signed_in) {
      v.account.emplace();
      v.account->emplace_back();
      v.account->back().key = c.on_account ? "k-own" : "k-other";
    }
    HostSnapshot s;
    s.settings.account_open_off = c.open_off;
    SettingsActions actions;
    const Page page = settings_page(v, s, actions);
    EXPECT_EQ(find_row(page, "My passkey opens this computer") != nullptr, c.shown);
    const Control* sw = find_control(page, "account-open");
    ASSERT_EQ(sw != nullptr, c.shown);
    if (sw) {
      EXPECT_EQ(sw->state, c.state);
    }
  }
}

TEST(SettingsSections, TheTokenByItsLength) {
  struct Case {
    size_t bytes;
    size_t dots;
  };
  for (const Case c : {Case{0, 8}, Case{5, 8}, Case{12, 12}, Case{40, 24}}) {
    SCOPED_TRACE(c.bytes);
    HostSnapshot s;
    s.token = std::string(c.bytes, 'x');
    for (const bool shown : {false, true}) {
      SettingsView v = opened();
      v.token_shown = shown;
      SettingsActions actions;
      const Page page = settings_page(v, s, actions);
      const Control* text = find_control(page, "token-text");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->kind, ControlKind::mono_text);
      std::string dots;
      for (size_t i = 0; i < c.dots; ++i) dots += "\u2022";
      EXPECT_EQ(text->label, shown ? s.token : dots);
      const Control* eye = find_control(page, "show-token");
      ASSERT_NE(eye, nullptr);
      EXPECT_EQ(eye->icon, shown ? "eye-off" : "eye");
      EXPECT_EQ(eye->tooltip, shown ? "Hide the token" : "Show the token");
    }
  }
}

TEST(SettingsSections, TheNewTokenRowWhileChanging) {
  for (const bool editing : {false, true}) {
    SettingsView v = opened();
    v.token_editing = editing;
    v.new_token_text = "typed so far";
    SettingsActions actions;
    const Page page = settings_page(v, HostSnapshot{}, actions);
    EXPECT_EQ(find_control(page, "change-token")->label, editing ? "Done" : "Change\u2026");
    const Control* input = find_control(page, "new-token-input");
    ASSERT_EQ(input != nullptr, editing);
    if (!editing) continue;
    EXPECT_EQ(input->kind, ControlKind::secret_input);
    EXPECT_EQ(input->state, "typed so far");
    EXPECT_EQ(input->placeholder, "A new token (12+ characters)");
    EXPECT_NE(find_row(page, "New token")->description.find("12+ characters"), std::string::npos);
    const auto* random = std::get_if<ConfirmClick>(actions.find("reset-token"));
    ASSERT_NE(random, nullptr) << "Random asks first";
    EXPECT_EQ(random->kind, ConfirmKind::new_token);
  }
}

TEST(SettingsSections, TheRecordingRow) {
  testing::ConfigEnv env;
  struct Case {
    const char* name;
    bool managed;
    std::optional<std::filesystem::path> folder;
  };
  const Case cases[] = {
      {"the default folder", false, std::nullopt},
      {"a folder set", false, std::filesystem::path("/srv/rec")},
      {"managed", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostSnapshot s;
    s.settings.recordings_dir = c.folder;
    if (c.managed) s.policies.emplace("record", "on");
    SettingsActions actions;
    const Page page = settings_page(opened(), s, actions);
    const Row* row = find_row(page, "Record every session");
    ASSERT_NE(row, nullptr);
    const std::string folder = default_recordings_dir(s.settings).string();
    EXPECT_EQ(row->description,
              "Saved as videos in " + folder + "." + std::string(c.managed ? " Managed by your organization." : ""));
    EXPECT_EQ(find_control(page, "record")->enabled, !c.managed);
    const auto* open = std::get_if<FolderClick>(actions.find("open-rec"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->path, folder);
    EXPECT_TRUE(open->make);
  }
}

TEST(SettingsSections, TheNetworkInputs) {
  SettingsView v = opened();
  v.input_texts.emplace("relay", "https://mine.example");
  SettingsActions actions;
  const Page page = settings_page(v, HostSnapshot{}, actions);
  const Row* relay = find_row(page, "Your own relay");
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->description, "A server you run, instead of accounts.example, for reaching from anywhere.");
  EXPECT_EQ(relay->controls.front().id, "setting-relay");
  EXPECT_EQ(relay->controls.front().state, "https://mine.example");
  EXPECT_TRUE(relay->controls.front().placeholder.starts_with("https://"));
  EXPECT_EQ(find_control(page, "setting-bind")->placeholder, "tailscale, 127.0.0.1");
  EXPECT_EQ(find_control(page, "setting-forward-ports")->placeholder, "3000, 8888");
  EXPECT_EQ(find_row(page, "Listen on")->description,
            "Blank: everywhere. tailscale: only your tailnet. Or addresses. Restart to apply.");

  // A host started with --bind listens there whatever the setting says.
  HostSnapshot started;
  started.status = Status{};
  started.status->bind = "127.0.0.1";
  const Page bound = settings_page(v, started, actions);
  EXPECT_EQ(find_row(bound, "Listen on")->description,
            "It listens on 127.0.0.1 now, as its command line says; this applies when it starts without --bind. "
            "Blank: everywhere. tailscale: only your tailnet. Or addresses.");
}

// ---- the clicks over the real operations ----------------------------------

struct RealRig {
  RealRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    hooks.commit_setting = [this](std::string_view key, std::string_view text) {
      prefs_commit_input(key, text, PrefsCommit{context, 1, ops, [this](std::string_view k, const std::string& t) {
                                                  app->input_changed(settings_input_id(k), t);
                                                }});
    };
    auto o = std::make_shared<JobOps>(job_ops_default(io));
    o->shell_open = [this](std::string_view address) { opened.emplace_back(address); };
    o->feedback_send = [this](std::string_view message, std::string_view source) -> Result<void> {
      sent.push_back(std::string(source) + ": " + std::string(message));
      return {};
    };
    o->service_site = [] { return std::string("accounts.example"); };
    ops = o;
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, ops, hooks, StartOptions{});
    ports.confirmed = [this](ConfirmKind kind) { confirms.push_back(kind); };
    ports.redrawn = [] {};
    ports.copied = [this](std::string_view text) { clipboard = std::string(text); };
    work.update_refusal = [] { return std::optional<std::string>(); };
    ports.folder_asked = [this](std::function<void(const std::vector<std::string>&)> answer) {
      picker = std::move(answer);
    };
    site = std::make_unique<SettingsSite>(*app, store, context, 1, ops, ports, work);
    world.drain();
  }
  Page show(HostSnapshot s = {}) {
    store->apply_host_state(std::move(s));
    app->select_page(6);
    world.drain();
    return app->frame().page;
  }
  Page page() {
    world.drain();
    return app->frame().page;
  }
  // The last notice since the one before.
  std::string notice() {
    world.drain();
    if (notices.notices.empty()) return "(none)";
    std::string text = notices.notices.back().text;
    notices.notices.clear();
    return text;
  }

  testing::ConfigEnv env;
  boost::asio::io_context io;
  store_fakes::FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  std::shared_ptr<const JobOps> ops;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
  TestPorts ports;
  SiteWork work;
  std::unique_ptr<SettingsSite> site;
  std::vector<std::string> opened;
  std::vector<std::string> sent;
  std::vector<ConfirmKind> confirms;
  std::optional<std::string> clipboard;
  std::function<void(const std::vector<std::string>&)> picker;
};

TEST(SettingsSectionsClicks, TheTokenShownCopiedAndSet) {
  RealRig rig;
  HostSnapshot s;
  s.token = "old-token-0123456789";
  rig.show(s);
  ASSERT_TRUE(rig.site->click("advanced", "open"));
  EXPECT_EQ(find_control(rig.page(), "token-text")->label, token_dots(s.token));
  ASSERT_TRUE(rig.site->click("show-token", ""));
  EXPECT_EQ(find_control(rig.page(), "token-text")->label, s.token);

  ASSERT_TRUE(rig.site->click("copy-token", ""));
  EXPECT_EQ(rig.clipboard, s.token);
  EXPECT_EQ(rig.notice(), "Token copied.");

  ASSERT_TRUE(rig.site->click("change-token", ""));
  ASSERT_NE(find_control(rig.page(), "new-token-input"), nullptr);
  rig.app->input_changed("new-token-input", "kept while closed 1234");
  // "Done" hides the row and keeps what was typed.
  ASSERT_TRUE(rig.site->click("change-token", ""));
  EXPECT_EQ(find_control(rig.page(), "new-token-input"), nullptr);
  EXPECT_FALSE(rig.site->click("set-token", "")) << "no Set while the row is hidden";
  ASSERT_TRUE(rig.site->click("change-token", ""));
  EXPECT_EQ(find_control(rig.page(), "new-token-input")->state, "kept while closed 1234");

  const std::string fresh = "a-new-token-of-20-ch";
  rig.app->input_changed("new-token-input", fresh);
  ASSERT_TRUE(rig.site->click("set-token", ""));
  EXPECT_EQ(rig.app->input("new-token-input")->text, "") << "read and emptied at the click";
  const std::string saved = rig.notice();
  EXPECT_EQ(saved, "Token saved.");
  EXPECT_EQ(saved.find(fresh), std::string::npos);
  auto file = read_file(token_file_path());
  ASSERT_TRUE(file.bytes);
  EXPECT_EQ(text::trim(*file.bytes), fresh);

  // Random asks first and writes nothing meanwhile.
  ASSERT_TRUE(rig.site->click("reset-token", ""));
  EXPECT_EQ(rig.confirms, std::vector<ConfirmKind>{ConfirmKind::new_token});
  rig.world.drain();
  EXPECT_EQ(text::trim(*read_file(token_file_path()).bytes), fresh);
  for (const auto& n : rig.notices.notices) EXPECT_EQ(n.text.find(s.token), std::string::npos);
}

TEST(SettingsSectionsClicks, ReachFromAnywhereWritesTheMarker) {
  RealRig rig;
  rig.show();
  ASSERT_TRUE(rig.site->click("advanced", "open"));
  rig.page();
  const auto marker = remote_marker_path();
  rig.env.write_config("support-remote-on", "1");
  // The switch's new state comes with the click, whatever was drawn.
  for (const bool on : {true, false, true}) {
    ASSERT_TRUE(rig.site->click("remote-s", on ? "on" : "off"));
    rig.notice();
    EXPECT_EQ(std::filesystem::exists(marker), on);
  }
  EXPECT_FALSE(std::filesystem::exists(support_marker_path())) << "support no longer turns it back off";
}

TEST(SettingsSectionsClicks, FeedbackLogsAndTheRecordingsFolder) {
  RealRig rig;
  HostSnapshot s;
  s.settings.recordings_dir = rig.env.root() / "videos" / "deep";
  rig.show(s);
  ASSERT_TRUE(rig.site->click("troubleshoot", "open"));
  ASSERT_TRUE(rig.site->click("advanced", "open"));
  rig.page();

  rig.app->input_changed("feedback-input", "   ");
  ASSERT_TRUE(rig.site->click("send-feedback", ""));
  EXPECT_EQ(rig.notice(), "write something first");
  EXPECT_TRUE(rig.sent.empty());
  rig.app->input_changed("feedback-input", " the cursor lags ");
  ASSERT_TRUE(rig.site->click("send-feedback", ""));
  EXPECT_EQ(rig.app->input("feedback-input")->text, "");
  EXPECT_EQ(rig.notice(), "Thanks! Feedback sent.");
  EXPECT_EQ(rig.sent, std::vector<std::string>{"app: the cursor lags"});

  ASSERT_TRUE(rig.site->click("logs", ""));
  ASSERT_TRUE(rig.site->click("open-rec", ""));
  rig.world.drain();
  EXPECT_EQ(rig.opened, (std::vector<std::string>{host_log_dir().string(), s.settings.recordings_dir->string()}));
  EXPECT_TRUE(std::filesystem::is_directory(*s.settings.recordings_dir)) << "made with its parents before it opens";

  ASSERT_TRUE(rig.site->click("choose-rec", ""));
  ASSERT_TRUE(rig.picker);
  const std::string chosen = (rig.env.root() / "chosen").string();
  rig.picker({chosen});
  EXPECT_EQ(rig.notice().empty(), false);
  auto value = settings_get(settings_load(), "recordings-dir");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, chosen);

  ASSERT_TRUE(rig.site->click("open-teams", ""));
  EXPECT_EQ(rig.app->page(), 7);
}

TEST(SettingsSectionsClicks, TheNetworkValuesAreCheckedByTheSettings) {
  struct Case {
    const char* key;
    const char* typed;
    const char* notice;
    const char* stored;  // what settings.json's value reads as afterwards
  };
  const Case cases[] = {
      {"relay", "http://10.0.0.2", "expected an https:// URL (or http://localhost)", ""},
      {"relay", " https://relay.example.com/ ", "Saved.", "https://relay.example.com"},
      {"forward-ports", "80,65536", "65536 isn't a port", ""},
      {"forward-ports", "3000, 8888", "Saved.", "3000,8888"},
  };
  RealRig rig;
  rig.show();
  ASSERT_TRUE(rig.site->click("advanced", "open"));
  rig.page();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.typed);
    const std::string id = settings_input_id(c.key);
    const std::string before = *settings_get(settings_load(), c.key);
    rig.app->input_committed(id, c.typed);
    EXPECT_EQ(rig.notice(), c.notice);
    const bool refused = std::string_view(c.notice) != "Saved.";
    EXPECT_EQ(*settings_get(settings_load(), c.key), refused ? before : std::string(c.stored));
    // A refused value stays as typed; a saved one shows as stored.
    EXPECT_EQ(find_control(rig.page(), id)->state, refused ? std::string(c.typed) : std::string(c.stored));
  }
}

}  // namespace
}  // namespace quelt::app
