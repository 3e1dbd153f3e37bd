// The setting rows and the commit of a typed setting, over the real
// settings of a folder of the test's own and the real save.
#include "app/prefs_rows.h"

#include "app/listen_follow_up.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/fake_executor.h"
#include "app/host_actions_settings.h"
#include "app/listen_follow_up.h"
#include "host/firewall_rule.h"
#include "settings/firewall_scope.h"
#include "settings/keys.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

class NoticeHooks final : public AppHooks {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId window) const override { return window == 1 && open; }
  void show_notice(WindowId, Notice notice) override {
    notices.push_back((notice.kind == Notice::Kind::error ? "error " : "") + notice.text);
  }
  void refresh_host_state() override { ++refreshes; }
  std::vector<std::string> notices;
  int refreshes = 0;
  bool open = true;
};

// A firewall of the test's own holding this program's rule.
struct FakeFirewall {
  std::string remote;
  std::shared_ptr<int> elevations = std::make_shared<int>(0);  // pkexec asked for a password
  ListenScopeOps ops() const {
    ListenScopeOps o;
    o.exe = []() -> Result<std::filesystem::path> { return std::filesystem::path("/opt/quelt/bin/quelt"); };
    o.scope = [] { return firewall_scope_from_bind(); };
    o.managed = [] { return true; };
    o.elevated = [] { return false; };
    o.save = [](const std::filesystem::path&, FirewallScope) { return false; };
    o.apply_elevated = [n = elevations](const std::filesystem::path&) { ++*n; };
    o.rules = [r = remote]() -> Result<std::vector<FirewallRule>> {
      return std::vector<FirewallRule>{FirewallRule{"/opt/quelt/bin/quelt", "Quelt", r}};
    };
    return o;
  }
};

struct CommitRig {
  testing::ConfigEnv env;
  boost::asio::io_context io;
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  NoticeHooks hooks;
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &hooks});
  std::map<std::string, std::string> inputs;
  FakeFirewall firewall{"any"};

  PrefsCommit where() {
    auto ops = std::make_shared<JobOps>(job_ops_default(io));
    ops->setting_set = [this](std::string_view key, std::string_view value) {
      return app_setting_set(key, value, app_listen_follow_up(firewall.ops()));
    };
    return PrefsCommit{app, 1, ops,
                       [this](std::string_view key, const std::string& text) { inputs[std::string(key)] = text; }};
  }
  // Every queued save and UI task, until both are idle.
  void settle() {
    while (background->run_oldest() || ui->run_ready() > 0) {
    }
  }
  std::string stored(std::string_view key) {
    auto value = settings_get(settings_load(), key);
    return value ? *value : "<error>";
  }
};

TEST(PrefsCommit, EachCommitSavesOrSaysNothingAsItShould) {
  struct Case {
    const char* name;
    std::string stored_name;  // saved before the commit
    std::string typed;
    std::vector<std::string> notices;
    std::string after;                 // the stored name
    std::optional<std::string> input;  // what the input is set to
  };
  const Case cases[] = {
      {"the stored value", "Studio", "Studio", {}, "Studio", std::nullopt},
      {"the stored value with spaces", "Studio", "  Studio  ", {}, "Studio", std::nullopt},
      {"trimmed", "", "  Studio  ", {"Saved."}, "Studio", "Studio"},
      {"a new name", "Studio", "Den", {"Saved."}, "Den", "Den"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRig rig;
    if (!c.stored_name.empty()) {
      ASSERT_TRUE(settings_update_key("name", c.stored_name));
    }
    prefs_commit_input("name", c.typed, rig.where());
    rig.settle();
    EXPECT_EQ(rig.hooks.notices, c.notices);
    EXPECT_EQ(rig.stored("name"), c.after);
    if (c.input) {
      EXPECT_EQ(rig.inputs["name"], *c.input);
      EXPECT_EQ(rig.hooks.refreshes, 1);
    } else {
      EXPECT_FALSE(rig.inputs.contains("name"));
      EXPECT_EQ(rig.hooks.refreshes, 0);
    }
  }
}

TEST(PrefsCommit, AFocusLossRightAfterASaveSavesNothing) {
  CommitRig rig;
  prefs_commit_input("name", "Studio", rig.where());
  rig.settle();
  ASSERT_EQ(rig.hooks.notices, (std::vector<std::string>{"Saved."}));
  prefs_commit_input("name", rig.inputs["name"], rig.where());
  EXPECT_EQ(rig.background->queued(), 0u);
  rig.settle();
  EXPECT_EQ(rig.hooks.notices.size(), 1u);
}

TEST(PrefsCommit, ASecretEmptiesAtOnceAndAnEmptyOneDoesNothing) {
  CommitRig rig;
  rig.inputs["oidc-client-secret"] = "s3cret";
  prefs_commit_input("oidc-client-secret", " s3cret ", rig.where());
  EXPECT_EQ(rig.inputs["oidc-client-secret"], "") << "emptied before the save runs";
  EXPECT_EQ(rig.background->queued(), 1u);
  rig.settle();
  EXPECT_EQ(rig.hooks.notices, (std::vector<std::string>{"Saved."}));
  EXPECT_EQ(rig.inputs["oidc-client-secret"], "") << "the stored value never comes back";
  EXPECT_EQ(settings_read_oidc_secret(), "s3cret");

  // Enter in the empty input can't clear it.
  rig.inputs.clear();
  prefs_commit_input("oidc-client-secret", "   ", rig.where());
  EXPECT_EQ(rig.background->queued(), 0u);
  EXPECT_FALSE(rig.inputs.contains("oidc-client-secret"));
  EXPECT_EQ(settings_read_oidc_secret(), "s3cret");
}

TEST(PrefsCommit, TheInputShowsTheValueAsStored) {
  CommitRig rig;
  prefs_commit_input("accent", "#FB923C", rig.where());
  rig.settle();
  EXPECT_EQ(rig.hooks.notices, (std::vector<std::string>{"Saved."}));
  EXPECT_EQ(rig.inputs["accent"], "#fb923c");
}

TEST(PrefsCommit, ARefusedValueKeepsWhatWasTyped) {
  CommitRig rig;
  prefs_commit_input("accent", "red", rig.where());
  rig.settle();
  ASSERT_EQ(rig.hooks.notices.size(), 1u);
  EXPECT_NE(rig.hooks.notices[0].find("error "), std::string::npos);
  EXPECT_NE(rig.hooks.notices[0].find("expected a colour like #ff8800"), std::string::npos) << rig.hooks.notices[0];
  EXPECT_FALSE(rig.inputs.contains("accent")) << "the typed text stays";
  EXPECT_FALSE(settings_load().accent);
}

TEST(PrefsCommit, APinnedKeyIsRefusedByThePolicy) {
  CommitRig rig;
  rig.env.machine_policy(R"({"Relay": "https://relay.corp.example"})");
  prefs_commit_input("relay", "https://relay.example.com", rig.where());
  rig.settle();
  ASSERT_EQ(rig.hooks.notices.size(), 1u);
  EXPECT_TRUE(rig.hooks.notices[0].starts_with("error ")) << rig.hooks.notices[0];
  EXPECT_NE(rig.stored("relay"), "https://relay.example.com");
  EXPECT_FALSE(rig.inputs.contains("relay"));
}

TEST(PrefsCommit, NothingLandsOnceTheWindowHasGone) {
  CommitRig rig;
  prefs_commit_input("name", "Den", rig.where());
  rig.hooks.open = false;
  rig.settle();
  EXPECT_TRUE(rig.hooks.notices.empty());
  EXPECT_FALSE(rig.inputs.contains("name"));
  EXPECT_EQ(rig.hooks.refreshes, 0);
  EXPECT_EQ(rig.stored("name"), "Den") << "what the save did stays done";
}

TEST(PrefsCommit, TwoCommitsInFlightBothSurvive) {
  CommitRig rig;
  prefs_commit_input("name", "Den", rig.where());
  prefs_commit_input("relay", "https://relay.example.com", rig.where());
  ASSERT_TRUE(rig.background->run_newest());
  ASSERT_TRUE(rig.background->run_oldest());
  rig.ui->run_ready();
  EXPECT_EQ(rig.stored("name"), "Den");
  EXPECT_EQ(rig.stored("relay"), "https://relay.example.com");
  EXPECT_EQ(rig.hooks.notices, (std::vector<std::string>{"Saved.", "Saved."}));
}

TEST(PrefsCommit, BindShowsTheFirewallsWordAfterSaved) {
  struct Case {
    const char* rule;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"100.64.0.0/10,fd7a:115c:a1e0::/48", {"Saved."}},
      {"any",
       {"Saved.",
        "The firewall rule was not changed. Run `quelt setup` to allow only 100.64.0.0/10 and "
        "fd7a:115c:a1e0::/48."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    CommitRig rig;
    rig.firewall.remote = c.rule;
    prefs_commit_input("bind", "tailscale", rig.where());
    rig.settle();
    EXPECT_EQ(rig.hooks.notices, c.notices);
    EXPECT_EQ(rig.stored("bind"), "tailscale");
    EXPECT_EQ(rig.inputs["bind"], "tailscale");
    EXPECT_EQ(*rig.firewall.elevations, 0) << "the app never asks for an administrator's password here";
  }
}

TEST(RecordingsFolder, TheFirstChosenFolderIsSavedAndACancelIsSilent) {
  CommitRig rig;
  const auto ops = rig.where().ops;
  ASSERT_TRUE(settings_update_key("recordings-dir", "/home/ann/Videos/Quelt"));
  recordings_dir_choose_task(rig.app, 1, ops, {});
  recordings_dir_choose_task(rig.app, 1, ops, {""});
  rig.settle();
  EXPECT_EQ(rig.background->queued(), 0u);
  EXPECT_TRUE(rig.hooks.notices.empty());
  EXPECT_EQ(rig.stored("recordings-dir"), "/home/ann/Videos/Quelt") << "cancelled: unchanged";

  const std::string chosen = (rig.env.root() / "Screen recordings").string();
  recordings_dir_choose_task(rig.app, 1, ops, {chosen, "/elsewhere"});
  rig.settle();
  EXPECT_EQ(rig.stored("recordings-dir"), chosen);
  EXPECT_EQ(rig.hooks.refreshes, 1);

  // The window gone before the answer: the folder is dropped.
  rig.hooks.open = false;
  recordings_dir_choose_task(rig.app, 1, ops, {"/elsewhere"});
  rig.settle();
  EXPECT_EQ(rig.stored("recordings-dir"), chosen);
  rig.hooks.open = true;
  // The app gone: nothing either.
  std::weak_ptr<AppContext> gone;
  recordings_dir_choose_task(gone, 1, ops, {"/elsewhere"});
  rig.settle();
  EXPECT_EQ(rig.stored("recordings-dir"), chosen);
}

TEST(PrefsRows, PinnedKeysShowADisabledControlAndTheNote) {
  HostSnapshot s;
  Row free = prefs_switch_row(s, "privacy", "Privacy screen", "Blank this screen.", true);
  ASSERT_EQ(free.controls.size(), 1u);
  EXPECT_EQ(free.controls[0].id, "privacy");
  EXPECT_EQ(free.controls[0].label, "Privacy screen");
  EXPECT_EQ(free.controls[0].state, "on");
  EXPECT_TRUE(free.controls[0].enabled);
  EXPECT_EQ(free.description, "Blank this screen.");

  s.policies["privacy"] = "on";
  s.policies["name"] = "Den";
  Row pinned = prefs_switch_row(s, "privacy", "Privacy screen", "Blank this screen.", true);
  EXPECT_FALSE(pinned.controls[0].enabled) << "a policy value \"on\" still pins";
  EXPECT_EQ(pinned.description, "Blank this screen. Managed by your organization.");
  Row name = prefs_input_row(s, "name", "Den", "Name in the viewer", "Instead of this computer's name.");
  ASSERT_EQ(name.controls.size(), 1u);
  EXPECT_EQ(name.controls[0].id, "setting-name");
  EXPECT_EQ(name.controls[0].kind, ControlKind::text_input);
  EXPECT_FALSE(name.controls[0].enabled);
  EXPECT_EQ(name.description, "Instead of this computer's name. Managed by your organization.");

  Row secret = prefs_input_row(HostSnapshot{}, "ldap-bind-password", "stored", "Bind password", "");
  EXPECT_EQ(secret.controls[0].kind, ControlKind::secret_input);
  EXPECT_EQ(secret.controls[0].state, "") << "a secret never shows a value";
  EXPECT_TRUE(secret.controls[0].enabled);
}

TEST(PrefsRows, TwoSwitchClicksStartTwoJobs) {
  CommitRig rig;
  auto ops = rig.where().ops;
  spawn_app_job(rig.app, 1, prefs_switch_job("privacy", "on"), ops);
  spawn_app_job(rig.app, 1, prefs_switch_job("privacy", "off"), ops);
  rig.ui->run_ready();
  EXPECT_EQ(rig.background->queued(), 2u);
  ASSERT_TRUE(rig.background->run_oldest());
  EXPECT_TRUE(settings_load().privacy);
  ASSERT_TRUE(rig.background->run_oldest());
  EXPECT_FALSE(settings_load().privacy);
  rig.ui->run_ready();
  EXPECT_EQ(rig.hooks.refreshes, 2);
}

}  // namespace
}  // namespace quelt::app
