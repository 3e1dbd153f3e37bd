// The computers page through the root view and its site: "open-link" over
// the link input, and the tailnet rows' buttons by id, on the fake executors.
#include <gtest/gtest.h>

#include "app/machines/machines_site.h"
#include "app/page_testing.h"
#include "app/root_view.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

class LinkScreen final : public OpenScreen {
 public:
  explicit LinkScreen(viewer::Target target) : target_(std::move(target)) {}
  const viewer::Target& target() const override { return target_; }
  std::string name() const override { return target_.name; }
  bool live() const override { return false; }
  bool full_screen() const override { return false; }
  void set_shown(bool) override {}

 private:
  viewer::Target target_;
};

class LinkRig : public RootRig {
 public:
  LinkRig() {
    world.refusal = std::nullopt;
    world.tailnet.state = {4, "desk.tail1.ts.net"};
    world.tailnet.peers = {tailscale::TailnetPeer{"atlas", "atlas.tail1.ts.net", "linux", true, false},
                           tailscale::TailnetPeer{"nas", "nas.tail1.ts.net", "linux", false, false}};
    world.tailnet.wake = {false, true};
    store = world.make();
    store->apply_tailnet(world.tailnet, false);
    hooks.setup_done = [] { return true; };  // no wizard over the page
    hooks.make_screen = [](const viewer::Target& t) { return std::make_unique<LinkScreen>(t); };
    hooks.probe_target = [this](const viewer::Target& t) -> Result<viewer::Target> {
      probed.push_back(t.address);
      if (t.address.find("pc.lan") != std::string::npos) return make_error("Can't find pc.lan");
      return t;
    };
    start_app();
    work.tailnet_ops.wake = [](std::string_view dns) -> Result<std::string> {
      return "Sent a wake-up (" + std::string(dns) + ").";
    };
    site = std::make_unique<MachinesSite>(*app, store, context, 1, work);
  }
  void settle() {
    world.ui->run_ready();
    while (world.background->run_oldest()) world.ui->run_ready();
  }

  std::unique_ptr<MachinesSite> site;
  std::vector<std::string> probed;
};

TEST(RootMachines, OpenLinkProbesTheInputAndKeepsItsText) {
  LinkRig rig;
  rig.app->input_changed("add-computer-input", "pc.lan");
  EXPECT_TRUE(rig.app->click("open-link"));
  rig.app->input_changed("add-computer-input", "192.168.1.20:8443");
  EXPECT_TRUE(rig.app->click("open-link"));
  rig.settle();
  EXPECT_EQ(rig.probed, (std::vector<std::string>{"pc.lan", "https://192.168.1.20:8443"}));
  ASSERT_EQ(rig.app->screen_count(), 1u);
  EXPECT_EQ(rig.app->screen(0).target().address, "https://192.168.1.20:8443");
  EXPECT_EQ(rig.app->selected_screen(), 0u);
  ASSERT_EQ(rig.notices.notices.size(), 1u);
  EXPECT_EQ(rig.notices.notices[0], (Notice{Notice::Kind::error, "Can't find pc.lan"}));
  EXPECT_EQ(rig.app->input("add-computer-input")->text, "192.168.1.20:8443");
}

TEST(RootMachines, EnterInTheInputOpensItAsTheButtonDoes) {
  LinkRig rig;
  rig.app->input_committed("add-computer-input", "192.168.1.20:8443");
  rig.settle();
  EXPECT_EQ(rig.probed, (std::vector<std::string>{"https://192.168.1.20:8443"}));
  EXPECT_EQ(rig.app->screen_count(), 1u);
  EXPECT_EQ(rig.app->input("add-computer-input")->text, "192.168.1.20:8443");
}

TEST(RootMachines, ARefusedTextIsANoticeAndNoProbe) {
  LinkRig rig;
  rig.app->input_changed("add-computer-input", "my desk");
  EXPECT_TRUE(rig.app->click("open-link"));
  rig.settle();
  EXPECT_TRUE(rig.probed.empty());
  EXPECT_EQ(rig.app->screen_count(), 0u);
  ASSERT_EQ(rig.notices.notices.size(), 1u);
  EXPECT_EQ(rig.notices.notices[0].text, kNotALink);
}

TEST(RootMachines, TheTailnetRowsButtonsActAsDrawn) {
  LinkRig rig;
  rig.app->select_page(kMachinesPage);
  EXPECT_FALSE(rig.site->click("connect-atlas.tail1.ts.net")) << "nothing drawn yet";
  const Page page = rig.app->frame().page;
  const Control* wake = find_control(page, "wake-nas.tail1.ts.net");
  ASSERT_NE(wake, nullptr);
  EXPECT_FALSE(rig.app->click("connect-atlas.tail1.ts.net")) << "the site's, not the root view's";
  EXPECT_TRUE(rig.site->click("connect-atlas.tail1.ts.net"));
  ASSERT_EQ(rig.app->screen_count(), 1u);
  EXPECT_EQ(rig.app->screen(0).target().name, "atlas");
  EXPECT_EQ(rig.app->screen(0).target().address, "atlas.tail1.ts.net");
  EXPECT_TRUE(rig.probed.empty()) << "a tailnet peer opens as it is";
  rig.app->select_page(kMachinesPage);
  (void)rig.app->frame();
  EXPECT_TRUE(rig.site->click("wake-nas.tail1.ts.net"));
  rig.settle();
  ASSERT_EQ(rig.notices.notices.size(), 1u);
  EXPECT_EQ(rig.notices.notices[0], (Notice{Notice::Kind::success, "Sent a wake-up (nas.tail1.ts.net)."}));
}

}  // namespace
}  // namespace quelt::app
