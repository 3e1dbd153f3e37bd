// The organisation page's clicks as drawn in a root view on the fake
// executors, with the real operations over a configuration folder of the
// test's own.
#include "app/teams/teams_site.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "acl/rules.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

struct TeamsRig {
  TeamsRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    ops = std::make_shared<JobOps>(job_ops_default(io));
    context = std::make_shared<AppContext>(AppContext{world.ui, world.background, &notices});
    app = std::make_unique<QueltApp>(store, context, 1, ops, hooks, StartOptions{});
    ports.copied = [this](std::string_view text) { copied.emplace_back(text); };
    ports.input_set = [this](std::string_view id, const std::string& text) { app->input_changed(id, text); };
    ports.redrawn = [] {};
    site = std::make_unique<TeamsSite>(*app, context, 1, ops, ports, [this] { ++backs; });
    world.drain();
  }
  // The page as the folder now reads.
  Page show() {
    SnapshotOptions options;
    options.socket = env.root() / "no-host.sock";
    store->apply_host_state(app_snapshot_load(options));
    app->select_page(kTeamsPage);
    world.drain();
    return app->frame().page;
  }
  std::string matcher() const { return app->input(kMatcherInput)->text; }
  std::vector<std::string> rules() const {
    std::vector<std::string> out;
    for (const Rule& r : acl_load()) out.push_back(r.match);
    return out;
  }
  std::string last_notice() const { return notices.notices.empty() ? "" : notices.notices.back().text; }

  testing::ConfigEnv env;
  boost::asio::io_context io;
  store_fakes::FakeWorld world;
  std::shared_ptr<Store> store;
  store_fakes::RecordingHooks notices;
  std::shared_ptr<AppContext> context;
  std::shared_ptr<JobOps> ops;
  RootHooks hooks;
  std::unique_ptr<QueltApp> app;
  TestPorts ports;
  SiteWork work;
  std::unique_ptr<TeamsSite> site;
  std::vector<std::string> copied;
  int backs = 0;
};

TEST(TeamsSite, AddingARuleEmptiesTheMatcherOnlyOnceSaved) {
  TeamsRig rig;
  rig.env.write_config("settings.json", R"({"oidc_allow": ["ann@example.com"]})");
  rig.show();
  rig.app->input_changed(kMatcherInput, "not a matcher");
  ASSERT_TRUE(rig.site->click("add-rule", ""));
  rig.world.drain();
  EXPECT_EQ(rig.last_notice(), "not a matcher isn't an email, @domain, group:name or *");
  EXPECT_EQ(rig.matcher(), "not a matcher");
  EXPECT_EQ(rig.env.read("acl.json"), "<missing>");

  ASSERT_TRUE(rig.site->click("rule-view", "on"));
  rig.app->input_changed(kMatcherInput, "  Bob@Example.COM ");
  rig.show();
  ASSERT_TRUE(rig.site->click("add-rule", ""));
  rig.world.drain();
  EXPECT_EQ(rig.matcher(), "");
  EXPECT_EQ(rig.rules(), (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
  EXPECT_TRUE(acl_load()[1].scope.view_only);
  EXPECT_FALSE(acl_load()[1].scope.ask);
  // Own rules now: the derived suffix has gone.
  const Page page = rig.show();
  for (const auto& section : page.sections) {
    for (const auto& row : section.rows) EXPECT_EQ(row.description.find("from Who may sign in"), std::string::npos);
  }
}

TEST(TeamsSite, ARuleChangedMeanwhileIsNotRemoved) {
  TeamsRig rig;
  rig.env.write_config("acl.json", R"({"rules": [{"match": "group:ops"}, {"match": "*"}]})");
  rig.show();
  // As the command line would: the list changes after the draw.
  ASSERT_TRUE(acl_update([](std::vector<Rule>& rules) -> Result<void> {
    rules.erase(rules.begin());
    return {};
  }));
  const std::string before = rig.env.read("acl.json");
  ASSERT_TRUE(rig.site->click(rule_remove_id(0), ""));
  rig.world.drain();
  EXPECT_EQ(rig.last_notice(), "that rule has already gone");
  EXPECT_EQ(rig.env.read("acl.json"), before);

  rig.show();
  ASSERT_TRUE(rig.site->click(rule_remove_id(0), ""));
  rig.world.drain();
  EXPECT_EQ(rig.rules(), std::vector<std::string>{});
}

TEST(TeamsSite, OnlyTheNewestTokenIsShownAndCopyingDropsIt) {
  TeamsRig rig;
  rig.show();
  ASSERT_TRUE(rig.site->click("scim-new", ""));
  ASSERT_TRUE(rig.site->click("scim-new", ""));
  rig.world.drain();
  ASSERT_TRUE(rig.site->holds_token());
  const auto stored = side_file_read(kScimTokenFile);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 48u);
  struct stat st {};
  ASSERT_EQ(::stat((rig.env.config() / "scim-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(rig.env.read("settings.json").find(*stored), std::string::npos);
  EXPECT_TRUE(rig.notices.notices.empty()) << "the token is in no notice";

  rig.show();
  ASSERT_TRUE(rig.site->click("copy-scim", ""));
  EXPECT_EQ(rig.copied, std::vector<std::string>{*stored});
  EXPECT_EQ(rig.last_notice(), "Token copied.");
  EXPECT_FALSE(rig.site->holds_token());
  rig.show();
  EXPECT_FALSE(rig.site->click("copy-scim", "")) << "the box has gone";
}

TEST(TeamsSite, TheScopeChoiceThePostureSwitchAndTheWayBack) {
  TeamsRig rig;
  rig.show();
  ASSERT_TRUE(rig.site->click("oidc-scope", "1"));
  rig.world.drain();
  EXPECT_TRUE(settings_load().oidc_view_only);
  rig.show();
  ASSERT_TRUE(rig.site->click("oidc-scope", "1"));  // the one chosen: nothing
  ASSERT_TRUE(rig.site->click("posture-require-passkey-uv", "on"));
  rig.world.drain();
  EXPECT_TRUE(settings_load().posture_passkey_uv);
  EXPECT_TRUE(settings_load().oidc_view_only);
  ASSERT_TRUE(rig.site->click("back-settings", ""));
  EXPECT_EQ(rig.backs, 1);

  rig.app->select_page(kAgentsPage);
  rig.world.drain();
  EXPECT_FALSE(rig.site->click("add-rule", "")) << "another page's ids";
}

}  // namespace
}  // namespace quelt::app
