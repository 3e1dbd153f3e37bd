// One window's sites on the fake executors: a click reaches the site of
// the page shown and only it, and what the sites ask of the window reaches
// its ports.
#include "app/window_sites.h"

#include <gtest/gtest.h>

#include "app/mcp_clients.h"
#include "app/page_testing.h"
#include "app/root_view.h"
#include "app/settings_site.h"
#include "app/start_options.h"
#include "app/store_fakes_test.h"
#include "app/teams/teams_page.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

struct RecordedPorts final : WindowPorts {
  void copy_text(std::string_view text) override { copied.emplace_back(text); }
  void redraw() override { ++redraws; }
  void set_input_text(const std::string& input, const std::string& text) override { inputs.emplace_back(input, text); }
  void confirm(ConfirmKind kind) override { confirms.push_back(kind); }
  void choose_folder(std::function<void(const std::vector<std::string>&)>) override { ++pickers; }
  float text_size() const override { return size; }
  void set_text_size(float s) override { size = s; }

  std::vector<std::string> copied;
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<ConfirmKind> confirms;
  int redraws = 0, pickers = 0;
  float size = 14;
};

struct Window {
  Window() {
    store = world.make();
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    auto ops = std::make_shared<JobOps>();
    ops->service_site = [] { return std::string("accounts.example"); };
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, ops, hooks, StartOptions{});
    SiteWork work;
    work.machine_line = [] { return std::string("This computer"); };
    work.start_host = []() -> Result<void> { return {}; };
    work.refresh_machines = [this] { ++refreshes; };
    work.check_clients = [this] {
      ++checks;
      return std::vector<McpClientStatus>{{true, McpClient::cursor, false}};
    };
    sites = std::make_unique<WindowSites>(*app, store, context, 1, ops, ports, work);
    HostSnapshot s;
    s.status = Status{};
    s.token = "a-token-of-this-host";
    world.snapshot = s;
    store->apply_host_state(s);
    world.drain();
  }
  Page show(uint8_t page) {
    app->select_page(page);
    world.drain();
    return app->frame().page;
  }

  testing::ConfigEnv env;
  store_fakes::FakeWorld world;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<Store> store;
  std::shared_ptr<AppContext> context;
  std::unique_ptr<QueltApp> app;
  RecordedPorts ports;
  std::unique_ptr<WindowSites> sites;
  int refreshes = 0;
  int checks = 0;
};

TEST(WindowSites, AClickReachesTheShownPagesSiteAndItsPorts) {
  Window w;
  Page page = w.show(kSettingsPage);
  ASSERT_NE(find_control(page, "text-size4"), nullptr);
  EXPECT_TRUE(w.sites->click("text-size4", ""));
  EXPECT_NE(w.ports.size, 14);
  // Opening "Advanced" is the site's own; its token copy goes to the window's clipboard.
  EXPECT_TRUE(w.sites->click("advanced", "on"));
  page = w.show(kSettingsPage);
  ASSERT_NE(find_control(page, "copy-token"), nullptr);
  EXPECT_TRUE(w.sites->click("copy-token", ""));
  EXPECT_EQ(w.ports.copied, std::vector<std::string>{"a-token-of-this-host"});
  ASSERT_TRUE(w.sites->click("change-token", ""));
  page = w.show(kSettingsPage);
  ASSERT_NE(find_control(page, "reset-token"), nullptr);
  EXPECT_TRUE(w.sites->click("reset-token", ""));
  EXPECT_EQ(w.ports.confirms, std::vector<ConfirmKind>{ConfirmKind::new_token});
  // The root view's own controls, and another page's, are none of the sites'.
  EXPECT_FALSE(w.sites->click("nav-Home", ""));
  EXPECT_FALSE(w.sites->click("back-settings", ""));
}

TEST(WindowSites, TeamsBackOpensSettingsWithAdvancedAndMachinesRefreshes) {
  Window w;
  w.show(kTeamsPage);
  EXPECT_TRUE(w.sites->click("back-settings", ""));
  EXPECT_EQ(w.app->page(), kSettingsPage);
  EXPECT_TRUE(w.sites->settings().advanced_open());
  w.show(3);
  EXPECT_TRUE(w.sites->click("refresh-machines", ""));
  EXPECT_EQ(w.refreshes, 1);
}

TEST(WindowSites, TheAgentsPageChecksOnEachVisitAndCopiesThroughThePorts) {
  Window w;
  EXPECT_EQ(w.checks, 0) << "not before the page is entered";
  w.show(kAgentsPage);
  EXPECT_EQ(w.checks, 1);
  const Page page = w.show(kAgentsPage);
  EXPECT_EQ(w.checks, 2);
  ASSERT_NE(find_control(page, "add-Cursor"), nullptr) << "the check's answer is drawn";
  ASSERT_NE(find_control(page, "copy-mcp"), nullptr);
  EXPECT_TRUE(w.sites->click("copy-mcp", ""));
  ASSERT_EQ(w.ports.copied.size(), 1u);
  EXPECT_NE(w.ports.copied[0].find("\"mcpServers\""), std::string::npos);
  w.show(kSettingsPage);
  EXPECT_FALSE(w.sites->click("copy-mcp", "")) << "drawn on a page no longer shown";
  EXPECT_EQ(w.ports.copied.size(), 1u);
  EXPECT_EQ(w.checks, 2);
}

}  // namespace
}  // namespace quelt::app
