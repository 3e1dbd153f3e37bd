// The root view and its sidebar on the fake executors and a Store of
// recording sources: the start options, the state word and badges, the
// update block, the open screens with recording fake views and the wizard's
// opening rule.
#include "app/root_view.h"

#include <gtest/gtest.h>

#include "app/page_testing.h"
#include "app/setup_pages.h"
#include "app/sidebar.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt::app {
namespace {

using store_fakes::FakeWorld;

// A computer in the window; what the root view told it, in order.
class FakeScreen final : public OpenScreen {
 public:
  FakeScreen(viewer::Target target, std::vector<std::string>& log) : target_(std::move(target)), log_(log) {}
  const viewer::Target& target() const override { return target_; }
  std::string name() const override { return target_.name + (target_.token ? " #" + *target_.token : ""); }
  bool live() const override { return live_; }
  bool full_screen() const override { return full_; }
  void set_shown(bool shown) override { log_.push_back(name() + (shown ? " shown" : " hidden")); }
  bool live_ = true;
  bool full_ = false;

 private:
  viewer::Target target_;
  std::vector<std::string>& log_;
};

viewer::Target target_of(std::string name, std::optional<std::string> token = std::nullopt) {
  viewer::Target t;
  t.name = name;
  t.address = "https://" + name + ":8080";
  t.token = std::move(token);
  return t;
}

class RootRig {
 public:
  // Tailscale has answered (not installed) unless `tailnet_answered` is false.
  explicit RootRig(StartOptions start = {}, std::function<void(FakeWorld&)> world_setup = {},
                   bool tailnet_answered = true) {
    world.refusal = std::nullopt;
    if (world_setup) world_setup(world);
    store = world.make();
    if (tailnet_answered) store->apply_tailnet(TailnetList{TailnetState{1, ""}, {}, {}}, false);
    hooks.redraw = [this] { ++redraws; };
    hooks.set_title = [this](std::string_view t) { titles.emplace_back(t); };
    hooks.make_screen = [this](const viewer::Target& t) {
      auto s = std::make_unique<FakeScreen>(t, log);
      screens.push_back(s.get());
      return s;
    };
    hooks.start_link = [this](SetupLinkRequest r) {
      log.push_back("link " + std::to_string(r.generation) + " at " + std::to_string(r.step));
    };
    hooks.start_turn_on = [this](TurnOnRequest r) {
      log.push_back("turn on " + std::to_string(r.generation) + (r.tailscale_ready ? " tailscale" : ""));
    };
    hooks.restart_launcher = [this] { log.push_back("restart"); };
    hooks.commit_setting = [this](std::string_view k, std::string_view v) {
      log.push_back("commit " + std::string(k) + "=" + std::string(v));
    };
    hooks.setup_done = [this] { return marker; };
    hooks.write_setup_done = [this]() -> Result<void> {
      log.push_back("write marker");
      if (marker_fails) return make_error("read-only folder");
      marker = true;
      return {};
    };
    hooks.get_help = [this]() -> Result<std::string> {
      log.push_back("get help");
      return help_result;
    };
    hooks.copy_text = [this](std::string_view text) { log.push_back("copy " + std::string(text)); };
    hooks.install_update = [this] {
      ++installs;
      return update_result;
    };
    hooks.relaunch_later = [this] { log.push_back("relaunch"); };
    hooks.quit = [this] { log.push_back("quit"); };
    auto ops = std::make_shared<JobOps>();
    ops->send_chat = [this](std::string_view text) -> Result<std::string> {
      log.push_back("chat [" + std::string(text) + "]");
      return std::string("Sent.");
    };
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, ops, hooks, start);
    // As a page's site does once the view is made: a start page counts as entered.
    app->set_page_entered(kAgentsPage, [this] { log.push_back("agents entered"); });
  }
  void snapshot(HostSnapshot s) {
    store->apply_host_state(std::move(s));
    world.ui->run_ready();
  }
  SidebarModel sidebar(std::optional<std::string> refusal = std::nullopt) const {
    return sidebar_model(*app, refusal, "0.21.0");
  }

  testing::ConfigEnv env;
  FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
  std::vector<FakeScreen*> screens;
  std::vector<std::string> log;
  std::vector<std::string> titles;
  int redraws = 0;
  bool marker = true;
  bool marker_fails = false;
  Result<std::string> help_result = std::string("");
  int installs = 0;
  Result<std::string> update_result = std::string("0.22.0");
};

HostSnapshot running(bool recording, bool accessibility) {
  HostSnapshot s;
  s.status = Status{};
  s.status->screen_recording = recording;
  s.status->accessibility = accessibility;
  s.launcher_installed = true;
  return s;
}

TEST(RootView, TheStartPage) {
  struct Case {
    std::string value;
    std::optional<uint8_t> step;  // the wizard open at
    uint8_t page;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"setup-setup-permissions", 2, 0, {}},
      {"setup-connect", 3, 0, {"link 1 at 3"}},
      {"setup", 0, 0, {}},
      {"setupx", 0, 0, {}},
      {"setup-service", 1, 0, {}},
      {"AI", std::nullopt, 0, {}},
      {"ai", std::nullopt, 5, {"agents entered"}},
      {"teams", std::nullopt, 7, {}},
      {"settings", std::nullopt, 6, {}},
      {"Settings", std::nullopt, 0, {}},
      {"h", std::nullopt, 0, {}},
      {"hi", std::nullopt, 4, {}},
      {"", std::nullopt, 0, {}},
      {"nothing", std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    RootRig rig(StartOptions{c.value, std::nullopt});
    rig.world.drain();
    EXPECT_EQ(rig.app->setup().has_value(), c.step.has_value()) << c.value;
    if (c.step && rig.app->setup()) {
      EXPECT_EQ(rig.app->setup()->step, *c.step) << c.value;
      EXPECT_EQ(rig.app->frame().shows, Frame::Shows::wizard) << c.value;
    }
    EXPECT_EQ(rig.app->page(), c.page) << c.value;
    EXPECT_EQ(rig.log, c.log) << c.value;
  }
}

TEST(RootView, StartOptionsFromTheEnvironment) {
  {
    testing::ScopedEnv page("QUELT_APP_PAGE",
                            "\xff\xfe"
                            "ai");
    testing::ScopedEnv connect("QUELT_APP_CONNECT", std::nullopt);
    EXPECT_FALSE(start_options_from_env().page) << "not UTF-8: unset";
  }
  struct Case {
    std::optional<std::string> connect, token;
    std::optional<std::string> address, got_token;  // none: nothing opens
  };
  const Case cases[] = {
      {"web+quelt://desk.home.arpa:8443#t=abc", std::nullopt, "https://desk.home.arpa:8443", "abc"},
      {"web+quelt://desk.home.arpa:8443#t=abc", "from-launcher", "https://desk.home.arpa:8443", "from-launcher"},
      {"http://10.0.0.5", "tok", "http://10.0.0.5", "tok"},
      {"my desk", "tok", std::nullopt, std::nullopt},
      {std::nullopt, "tok", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv page("QUELT_APP_PAGE", std::nullopt);
    testing::ScopedEnv connect("QUELT_APP_CONNECT", c.connect);
    testing::ScopedEnv token("QUELT_APP_TOKEN", c.token);
    RootRig rig(start_options_from_env());
    const std::string what = c.connect.value_or("(none)");
    ASSERT_EQ(rig.app->screen_count(), c.address ? 1u : 0u) << what;
    if (!c.address) {
      EXPECT_EQ(rig.app->frame().shows, Frame::Shows::page) << what;
      continue;
    }
    EXPECT_EQ(rig.app->screen(0).target().address, *c.address);
    EXPECT_EQ(rig.app->screen(0).target().token, c.got_token) << what;
    EXPECT_EQ(rig.app->frame().shows, Frame::Shows::screen);
    for (const auto& t : rig.titles) EXPECT_EQ(t.find(c.got_token.value_or("\x01")), std::string::npos) << t;
  }
}

TEST(RootView, TheStateWord) {
  struct Case {
    const char* what;
    std::optional<HostSnapshot> snapshot;  // none: nothing applied yet
    const char* word;
  };
  HostSnapshot off;
  off.launcher_installed = true;
  HostSnapshot viewed = running(false, false);
  viewed.viewers = {ViewerRow{1, "Ann's laptop"}};
  HostSnapshot capturing = running(false, true);
  capturing.status->capturing = true;
  const Case cases[] = {
      {"before the first snapshot", std::nullopt, "Checking\u2026"},
      {"no host", off, "Off"},
      {"a viewer, no permissions", viewed, "In use"},
      {"both permissions", running(true, true), "Ready"},
      {"capturing and accessibility", capturing, "Ready"},
      {"no accessibility", running(true, false), "Needs attention"},
      {"no screen recording", running(false, true), "Needs attention"},
  };
  for (const auto& c : cases) {
    RootRig rig;
    if (c.snapshot) rig.snapshot(*c.snapshot);
    EXPECT_EQ(rig.sidebar().state, c.word) << c.what;
  }
}

uint64_t badge(const SidebarModel& m, std::string_view id) {
  for (const auto& e : m.entries) {
    if (e.id == id) return e.badge;
  }
  return 99;
}

TEST(RootView, BadgesAndTheLitEntry) {
  RootRig rig;
  HostSnapshot s = running(true, true);
  s.viewers = {ViewerRow{1, "a"}, ViewerRow{2, "b"}};
  s.pending = {PendingRow{3, "c"}};
  s.messages = {ChatLine{1, "a", false, "hi"}, ChatLine{2, "me", true, "hello"}, ChatLine{3, "b", false, "yo"}};
  s.questions = {QuestionRow{7, false, false, "May I?", {}}};
  rig.snapshot(s);
  SidebarModel m = rig.sidebar();
  EXPECT_EQ(badge(m, "nav-Connected"), 5u);
  EXPECT_EQ(badge(m, "nav-AI agents"), 1u);
  EXPECT_EQ(badge(m, "nav-Home"), 0u);
  std::vector<std::string> ids;
  for (const auto& e : m.entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"nav-Home", "nav-Connected", "nav-Invite", "nav-Machines", "nav-AI agents",
                                           "nav-Settings"}));
  // Seen: only later messages count, and a count past the history gives none.
  rig.app->mark_messages_seen();
  EXPECT_EQ(badge(rig.sidebar(), "nav-Connected"), 3u);
  s.messages.resize(1);
  rig.snapshot(s);
  EXPECT_EQ(badge(rig.sidebar(), "nav-Connected"), 3u) << "seen 3 of a history of 1: no message part";

  auto lit = [&] {
    std::vector<std::string> out;
    for (const auto& e : rig.sidebar().entries) {
      if (e.highlighted) out.push_back(e.id);
    }
    return out;
  };
  EXPECT_EQ(lit(), std::vector<std::string>{"nav-Home"});
  rig.app->select_page(4);
  EXPECT_EQ(lit(), std::vector<std::string>{"nav-Connected"});
  rig.app->select_page(7);
  EXPECT_EQ(lit(), std::vector<std::string>{"nav-Settings"});
  rig.app->open_screen(target_of("desk"));
  EXPECT_EQ(lit(), std::vector<std::string>{});
  ASSERT_EQ(rig.sidebar().screens.size(), 1u);
  EXPECT_EQ(rig.sidebar().screens[0].id, "screen-0");
  EXPECT_TRUE(rig.sidebar().screens[0].highlighted);
  rig.app->select_page(6);
  EXPECT_FALSE(rig.sidebar().screens[0].highlighted);
  EXPECT_EQ(lit(), std::vector<std::string>{"nav-Settings"});
}

TEST(RootView, TheUpdateBlock) {
  struct Case {
    const char* what;
    std::optional<std::string> refusal;
    std::optional<std::string> latest;
    bool checking, installing;
    std::string button, label, line;
    bool busy;
  };
  const Case cases[] = {
      {"refused, newer known", "updates are managed by your organization", "0.22.0", false, false, "", "",
       "Quelt 0.21.0", false},
      {"no answer from the service", std::nullopt, std::nullopt, false, false, "check-updates", "Check for updates",
       "Quelt 0.21.0 \u00b7 couldn't check", false},
      {"equal", std::nullopt, "0.21.0", false, false, "check-updates", "Check for updates",
       "Quelt 0.21.0 \u00b7 up to date", false},
      {"older", std::nullopt, "0.20.9", false, false, "check-updates", "Check for updates",
       "Quelt 0.21.0 \u00b7 up to date", false},
      {"a check running", std::nullopt, "0.21.0", true, false, "check-updates", "Checking\u2026", "Quelt 0.21.0", true},
      {"newer", std::nullopt, "0.22.0", false, false, "update", "Update to 0.22.0", "You have 0.21.0", false},
      {"newer, installing", std::nullopt, "0.22.0", false, true, "update", "Updating\u2026", "You have 0.21.0", true},
  };
  for (const auto& c : cases) {
    RootRig rig({}, [&](FakeWorld& w) { w.latest = c.latest; });
    ASSERT_TRUE(rig.store->check_updates());
    rig.world.drain();
    if (c.checking) {
      ASSERT_TRUE(rig.store->check_updates());
    }
    rig.store->set_installing_update(c.installing);
    const UpdateBlock u = rig.sidebar(c.refusal).update;
    EXPECT_EQ(u.refusal, c.refusal) << c.what;
    EXPECT_EQ(u.button_id, c.button) << c.what;
    EXPECT_EQ(u.label, c.label) << c.what;
    EXPECT_EQ(u.line, c.line) << c.what;
    EXPECT_EQ(u.busy, c.busy) << c.what;
  }
}

TEST(RootView, UpdateClicksStartOneTaskAndAFailureGivesTheButtonBack) {
  RootRig rig({}, [](FakeWorld& w) { w.latest = "0.22.0"; });
  ASSERT_TRUE(rig.store->check_updates());
  rig.world.drain();
  rig.update_result = make_error("the update didn't finish; see update.log in Quelt's logs");
  rig.app->start_update();
  rig.app->start_update();
  EXPECT_EQ(rig.sidebar().update.label, "Updating\u2026");
  rig.world.drain();
  EXPECT_EQ(rig.installs, 1);
  EXPECT_EQ(rig.sidebar().update.label, "Update to 0.22.0");
  EXPECT_FALSE(rig.sidebar().update.busy);
  ASSERT_EQ(rig.notices.notices.size(), 1u);
  EXPECT_EQ(rig.notices.notices[0].text, "the update didn't finish; see update.log in Quelt's logs");

  rig.update_result = std::string("0.22.0");
  rig.app->start_update();
  rig.world.drain();
  EXPECT_EQ(rig.installs, 2);
  EXPECT_EQ(rig.notices.notices.back().text, "Updated to 0.22.0. Reopening\u2026");
  EXPECT_EQ(rig.log, (std::vector<std::string>{"relaunch", "quit"}));
}

TEST(RootView, OpenScreens) {
  RootRig rig;
  rig.app->open_screen(target_of("a"));
  rig.app->open_screen(target_of("b"));
  rig.app->open_screen(target_of("c"));
  ASSERT_EQ(rig.app->screen_count(), 3u);
  EXPECT_EQ(rig.app->selected_screen(), 2u);

  // The same computer again: its screen is selected, nothing connects twice.
  rig.log.clear();
  rig.app->open_screen(target_of("a", "other"));
  EXPECT_EQ(rig.app->screen_count(), 3u);
  EXPECT_EQ(rig.screens.size(), 3u);
  EXPECT_EQ(rig.app->selected_screen(), 0u);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"a shown", "b hidden", "c hidden"}));

  rig.log.clear();
  rig.app->select_open_screen(2);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"a hidden", "b hidden", "c shown"}));
  EXPECT_EQ(rig.app->frame().shows, Frame::Shows::screen);
  rig.screens[2]->full_ = true;
  EXPECT_FALSE(rig.app->frame().sidebar) << "a full screen hides the sidebar";
  rig.screens[2]->full_ = false;
  EXPECT_TRUE(rig.app->frame().sidebar);

  // Closing the shown one: the page is back, the title "Quelt", indexes shift.
  rig.titles.clear();
  rig.app->select_open_screen(1);
  rig.screens[1]->closed();
  EXPECT_EQ(rig.app->screen_count(), 3u) << "removed on a later turn, not inside the event";
  rig.world.ui->run_ready();
  ASSERT_EQ(rig.app->screen_count(), 2u);
  EXPECT_EQ(rig.app->screen(1).name(), "c");
  EXPECT_FALSE(rig.app->showing_screen());
  EXPECT_EQ(rig.app->frame().shows, Frame::Shows::page);
  EXPECT_EQ(rig.titles.back(), "Quelt");
  EXPECT_EQ(rig.sidebar().screens.back().id, "screen-1");

  // A token typed into the refused first screen: a fresh screen at the end, shown.
  rig.screens[0]->connect_with_token("typed-token");
  rig.world.ui->run_ready();
  ASSERT_EQ(rig.app->screen_count(), 2u);
  EXPECT_EQ(rig.app->screen(0).name(), "c");
  EXPECT_EQ(rig.app->screen(1).name(), "a #typed-token");
  EXPECT_EQ(rig.app->selected_screen(), 1u);

  // An index past the end counts as none.
  rig.app->select_open_screen(5);
  EXPECT_FALSE(rig.app->showing_screen());
  EXPECT_EQ(rig.app->frame().shows, Frame::Shows::page);
}

TEST(RootView, TheWizardsOpeningRule) {
  struct Case {
    const char* what;
    bool launcher, marker, dismissed;
    bool opens;
  };
  const Case cases[] = {
      {"nothing set up", false, false, false, true},
      {"launcher installed", true, false, false, false},
      {"marker", false, true, false, false},
      {"dismissed since the start", false, false, true, false},
  };
  for (const auto& c : cases) {
    RootRig rig;
    rig.marker = c.marker;
    if (c.dismissed) rig.app->setup_finish();
    EXPECT_FALSE(rig.app->setup()) << c.what << ": nothing before a snapshot";
    HostSnapshot s;
    s.launcher_installed = c.launcher;
    rig.snapshot(s);
    EXPECT_EQ(rig.app->setup().has_value(), c.opens) << c.what;
    if (c.opens) {
      EXPECT_EQ(rig.app->setup()->step, 0) << c.what;
    }
  }
}

TEST(RootView, PermissionsMoveToConnectOnce) {
  RootRig rig(StartOptions{"setup-permissions", std::nullopt});
  ASSERT_TRUE(rig.app->setup());
  rig.snapshot(running(true, false));
  EXPECT_EQ(rig.app->setup()->step, 2);
  EXPECT_TRUE(rig.log.empty());
  rig.snapshot(running(true, true));
  EXPECT_EQ(rig.app->setup()->step, 3);
  HostSnapshot again = running(true, true);
  again.viewers = {ViewerRow{1, "x"}};
  rig.snapshot(again);
  EXPECT_EQ(rig.log, std::vector<std::string>{"link 1 at 3"});
}

TEST(RootView, TurnOnStep) {
  // No host yet: the turn-on task with a new attempt.
  RootRig rig(StartOptions{"setup", std::nullopt});
  rig.app->setup_turn_on_step();
  EXPECT_EQ(rig.app->setup()->step, 1);
  EXPECT_TRUE(rig.app->setup()->busy);
  EXPECT_EQ(rig.log, std::vector<std::string>{"turn on 1"});
  // The host already runs: straight to the connect step.
  rig.snapshot(running(true, true));
  rig.log.clear();
  rig.app->setup_turn_on_step();
  EXPECT_EQ(rig.app->setup()->step, 3);
  EXPECT_EQ(rig.log, std::vector<std::string>{"link 2 at 3"}) << "no second turn-on";
  // Without the wizard nothing starts.
  RootRig shut;
  shut.app->setup_turn_on_step();
  EXPECT_TRUE(shut.log.empty());
}

TEST(RootView, ATurnOnResultForAnotherAttemptStillRefreshesAndDraws) {
  RootRig rig(StartOptions{"setup", std::nullopt});
  rig.app->setup_turn_on_step();
  rig.app->setup_turn_on_step();  // generation 2 makes the first stale
  const SetupState before = *rig.app->setup();
  const int redraws = rig.redraws;
  rig.app->turn_on_finished(TurnOnRequest{1, 1, false}, Result<void>{});
  EXPECT_EQ(*rig.app->setup(), before);
  EXPECT_EQ(rig.notices.refreshes, 1);
  EXPECT_GT(rig.redraws, redraws);
  rig.log.clear();
  rig.app->turn_on_finished(TurnOnRequest{2, 1, false}, Result<void>{});
  EXPECT_EQ(rig.app->setup()->step, 3);
  EXPECT_TRUE(rig.app->setup()->busy) << "the link task runs";
  EXPECT_EQ(rig.log, std::vector<std::string>{"link 3 at 3"});
  EXPECT_EQ(rig.notices.refreshes, 2);
}

// Each round: the 8 s timer, then the restart on the pool, then its return.
void permission_round(RootRig& rig) {
  rig.world.ui->advance(std::chrono::seconds(8));
  while (rig.world.background->run_oldest()) rig.world.ui->run_ready();
  rig.world.ui->run_ready();
}

TEST(RootView, ThePermissionWaitRestartsThreeTimesAtMostAndStopsOnceAllowed) {
  RootRig rig(StartOptions{"setup-permissions", std::nullopt});
  rig.snapshot(running(false, false));
  rig.app->setup_permission_wait();
  ASSERT_TRUE(rig.app->setup()->waiting);
  rig.app->setup_permission_wait();  // a second "Allow…" starts no second wait
  rig.world.ui->advance(std::chrono::seconds(7));
  EXPECT_TRUE(rig.log.empty()) << "nothing before 8 s";
  rig.world.ui->advance(std::chrono::seconds(1));
  while (rig.world.background->run_oldest()) rig.world.ui->run_ready();
  rig.world.ui->run_ready();
  EXPECT_EQ(rig.log, std::vector<std::string>{"restart"});
  permission_round(rig);
  permission_round(rig);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"restart", "restart", "restart"}));
  EXPECT_FALSE(rig.app->setup()->waiting);
  permission_round(rig);
  EXPECT_EQ(rig.log.size(), 3u) << "no fourth restart";

  // The screen already allowed: the first check ends the wait, no restart.
  RootRig allowed(StartOptions{"setup-permissions", std::nullopt});
  allowed.snapshot(running(true, false));
  allowed.app->setup_permission_wait();
  permission_round(allowed);
  EXPECT_TRUE(allowed.log.empty());
  EXPECT_FALSE(allowed.app->setup()->waiting);
}

TEST(RootView, InputsChatAndNotes) {
  RootRig rig;
  ASSERT_TRUE(rig.app->input("chat-input"));
  EXPECT_EQ(rig.app->input("chat-input")->placeholder, "Message everyone viewing\u2026");
  const TextInput* token = rig.app->input("new-token-input");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->placeholder, "A new token (12+ characters)");
  EXPECT_TRUE(token->secret);

  rig.app->input_changed("chat-input", "on my way");
  rig.app->input_committed("chat-input", "on my way");
  EXPECT_EQ(rig.app->input("chat-input")->text, "") << "emptied before the job runs";
  EXPECT_TRUE(rig.log.empty());
  rig.world.drain();
  EXPECT_EQ(rig.log, std::vector<std::string>{"chat [on my way]"});

  // Leaving the chat sends nothing; leaving a setting commits it, as Enter does.
  rig.app->input_left("chat-input", "typed, then clicked away");
  rig.world.drain();
  EXPECT_EQ(rig.log, std::vector<std::string>{"chat [on my way]"});
  EXPECT_EQ(rig.app->input("chat-input")->text, "typed, then clicked away");
  rig.app->input_left("setting-name", "Studio");
  EXPECT_EQ(rig.log.back(), "commit name=Studio");
  rig.app->input_committed("setting-name", "Den");
  EXPECT_EQ(rig.log.back(), "commit name=Den");
  EXPECT_EQ(rig.app->input("setting-name")->text, "Den");

  // Notes live only while their question waits; one that returns starts empty.
  HostSnapshot s = running(true, true);
  s.questions = {QuestionRow{7, false, false, "May I?", {}}};
  rig.snapshot(s);
  rig.app->question_note(7).text = "only the browser";
  rig.snapshot(running(true, true));
  EXPECT_TRUE(rig.app->question_notes().empty());
  rig.snapshot(s);
  EXPECT_EQ(rig.app->question_note(7).text, "");
}

TEST(RootView, SettingsInputsInOrder) {
  testing::ConfigEnv env;
  env.write_config("settings.json", R"({"name": "Den", "oidc_client_secret": "should-not-show"})");
  env.write_config("oidc-secret", "s3cret");
  const auto inputs = settings_inputs();
  ASSERT_EQ(inputs.size(), 20u);
  EXPECT_EQ(inputs[0].id, "setting-recordings-dir");
  EXPECT_EQ(inputs[0].placeholder, "e.g. ~/Videos/Quelt");
  EXPECT_EQ(inputs[4].id, "setting-name");
  EXPECT_EQ(inputs[4].text, "Den");
  EXPECT_EQ(inputs[8].id, "setting-oidc-client-secret");
  EXPECT_EQ(inputs[8].text, "");
  EXPECT_EQ(inputs[8].placeholder, "Not set");
  EXPECT_TRUE(inputs[8].secret);
  EXPECT_EQ(inputs[14].id, "setting-ldap-bind-dn");
  EXPECT_EQ(inputs[14].placeholder, "e.g. account to search with (default anonymous)");
  EXPECT_TRUE(inputs[15].secret);
  EXPECT_EQ(inputs[19].id, "setting-posture-min-browser");
}

TEST(RootView, ABlankListenAddressReadsBlank) {
  for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
           {R"({})", ""},
           {R"({"bind": ["0.0.0.0"]})", ""},
           {R"({"bind": ["127.0.0.1", "tailscale"]})", "127.0.0.1,tailscale"}}) {
    testing::ConfigEnv env;
    env.write_config("settings.json", stored);
    const auto inputs = settings_inputs();
    ASSERT_EQ(inputs[3].id, "setting-bind");
    EXPECT_EQ(inputs[3].text, shown) << stored;
  }
}

// ---- the wizard's transitions

const SetupPage wizard_page(const RootRig& rig) {
  const Frame f = rig.app->frame();
  EXPECT_EQ(f.shows, Frame::Shows::wizard);
  return render_setup_wizard(*f.setup, f.setup_facts);
}

bool page_has(const SetupPage& page, std::string_view id) { return find_control(page.page, id) != nullptr; }

TEST(SetupFlow, ServiceThenConnectRowByRow) {
  RootRig rig(StartOptions{"setup", std::nullopt});
  rig.snapshot(HostSnapshot{});
  ASSERT_EQ(rig.app->setup()->step, kSetupWelcome);

  // Welcome → Service with a turn-on task.
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "choose-install"));
  EXPECT_EQ(rig.app->setup()->step, kSetupService);
  EXPECT_TRUE(rig.app->setup()->busy);
  EXPECT_EQ(rig.log, std::vector<std::string>{"turn on 1"});
  EXPECT_FALSE(page_has(wizard_page(rig), "svc-next"));

  // A failure shows its text and "Try again".
  rig.app->turn_on_finished(TurnOnRequest{1, kSetupService, false}, make_error("Quelt didn't start."));
  EXPECT_EQ(rig.app->setup()->error, "Quelt didn't start.");
  EXPECT_FALSE(rig.app->setup()->busy);
  EXPECT_TRUE(page_has(wizard_page(rig), "retry"));
  EXPECT_FALSE(page_has(wizard_page(rig), "svc-next"));

  // "Continue" under the error once the Store shows a host.
  rig.snapshot(running(true, true));
  EXPECT_TRUE(page_has(wizard_page(rig), "retry"));
  EXPECT_TRUE(page_has(wizard_page(rig), "svc-next"));
  rig.log.clear();
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "svc-next"));
  EXPECT_EQ(rig.app->setup()->step, kSetupConnect);
  EXPECT_FALSE(rig.app->setup()->error) << "the turn-on failure is gone";
  EXPECT_TRUE(rig.app->setup()->busy);
  EXPECT_EQ(rig.log, std::vector<std::string>{"link 2 at 3"});

  // Connect: a failure, then "Try again" clears it and asks again.
  rig.app->link_finished(SetupLinkRequest{2, kSetupConnect}, make_error("Quelt isn't running. Turn it on first."));
  EXPECT_EQ(rig.app->setup()->error, "Quelt isn't running. Turn it on first.");
  EXPECT_FALSE(rig.app->setup()->busy);
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "retry"));
  EXPECT_FALSE(rig.app->setup()->error);
  EXPECT_TRUE(rig.app->setup()->busy);
  EXPECT_EQ(rig.log.back(), "link 3 at 3");

  // The older request's late answer changes nothing, yet refreshes and draws.
  const SetupState before = *rig.app->setup();
  const int refreshes = rig.notices.refreshes;
  const int redraws = rig.redraws;
  rig.app->link_finished(SetupLinkRequest{2, kSetupConnect}, MadeLink{"https://old.example/#t=1", "n", ""});
  EXPECT_EQ(*rig.app->setup(), before);
  EXPECT_EQ(rig.notices.refreshes, refreshes + 1);
  EXPECT_GT(rig.redraws, redraws);

  // The current one's link becomes the QR code and the copy text.
  rig.app->link_finished(SetupLinkRequest{3, kSetupConnect}, MadeLink{"https://new.example/#t=2", "n", ""});
  ASSERT_TRUE(rig.app->setup()->link);
  EXPECT_FALSE(rig.app->setup()->busy);
  const auto target = setup_qr_target(*rig.app->setup(), rig.app->frame().setup_facts);
  EXPECT_EQ(target, "https://new.example/#t=2");
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "copy-setup-url"));
  EXPECT_EQ(rig.log.back(), "copy https://new.example/#t=2");
  ASSERT_FALSE(rig.notices.notices.empty());
  EXPECT_EQ(rig.notices.notices.back(), (Notice{Notice::Kind::success, "Copied."}));
  // "Try again" with a link held asks for none.
  rig.log.clear();
  setup_page_click(*rig.app, wizard_page(rig), "retry");
  EXPECT_TRUE(rig.log.empty());

  // "Done" writes the marker and shows the pages.
  rig.marker = false;
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "finish"));
  EXPECT_FALSE(rig.app->setup());
  EXPECT_FALSE(rig.marker) << "written on the background, not in the click";
  rig.world.drain();
  EXPECT_TRUE(rig.marker);
  EXPECT_EQ(rig.app->frame().shows, Frame::Shows::page);
}

TEST(SetupFlow, ATurnOnFromBeforeSetUpAgainIsDropped) {
  RootRig rig(StartOptions{"setup", std::nullopt});
  setup_page_click(*rig.app, wizard_page(rig), "choose-install");  // generation 1 on Service
  rig.app->setup_again();                                          // back to Welcome while it runs
  rig.app->turn_on_finished(TurnOnRequest{1, kSetupService, false}, make_error("late"));
  EXPECT_EQ(rig.app->setup()->step, kSetupWelcome);
  EXPECT_FALSE(rig.app->setup()->error);
  // A new start on the fresh wizard isn't taken for the old one.
  setup_page_click(*rig.app, wizard_page(rig), "choose-install");
  EXPECT_EQ(rig.log.back(), "turn on 2");
  rig.app->turn_on_finished(TurnOnRequest{1, kSetupService, false}, make_error("late"));
  EXPECT_FALSE(rig.app->setup()->error);
  EXPECT_TRUE(rig.app->setup()->busy);
}

TEST(SetupFlow, PermissionsMoveOnBySkipOrByAnEnabledContinue) {
  struct Case {
    const char* what;
    bool screen, input;
    const char* click;
    bool moves;
  };
  const Case cases[] = {
      {"skip with nothing allowed", false, false, "perm-skip", true},
      {"continue with the input missing", true, false, "perm-next", false},
      {"continue with the screen missing", false, true, "perm-next", false},
      {"allow the input: no such button, no change", false, false, "allow-input", false},
  };
  for (const auto& c : cases) {
    RootRig rig(StartOptions{"setup-permissions", std::nullopt});
    // Each click is on a page drawn for the snapshot before it; the Store
    // change alone moves on only with both.
    rig.snapshot(running(c.screen, c.input));
    ASSERT_EQ(rig.app->setup()->step, kSetupPermissions) << c.what;
    // A Continue drawn disabled and an "Allow…" the input's row never draws
    // are no clicks of the page.
    EXPECT_EQ(setup_page_click(*rig.app, wizard_page(rig), c.click), c.moves) << c.what;
    EXPECT_EQ(rig.app->setup()->step == kSetupConnect, c.moves) << c.what;
    EXPECT_EQ(rig.log.size(), c.moves ? 1u : 0u) << c.what << ": the link request";
  }
}

TEST(SetupFlow, NoLinkRequestWhileTheTailnetAddressServes) {
  RootRig rig(StartOptions{"setup", std::nullopt});
  rig.store->apply_tailnet(TailnetList{TailnetState{5, "ready"}, {}, {}}, false);
  HostSnapshot on = running(true, true);
  on.status->url = "https://box.tail1.ts.net";
  rig.snapshot(on);
  ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "choose-install"));
  EXPECT_EQ(rig.app->setup()->step, kSetupConnect);
  EXPECT_FALSE(rig.app->setup()->busy);
  EXPECT_EQ(rig.app->setup()->generation, 0u);
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(setup_qr_target(*rig.app->setup(), rig.app->frame().setup_facts), "https://box.tail1.ts.net");
}

// Until Tailscale has answered, whether a link is needed is unknown: the
// request waits (the page shows its spinner) and is decided by that answer.
TEST(SetupFlow, TheLinkRequestWaitsForTailscalesFirstAnswer) {
  struct Case {
    const char* what;
    TailnetState answer;
    const char* url;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"the tailnet's address serves", {5, "box.tail1.ts.net"}, "https://box.tail1.ts.net", {}},
      {"Tailscale missing", {1, ""}, "http://10.0.0.5:8080/", {"link 1 at 3"}},
      {"HTTPS off on the tailnet", {4, "box.tail1.ts.net"}, "http://10.0.0.5:8080/", {"link 1 at 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RootRig rig(StartOptions{"setup", std::nullopt}, {}, false);
    HostSnapshot on = running(true, true);
    on.status->url = c.url;
    rig.snapshot(on);
    ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "choose-install"));
    ASSERT_EQ(rig.app->setup()->step, kSetupConnect);
    EXPECT_TRUE(rig.log.empty()) << "no link asked before Tailscale answered";
    EXPECT_TRUE(rig.app->setup()->busy);
    EXPECT_FALSE(setup_qr_target(*rig.app->setup(), rig.app->frame().setup_facts));
    // A host change alone decides nothing.
    rig.snapshot(on);
    EXPECT_TRUE(rig.log.empty());

    rig.store->apply_tailnet(TailnetList{c.answer, {}, {}}, true);
    rig.world.ui->run_ready();
    EXPECT_EQ(rig.log, c.log);
    EXPECT_EQ(rig.app->setup()->busy, !c.log.empty());
    EXPECT_FALSE(rig.app->setup()->link_waits);
    if (c.log.empty()) {
      EXPECT_EQ(setup_qr_target(*rig.app->setup(), rig.app->frame().setup_facts), c.url);
    }
    // Later answers ask nothing more.
    rig.store->apply_tailnet(TailnetList{TailnetState{3, ""}, {}, {}}, true);
    rig.world.ui->run_ready();
    EXPECT_EQ(rig.log, c.log);
  }
}

TEST(SetupFlow, NotNowClosesForTheRunEvenWhenTheMarkerCantBeWritten) {
  for (bool fails : {false, true}) {
    RootRig rig;
    rig.marker = false;
    rig.marker_fails = fails;
    rig.snapshot(HostSnapshot{});
    ASSERT_TRUE(rig.app->setup()) << fails;
    ASSERT_TRUE(setup_page_click(*rig.app, wizard_page(rig), "skip-setup"));
    EXPECT_FALSE(rig.app->setup()) << fails;
    rig.world.drain();
    EXPECT_EQ(rig.marker, !fails);
    HostSnapshot later;
    later.viewers = {ViewerRow{1, "x"}};
    rig.snapshot(later);
    EXPECT_FALSE(rig.app->setup()) << fails << ": not back at a later change";
    // "Set up again" opens it on Welcome and leaves the marker alone.
    rig.log.clear();
    rig.app->setup_again();
    ASSERT_TRUE(rig.app->setup());
    EXPECT_EQ(rig.app->setup()->step, kSetupWelcome);
    EXPECT_TRUE(rig.log.empty());
  }
}

TEST(SetupFlow, GetHelpQuitsOnSuccessAndStaysWithANoticeOnFailure) {
  RootRig ok(StartOptions{"setup", std::nullopt});
  setup_page_click(*ok.app, wizard_page(ok), "choose-help");
  EXPECT_EQ(ok.log, (std::vector<std::string>{"get help", "quit"}));
  RootRig failing(StartOptions{"setup", std::nullopt});
  failing.help_result = make_error("queltw isn't beside this program");
  setup_page_click(*failing.app, wizard_page(failing), "choose-help");
  EXPECT_EQ(failing.log, std::vector<std::string>{"get help"});
  EXPECT_EQ(failing.app->setup()->step, kSetupWelcome);
  ASSERT_EQ(failing.notices.notices.size(), 1u);
  EXPECT_EQ(failing.notices.notices[0], (Notice{Notice::Kind::error, "queltw isn't beside this program"}));
}

}  // namespace
}  // namespace quelt::app
