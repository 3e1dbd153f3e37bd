// The Machines page's clicks as drawn in a root view on the fake executors.
#include "app/machines/machines_site.h"

#include <gtest/gtest.h>

#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

struct MachinesRig : RootRig {
  MachinesRig() {
    world.nearby = {{"n1", "laptop", "linux", "https://10.0.0.7:8080", *ip_parse("10.0.0.7")}};
    store = world.make();
    hooks.setup_done = [] { return true; };
    start_app();
    work.service_site = [] { return std::string("accounts.example"); };
    work.service_base = [] { return std::string("https://accounts.example/"); };
    work.refresh_machines = [this] { ++refreshes; };
    work.adjust_ops = [this](ComputerRowOps& ops) {
      ops.open_screen = [this](viewer::Target t) { opened.push_back(std::move(t)); };
      ops.has_pass = [](const std::string&) { return false; };
    };
    site = std::make_unique<MachinesSite>(*app, store, context, 1, work);
    world.drain();
  }
  Page show() {
    app->select_page(kMachinesPage);
    world.drain();
    return app->frame().page;
  }
  std::string sign_in_text() {
    for (const auto& s : show().sections) {
      if (s.heading == "ON YOUR ACCOUNT") return s.rows.at(0).description;
    }
    return "";
  }

  std::unique_ptr<MachinesSite> site;
  std::vector<viewer::Target> opened;
  int refreshes = 0;
};

TEST(MachinesSite, TheClicksOfThePageAsDrawn) {
  MachinesRig rig;
  // Not drawn yet: nothing is taken.
  EXPECT_FALSE(rig.site->click("refresh-machines"));
  EXPECT_EQ(rig.sign_in_text(), "Your passkey at accounts.example lists your computers here, to open from anywhere.");
  EXPECT_TRUE(rig.site->click("refresh-machines"));
  EXPECT_EQ(rig.refreshes, 1);
  EXPECT_TRUE(rig.site->click("connect-nearby-n1"));
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.opened[0].name, "laptop");
  EXPECT_FALSE(rig.site->click("connect-nearby-n2"));

  // "Sign in with a passkey" starts an attempt: the row waits for it.
  EXPECT_TRUE(rig.site->click("account-in-m"));
  rig.world.ui->run_ready();
  EXPECT_TRUE(rig.store->sign_in_attempt().has_value());
  EXPECT_EQ(rig.sign_in_text(), "Say yes in your browser, where your passkey is. Waiting…");

  // On another page the Machines page's buttons are no longer taken.
  rig.app->select_page(6);
  rig.world.drain();
  EXPECT_FALSE(rig.site->click("refresh-machines"));
  EXPECT_EQ(rig.refreshes, 1);
}

}  // namespace
}  // namespace quelt::app
