// The settings page's clicks as drawn in a root view on the fake executors.
#include "app/settings_site.h"

#include <gtest/gtest.h>

#include "app/page_testing.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

struct SiteRig : RootRig {
  SiteRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto o = std::make_shared<JobOps>();
    o->setting_set = [this](std::string_view key, std::string_view value) -> Result<std::string> {
      jobs.push_back("set " + std::string(key) + "=" + std::string(value));
      return std::string();
    };
    o->change_setting = [this](std::string_view key, std::string_view value) -> Result<void> {
      jobs.push_back("change " + std::string(key) + "=" + std::string(value));
      return {};
    };
    o->service_restart = [this]() -> Result<void> {
      jobs.push_back("restart");
      return {};
    };
    o->shell_open = [this](std::string_view address) { jobs.push_back("open " + std::string(address)); };
    o->service_site = [] { return std::string("accounts.example"); };
    start_app(o);
    ports.confirmed = [this](ConfirmKind kind) { confirms.push_back(kind); };
    ports.size_set = [this](float size) { sizes.push_back(size); };
    work.start_host = [this]() -> Result<void> {
      jobs.push_back("first start");
      return {};
    };
    ports.redrawn = [this] { ++redraws; };
    site = std::make_unique<SettingsSite>(*app, store, context, 1, o, ports, work);
    world.drain();
  }
  Page show(HostSnapshot s) {
    store->apply_host_state(std::move(s));
    app->select_page(6);
    world.drain();
    return app->frame().page;
  }

  std::unique_ptr<SettingsSite> site;
  std::vector<std::string> jobs;
  std::vector<ConfirmKind> confirms;
  std::vector<float> sizes;
  int redraws = 0;
};

TEST(SettingsSite, TheClicksOfThePageAsDrawn) {
  SiteRig rig;
  HostSnapshot s;
  s.launcher_installed = true;
  rig.store->apply_tailnet(TailnetList{TailnetState{1, ""}, {}, {}}, false);
  const Page page = rig.show(s);
  EXPECT_EQ(page.title, "Settings");

  EXPECT_TRUE(rig.site->click("privacy", "on"));
  EXPECT_TRUE(rig.site->click("privacy", "off"));
  EXPECT_TRUE(rig.site->click("ask", "2"));
  EXPECT_TRUE(rig.site->click("quelt-on", "on"));
  EXPECT_TRUE(rig.site->click("get-ts", ""));
  rig.world.drain();
  EXPECT_EQ(rig.jobs, (std::vector<std::string>{"set privacy=on", "set privacy=off", "change ask-guests=on",
                                                "change ask-everyone=on", "restart",
                                                "open https://tailscale.com/download/linux"}));

  EXPECT_TRUE(rig.site->click("quelt-on", "off"));
  EXPECT_EQ(rig.confirms, std::vector<ConfirmKind>{ConfirmKind::turn_off}) << "off asks first";
  EXPECT_TRUE(rig.site->click("text-size3", ""));
  EXPECT_EQ(rig.sizes, std::vector<float>{18});

  EXPECT_FALSE(rig.site->troubleshoot_open());
  EXPECT_TRUE(rig.site->click("troubleshoot", "open"));
  EXPECT_TRUE(rig.site->troubleshoot_open());
  EXPECT_EQ(rig.redraws, 1);
  EXPECT_FALSE(rig.site->click("no-such", ""));

  // Another page shown: its ids aren't this page's.
  rig.app->select_page(kAgentsPage);
  rig.world.drain();
  EXPECT_FALSE(rig.site->click("privacy", "on"));
}

TEST(SettingsSite, AdvancedOpensTheOrganisationPage) {
  SiteRig rig;
  rig.show(HostSnapshot{});
  EXPECT_FALSE(rig.site->click("open-teams", "")) << "only drawn with Advanced open";
  EXPECT_TRUE(rig.site->click("advanced", ""));
  rig.show(HostSnapshot{});
  ASSERT_TRUE(rig.site->click("open-teams", ""));
  EXPECT_EQ(rig.app->page(), 7);
}

TEST(SettingsSite, OnWithoutTheLauncherIsTheFirstStart) {
  SiteRig rig;
  rig.show(HostSnapshot{});
  EXPECT_TRUE(rig.site->click("quelt-on", "on"));
  rig.world.drain();
  EXPECT_EQ(rig.jobs, std::vector<std::string>{"first start"});
}

// While a start, restart or stop runs, the switch says so and takes no
// second click; it is itself again once the job ended.
TEST(SettingsSite, TheHostSwitchShowsItsJobWhileItRuns) {
  SiteRig rig;
  const auto host_row = [&] {
    rig.world.ui->run_ready();
    const Page page = rig.app->frame().page;
    const Row* row = find_row(page, "Quelt is on");
    return row != nullptr ? *row : Row{};
  };
  rig.show(HostSnapshot{});
  ASSERT_TRUE(rig.site->click("quelt-on", "on"));
  Row row = host_row();
  EXPECT_EQ(row.description, "Starting\u2026");
  ASSERT_FALSE(row.controls.empty());
  EXPECT_FALSE(row.controls.front().enabled);
  rig.world.drain();
  row = host_row();
  EXPECT_EQ(row.description, "Nobody can connect while it's off.");
  EXPECT_TRUE(row.controls.front().enabled);

  HostSnapshot running;
  running.status = Status{};
  rig.show(running);
  auto ops = std::make_shared<JobOps>();
  ops->launcher_disable = []() -> Result<void> { return {}; };
  ops->service_restart = []() -> Result<void> { return {}; };
  spawn_app_job(rig.context, 1, TurnOff{}, ops);
  EXPECT_EQ(host_row().description, "Turning off\u2026");
  rig.world.drain();
  spawn_app_job(rig.context, 1, RestartHost{}, ops);
  EXPECT_EQ(host_row().description, "Restarting\u2026");
  rig.world.drain();
  EXPECT_TRUE(host_row().controls.front().enabled);
}

}  // namespace
}  // namespace quelt::app
