// The home page in a root view on the fake executors: the device-link task
// and the page's clicks as drawn.
#include "app/home_site.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/page_testing.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "state/once_values.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

struct HomeRig : RootRig {
  // `adjust` changes the site's work before it is made; `drain` runs what
  // its making queued.
  explicit HomeRig(const std::function<void(HomeRig&)>& adjust = {}, bool drain = true) {
    Status st;
    st.screen_recording = true;
    st.accessibility = true;
    st.url = "http://10.0.0.5:8080";
    world.snapshot.status = st;
    world.snapshot.launcher_installed = true;
    world.snapshot.settings.relay = "https://accounts.example/";
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto job_ops = std::make_shared<JobOps>();
    job_ops->decide_request = [this](uint64_t id, bool allow) -> Result<std::string> {
      decided.emplace_back(id, allow);
      return std::string();
    };
    job_ops->privacy_screen = [this](bool on) -> Result<std::string> {
      privacy.push_back(on);
      return std::string();
    };
    job_ops->service_restart = [this]() -> Result<void> {
      ++restarts;
      return {};
    };
    job_ops->shell_open = [this](std::string_view a) { opened.emplace_back(a); };
    ops = job_ops;
    start_app(ops);
    ports.copied = [this](std::string_view t) { copied.emplace_back(t); };
    work.start_host = [this]() -> Result<void> {
      ++starts;
      return {};
    };
    work.make_device_link = [this]() -> Result<MadeLink> {
      ++made;
      return answer;
    };
    work.machine_line = [] { return std::string("desk \u00B7 Debian"); };
    ports.redrawn = [this] { ++redraws; };
    work.adjust_ops = [this](ComputerRowOps& o) {
      o.has_pass = [this](const std::string& url) {
        ++pass_reads;
        return url == with_pass;
      };
    };
    if (adjust) adjust(*this);
    site = std::make_unique<HomeSite>(*app, store, context, 1, ops, ports, work);
    if (drain) world.drain();
  }
  const Page& page() {
    last = app->frame().page;
    return last;
  }
  const Control* control(std::string_view id) { return find_control(page(), id); }
  Page last;
  void set_snapshot(const std::function<void(HostSnapshot&)>& change) {
    change(world.snapshot);
    store->apply_host_state(world.snapshot);
    world.drain();
  }

  std::shared_ptr<const JobOps> ops;
  std::unique_ptr<HomeSite> site;
  Result<MadeLink> answer = MadeLink{"https://accounts.example/app/#r=k&l=one", "Works on one device.", ""};
  int made = 0, redraws = 0, starts = 0, restarts = 0, pass_reads = 0;
  std::string with_pass = "https://10.0.0.8:8080";
  std::vector<std::string> copied, opened;
  std::vector<std::pair<uint64_t, bool>> decided;
  std::vector<bool> privacy;
};

TEST(HomeSite, TheDeviceLinkTask) {
  HomeRig rig;
  ASSERT_TRUE(rig.store->has_snapshot());
  ASSERT_NE(rig.control("connect-device"), nullptr);
  EXPECT_TRUE(rig.control("connect-device")->enabled);

  // Making: the button is disabled, a second click makes nothing more.
  EXPECT_TRUE(rig.site->click("connect-device"));
  EXPECT_TRUE(rig.site->device_link().making);
  EXPECT_FALSE(rig.control("connect-device")->enabled);
  rig.site->click("connect-device");
  const int refreshes = rig.notices.refreshes;
  rig.world.drain();
  EXPECT_EQ(rig.made, 1);
  EXPECT_FALSE(rig.site->device_link().making);
  ASSERT_TRUE(rig.site->device_link().link);
  EXPECT_EQ(rig.notices.refreshes, refreshes + 1);
  EXPECT_TRUE(rig.notices.notices.empty());
  Page page = rig.page();
  EXPECT_EQ(find_row_by_id(page, "home-status")->title, "Scan with your iPad or phone");
  EXPECT_EQ(find_control(page, "home-qr")->state, "https://accounts.example/app/#r=k&l=one");
  EXPECT_EQ(find_control(page, "connect-device"), nullptr);

  // "Done" drops it, then a failure keeps whatever was held.
  EXPECT_TRUE(rig.site->click("copy-device-link"));
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"https://accounts.example/app/#r=k&l=one"}));
  EXPECT_EQ(rig.notices.notices.back().text, "Link copied.");
  rig.site->device_link_make();  // as the button would, with a link held
  rig.answer = make_error(std::string("Quelt isn't running. Turn it on first."));
  rig.world.drain();
  ASSERT_TRUE(rig.site->device_link().link);
  EXPECT_EQ(rig.site->device_link().link->url, "https://accounts.example/app/#r=k&l=one");
  ASSERT_EQ(rig.notices.notices.back().kind, Notice::Kind::error);
  EXPECT_EQ(rig.notices.notices.back().text, "Quelt isn't running. Turn it on first.");
  EXPECT_EQ(rig.notices.refreshes, refreshes + 2);

  EXPECT_TRUE(rig.site->click("done-device-link"));
  EXPECT_FALSE(rig.site->device_link().link);
  rig.world.drain();
  EXPECT_EQ(find_row_by_id(rig.page(), "home-status")->title, "Ready for connections");
  // A failure with nothing held: the button is back, enabled.
  rig.site->click("connect-device");
  rig.world.drain();
  EXPECT_FALSE(rig.site->device_link().link);
  ASSERT_NE(rig.control("connect-device"), nullptr);
  EXPECT_TRUE(rig.control("connect-device")->enabled);

  // A success replaces the held link; made while a viewer is in, the title stays.
  rig.answer = MadeLink{"https://accounts.example/app/#r=k&l=two", "Works on one device.", ""};
  rig.set_snapshot([](HostSnapshot& s) { s.viewers = {{1, "Ana's iPad"}}; });
  rig.site->click("connect-device");
  rig.world.drain();
  page = rig.page();
  EXPECT_EQ(find_row_by_id(page, "home-status")->title, "In use");
  EXPECT_NE(find_control(page, "copy-device-link"), nullptr);
  EXPECT_EQ(find_control(page, "home-qr")->state, "https://accounts.example/app/#r=k&l=two");
}

TEST(HomeSite, AResultAfterTheWindowClosedIsDropped) {
  HomeRig rig;
  ASSERT_NE(rig.control("connect-device"), nullptr);
  EXPECT_TRUE(rig.site->click("connect-device"));
  rig.notices.open = 0;
  const int refreshes = rig.notices.refreshes;
  rig.world.drain();
  EXPECT_EQ(rig.made, 1);
  EXPECT_FALSE(rig.site->device_link().link);
  EXPECT_EQ(rig.notices.refreshes, refreshes);
}

TEST(HomeSite, AResultAfterTheSiteWentIsDropped) {
  HomeRig rig;
  ASSERT_NE(rig.control("connect-device"), nullptr);
  EXPECT_TRUE(rig.site->click("connect-device"));
  rig.site.reset();
  rig.world.drain();
  EXPECT_EQ(rig.made, 1);
  EXPECT_TRUE(rig.notices.notices.empty());
}

TEST(HomeSite, TheClicksOfThePageAsDrawn) {
  HomeRig rig;
  rig.set_snapshot([](HostSnapshot& s) {
    s.pending = {{7, "Ana"}};
    s.questions = {QuestionRow{3, true, false, "Which file?", {}}};
    s.viewers = {{1, "Ana's iPad"}};
    s.status->url = "https://desk.tail1.ts.net";
  });
  ASSERT_NE(rig.control("allow-7"), nullptr);
  EXPECT_TRUE(rig.site->click("allow-7"));
  EXPECT_TRUE(rig.site->click("deny-7"));
  EXPECT_FALSE(rig.site->click("allow-8"));
  EXPECT_TRUE(rig.site->click("privacy", "on"));
  EXPECT_TRUE(rig.site->click("copy-url"));
  EXPECT_TRUE(rig.site->click("open-url"));
  EXPECT_TRUE(rig.site->click("copy-install"));
  EXPECT_FALSE(rig.site->click("turn-on"));  // not drawn while the host runs
  rig.world.drain();
  EXPECT_EQ(rig.decided, (std::vector<std::pair<uint64_t, bool>>{{7, true}, {7, false}}));
  EXPECT_EQ(rig.privacy, std::vector<bool>{true});
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"https://desk.tail1.ts.net",
                                                  "curl -fsSL https://accounts.example/install.sh | sh"}));
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://desk.tail1.ts.net"});
  std::vector<std::string> texts;
  for (const auto& n : rig.notices.notices) texts.push_back(n.text);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Address copied."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Copied. Paste it into the other computer's terminal."), texts.end());
  EXPECT_EQ(rig.restarts, 0);
  EXPECT_EQ(rig.starts, 0);

  // Host off: "Turn on Quelt" restarts it through the launcher, or without
  // one starts it afresh, by the flag drawn.
  rig.set_snapshot([](HostSnapshot& s) { s.status.reset(); });
  ASSERT_NE(rig.control("turn-on"), nullptr);
  EXPECT_TRUE(rig.site->click("turn-on"));
  rig.world.drain();
  EXPECT_EQ(rig.restarts, 1);
  EXPECT_EQ(rig.starts, 0);
  rig.set_snapshot([](HostSnapshot& s) { s.launcher_installed = false; });
  (void)rig.page();
  EXPECT_TRUE(rig.site->click("turn-on"));
  rig.world.drain();
  EXPECT_EQ(rig.starts, 1);
  EXPECT_EQ(rig.restarts, 1);

  // Pages: the agents page for an answer, Machines, Invite.
  EXPECT_TRUE(rig.site->click("home-machines"));
  EXPECT_EQ(rig.app->page(), 3);
  EXPECT_FALSE(rig.site->click("make-link"));  // not on the home page now
  rig.app->select_page(kHomePage);
  rig.world.drain();
  (void)rig.page();
  EXPECT_TRUE(rig.site->click("make-link"));
  EXPECT_EQ(rig.app->page(), 2);
  rig.app->select_page(kHomePage);
  (void)rig.page();
  EXPECT_TRUE(rig.site->click("see-ask"));
  EXPECT_EQ(rig.app->page(), kAgentsPage);
}

TEST(HomeSite, NearbyPassesAreLookedUpOffTheUiThread) {
  HomeRig rig;
  rig.world.nearby = {{"n1", "den", "linux", "https://10.0.0.7:8080", *ip_parse("10.0.0.7")},
                      {"n2", "attic", "linux", "https://10.0.0.8:8080", *ip_parse("10.0.0.8")}};
  rig.store->apply_nearby(rig.world.nearby);
  // Drawn before the answers: nobody has a pass yet, and the draw read nothing.
  const Page first = rig.page();
  EXPECT_EQ(rig.pass_reads, 0);
  EXPECT_TRUE(find_row(first, "attic")->description.ends_with("someone there allows it the first time"));
  const int redraws = rig.redraws;
  rig.world.drain();
  EXPECT_EQ(rig.pass_reads, 2);
  EXPECT_EQ(rig.redraws, redraws + 1) << "one answer changed what is drawn";
  EXPECT_TRUE(find_row(rig.page(), "attic")->description.ends_with("lets this computer in"));
  // Drawn again soon after: asked once per address until the time is up.
  rig.world.drain();
  EXPECT_EQ(rig.pass_reads, 2);
  rig.world.ui->advance(std::chrono::seconds(11));
  (void)rig.page();
  rig.world.drain();
  EXPECT_GE(rig.pass_reads, 4);
}

TEST(HomeSite, TheComputersNameIsNeverWaitedForOnTheUiThread) {
  // The name's program hasn't answered when the page is made: the page shows
  // the line without it, the wait runs on the blocking pool, and its answer
  // is drawn when it comes.
  int waits = 0, waits_off_pool = 0;
  HomeRig rig(
      [&](HomeRig& r) {
        r.work.machine_line = []() -> std::optional<std::string> { return std::nullopt; };
        r.work.machine_line_wait = [&waits, &waits_off_pool, background = r.world.background] {
          ++waits;
          if (!background->running()) ++waits_off_pool;
          return std::string("Ann\u2019s desk \u00B7 Debian");
        };
      },
      false);
  EXPECT_EQ(rig.page().description, home_machine_line_unnamed());
  EXPECT_EQ(waits, 0);
  const int redraws = rig.redraws;
  rig.world.drain();
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(waits_off_pool, 0);
  EXPECT_EQ(rig.redraws, redraws + 1);
  EXPECT_EQ(rig.page().description, "Ann\u2019s desk \u00B7 Debian");

  // Known when the page is made: drawn at once, nothing waits.
  int later_waits = 0;
  HomeRig known([&](HomeRig& r) {
    r.work.machine_line = [] { return std::optional<std::string>("den \u00B7 Debian"); };
    r.work.machine_line_wait = [&] {
      ++later_waits;
      return std::string("never");
    };
  });
  EXPECT_EQ(known.page().description, "den \u00B7 Debian");
  EXPECT_EQ(later_waits, 0);
}

}  // namespace
}  // namespace quelt::app
