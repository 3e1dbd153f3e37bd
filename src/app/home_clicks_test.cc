// Every control the home page draws, clicked in a root view on the fake
// executors: each id's effect as a table, no clickable id without one, and
// what a click captured at the draw.
#include <gtest/gtest.h>

#include <set>

#include "app/home_site.h"
#include "app/page_testing.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

constexpr const char* kRestarted = "Quelt restarted. Viewers reconnect by themselves.";
constexpr const char* kLink = "https://accounts.example/app/#r=k&l=one";

// Every effect a click can have, in one log in the order they happened.
struct ClickRig : RootRig {
  ClickRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto o = std::make_shared<JobOps>();
    auto said = [this](std::string what) { log.push_back(std::move(what)); };
    o->service_restart = [said]() -> Result<void> {
      said("restart");
      return {};
    };
    o->decide_request = [said](uint64_t id, bool allow) -> Result<std::string> {
      said((allow ? "allow " : "deny ") + std::to_string(id));
      return std::string();
    };
    o->privacy_screen = [said](bool on) -> Result<std::string> {
      said(on ? "privacy on" : "privacy off");
      return std::string();
    };
    o->account_add = [said]() -> Result<std::string> {
      said("add to account");
      return std::string();
    };
    o->get_help = [said]() -> Result<std::string> {
      said("get help");
      return std::string();
    };
    o->shell_open = [said](std::string_view address) { said("open " + std::string(address)); };
    o->tailscale_launch = [said]() -> Result<std::string> {
      said("tailscale up");
      return std::string();
    };
    start_app(o);
    ports.copied = [said](std::string_view text) { said("copy " + std::string(text)); };
    work.start_host = [said]() -> Result<void> {
      said("first start");
      return {};
    };
    work.make_device_link = [said]() -> Result<MadeLink> {
      said("make link");
      return MadeLink{kLink, "Works on one device.", ""};
    };
    work.machine_line = [] { return std::string("desk \u00B7 Debian"); };
    ports.redrawn = [said] { said("redraw"); };
    site = std::make_unique<HomeSite>(*app, store, context, 1, o, ports, work);
    world.drain();
  }

  Page show(const HostSnapshot& s, uint8_t tailscale = 0) {
    store->apply_tailnet(TailnetList{TailnetState{tailscale, ""}, {}, {}}, false);
    store->apply_host_state(s);
    app->select_page(kHomePage);
    world.drain();
    return app->frame().page;
  }

  // The effects of one click: the log, the notices, then the page it
  // switched to (the home page is shown again after).
  std::vector<std::string> click(std::string_view id, std::string_view value = "") {
    log.clear();
    notices.notices.clear();
    if (!site->click(id, value)) return {"(not drawn)"};
    // Nothing of a job has run yet: a handler never waits for one.
    at_once = log;
    world.drain();
    std::vector<std::string> out = log;
    for (const auto& n : notices.notices) out.push_back((n.kind == Notice::Kind::error ? "error " : "") + n.text);
    if (app->page() != kHomePage) {
      out.push_back("page " + std::to_string(app->page()));
      app->select_page(kHomePage);
      world.drain();
      (void)app->frame();
    }
    return out;
  }

  std::unique_ptr<HomeSite> site;
  std::vector<std::string> log, at_once;
};

struct Case {
  std::string id;
  std::string value;
  std::vector<std::string> effects;
  // Runs on the UI thread as clicked: a copy, a redraw, a page.
  std::vector<std::string> at_once;
};

// Served on the tailnet, a viewer in, one waiting, an agent asking, the
// screen and input not allowed, Tailscale signed out.
HostSnapshot busy() {
  HostSnapshot s;
  Status st;
  st.url = "https://desk.tail1.ts.net/";
  s.status = st;
  s.launcher_installed = true;
  s.settings.relay = "https://accounts.example/";
  s.viewers = {{1, "Ana's iPad \u00B7 Safari"}};
  s.pending = {{7, "Bo"}};
  s.questions = {QuestionRow{3, false, false, "Delete the old backups?", {}}};
  return s;
}

TEST(HomeClicks, EveryControlOfThePage) {
  ClickRig rig;
  const std::string install = "curl -fsSL https://accounts.example/install.sh | sh";
  struct Draw {
    const char* what;
    HostSnapshot snapshot;
    uint8_t tailscale;
    std::vector<Case> cases;
  };
  HostSnapshot https = busy();
  HostSnapshot local = busy();
  local.status->url = "http://10.0.0.5:8080/";
  local.status->screen_recording = local.status->accessibility = true;
  local.viewers.clear();
  local.pending.clear();
  local.questions.clear();
  HostSnapshot off = local;
  off.status.reset();
  HostSnapshot never_started = off;
  never_started.launcher_installed = false;
  const std::vector<Draw> draws = {
      {"busy on the tailnet",
       busy(),
       3,
       {
           {"fix-screen", "", {"(not drawn)"}, {}},
           {"restart-screen", "", {"restart", kRestarted}, {}},
           {"fix-input", "", {"(not drawn)"}, {}},
           {"open-ts", "", {"tailscale up"}, {}},
           {"see-ask", "", {"page 5"}, {}},
           {"deny-7", "", {"deny 7"}, {}},
           {"allow-7", "", {"allow 7"}, {}},
           {"privacy", "on", {"privacy on"}, {}},
           {"privacy", "off", {"privacy off"}, {}},
           {"copy-url",
            "",
            {"copy https://desk.tail1.ts.net/", "Address copied."},
            {"copy https://desk.tail1.ts.net/"}},
           {"open-url", "", {"open https://desk.tail1.ts.net/"}, {}},
           {"account-add", "", {"add to account"}, {}},
           {"copy-install",
            "",
            {"copy " + install, "Copied. Paste it into the other computer's terminal."},
            {"copy " + install}},
           {"home-machines", "", {"page 3"}, {}},
           {"make-link", "", {"page 2"}, {}},
           {"get-help", "", {"get help"}, {}},
       }},
      {"HTTPS off on the tailnet", https, 4, {{"https", "", {"open https://login.tailscale.com/admin/dns"}, {}}}},
      // The device link: made, copied, put away.
      {"served on this network",
       local,
       5,
       {
           {"connect-device", "", {"redraw", "make link", "redraw"}, {"redraw"}},
       }},
      {"host off, the launcher installed", off, 0, {{"turn-on", "", {"restart", kRestarted}, {}}}},
      {"host off, never started", never_started, 0, {{"turn-on", "", {"first start"}, {}}}},
  };
  // Drawn only once the link is made: below.
  std::set<std::string> covered = {"copy-device-link", "done-device-link"};
  for (const auto& d : draws) {
    SCOPED_TRACE(d.what);
    const Page page = rig.show(d.snapshot, d.tailscale);
    for (const auto& c : d.cases) {
      covered.insert(c.id);
      (void)rig.show(d.snapshot, d.tailscale);
      EXPECT_EQ(rig.click(c.id, c.value), c.effects) << c.id << " " << c.value;
      EXPECT_EQ(rig.at_once, c.at_once) << c.id;
    }
    for (const auto& id : clickable_ids(page)) EXPECT_TRUE(covered.contains(id)) << id << " has no case";
  }
  ASSERT_TRUE(rig.site->device_link().link);
  EXPECT_EQ(rig.site->device_link().link->url, kLink);
  const Page linked = rig.show(local, 5);
  for (const auto& id : clickable_ids(linked)) EXPECT_TRUE(covered.contains(id)) << id << " has no case";
  EXPECT_EQ(rig.click("copy-device-link"), (std::vector<std::string>{"copy " + std::string(kLink), "Link copied."}));
  EXPECT_EQ(rig.click("done-device-link"), std::vector<std::string>{"redraw"});
  EXPECT_FALSE(rig.site->device_link().link);
  EXPECT_NE(find_control(rig.app->frame().page, "connect-device"), nullptr);
  EXPECT_EQ(rig.click("copy-device-link"), std::vector<std::string>{"(not drawn)"}) << "the panel is closed";
}

// A click acts on what the page showed when it was drawn, not on what the
// host says since: the request shown, the address shown, the launcher flag.
TEST(HomeClicks, AClickTakesTheValuesOfItsDraw) {
  ClickRig rig;
  HostSnapshot s = busy();
  (void)rig.show(s);
  HostSnapshot later = s;
  later.pending = {{8, "Cy"}};
  later.status->url = "https://other.tail1.ts.net/";
  rig.store->apply_host_state(later);
  EXPECT_EQ(rig.click("allow-7"), std::vector<std::string>{"allow 7"});
  EXPECT_EQ(rig.click("allow-8"), std::vector<std::string>{"(not drawn)"});
  EXPECT_EQ(rig.click("copy-url"), (std::vector<std::string>{"copy https://desk.tail1.ts.net/", "Address copied."}));

  HostSnapshot off = s;
  off.status.reset();
  (void)rig.show(off);
  off.launcher_installed = false;
  rig.store->apply_host_state(off);
  EXPECT_EQ(rig.click("turn-on"), (std::vector<std::string>{"restart", kRestarted}));
}

// Two clicks start two jobs; a failing one says its own text once.
TEST(HomeClicks, TwoClicksTwoJobsAndAFailureSaysItsText) {
  ClickRig rig;
  (void)rig.show(busy());
  rig.log.clear();
  ASSERT_TRUE(rig.site->click("restart-screen"));
  ASSERT_TRUE(rig.site->click("restart-screen"));
  EXPECT_TRUE(rig.log.empty());
  rig.world.drain();
  EXPECT_EQ(rig.log, (std::vector<std::string>{"restart", "restart"}));

  auto failing = std::make_shared<JobOps>();
  failing->get_help = []() -> Result<std::string> { return make_error(std::string("couldn't open Get Help: gone")); };
  rig.work.machine_line = [] { return std::string("desk"); };
  rig.site = std::make_unique<HomeSite>(*rig.app, rig.store, rig.context, 1, failing, rig.ports, rig.work);
  (void)rig.show(busy());
  EXPECT_EQ(rig.click("get-help"), std::vector<std::string>{"error couldn't open Get Help: gone"});
}

// Managed off, a control is drawn disabled and takes no click.
TEST(HomeClicks, ADisabledControlTakesNoClick) {
  ClickRig rig;
  HostSnapshot s = busy();
  s.policies["privacy"] = "off";
  s.policies["remote"] = "off";
  const Page page = rig.show(s);
  ASSERT_NE(find_control(page, "privacy"), nullptr);
  EXPECT_FALSE(find_control(page, "privacy")->enabled);
  EXPECT_EQ(rig.click("privacy", "on"), std::vector<std::string>{"(not drawn)"});
  EXPECT_EQ(rig.click("account-add"), std::vector<std::string>{"(not drawn)"});

  HostSnapshot local = s;
  local.status->url = "http://10.0.0.5:8080/";
  local.policies["links"] = "off";
  (void)rig.show(local);
  EXPECT_EQ(rig.click("connect-device"), std::vector<std::string>{"(not drawn)"});
}

}  // namespace
}  // namespace quelt::app
