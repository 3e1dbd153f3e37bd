#include "app/machines/tailnet_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/machines/machines_testing.h"

namespace quelt::app {
namespace {

tailscale::WakeablePeer peer(std::string name, std::string dns, std::string os, bool online, bool self = false,
                             bool wake = false) {
  return {tailscale::TailnetPeer{std::move(name), std::move(dns), std::move(os), online, self}, wake};
}

std::vector<std::string> ids(const Row& row) {
  std::vector<std::string> out;
  for (const auto& c : row.controls) {
    for (const auto& child : c.children) out.push_back(child.id);
  }
  return out;
}

// Records what the buttons reached.
struct Reached {
  std::vector<viewer::Target> screens;
  std::vector<std::string> browsed;
  std::vector<std::string> resolved;
  std::vector<std::string> woken;
  TailnetRowOps ops() {
    TailnetRowOps o;
    o.open_screen = [this](viewer::Target t) { screens.push_back(std::move(t)); };
    o.shell_open = [this](std::string_view a) { browsed.emplace_back(a); };
    o.resolve_url = [this](std::string_view dns) {
      resolved.emplace_back(dns);
      return "https://" + std::string(dns) + ":8080/";
    };
    o.wake = [this](std::string_view dns) -> Result<std::string> {
      woken.emplace_back(dns);
      if (dns == "nas.tail1.ts.net") return std::string("Sent a wake-up (02:00:00:00:00:02).");
      return make_error("no MAC address known for " + std::string(dns));
    };
    return o;
  }
};

TEST(TailnetRows, IconsTintsTextsAndButtons) {
  struct Case {
    tailscale::WakeablePeer peer;
    std::string icon;
    Role tint;
    std::string description;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {peer("atlas", "atlas.tail1.ts.net", "", true),
       "monitor",
       Role::success,
       "atlas.tail1.ts.net · online",
       {"connect-atlas.tail1.ts.net", "open-atlas.tail1.ts.net"}},
      {peer("srv", "srv.tail1.ts.net", "linux", true),
       "server",
       Role::success,
       "srv.tail1.ts.net · online",
       {"connect-srv.tail1.ts.net", "open-srv.tail1.ts.net"}},
      {peer("box", "box.tail1.ts.net", "Linux", false),
       "monitor",
       Role::muted_foreground,
       "box.tail1.ts.net · offline",
       {}},
      {peer("any", "any.tail1.ts.net", "", false, false, true),
       "monitor",
       Role::muted_foreground,
       "any.tail1.ts.net · offline",
       {"wake-any.tail1.ts.net"}},
      {peer("desk", "desk.tail1.ts.net", "linux", true, true),
       "server",
       Role::success,
       "desk.tail1.ts.net · online · this computer",
       {"open-desk.tail1.ts.net"}},
      // A wake flag on an online peer gives no Wake button.
      {peer("lab", "lab.tail1.ts.net", "other", true, false, true),
       "monitor",
       Role::success,
       "lab.tail1.ts.net · online",
       {"connect-lab.tail1.ts.net", "open-lab.tail1.ts.net"}},
  };
  PageApp page;
  Reached reached;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer.peer.name);
    TailnetActions actions;
    const auto rows = render_tailnet_rows({c.peer}, std::nullopt, page.app, 1, reached.ops(), actions);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].kind, RowKind::icon);
    EXPECT_EQ(rows[0].icon, c.icon);
    EXPECT_EQ(rows[0].tint, c.tint);
    EXPECT_EQ(rows[0].title, c.peer.peer.name);
    EXPECT_EQ(rows[0].description, c.description);
    EXPECT_EQ(ids(rows[0]), c.buttons);
    for (const auto& id : c.buttons) EXPECT_TRUE(actions.click(id)) << id;
    EXPECT_FALSE(actions.click("connect-other.tail1.ts.net"));
  }
}

TEST(TailnetRows, ButtonStylesAndIcons) {
  PageApp page;
  Reached reached;
  TailnetActions actions;
  const auto rows = render_tailnet_rows(
      {peer("atlas", "atlas.ts.net", "linux", true), peer("nas", "nas.ts.net", "linux", false, false, true)},
      std::nullopt, page.app, 1, reached.ops(), actions);
  ASSERT_EQ(rows.size(), 2u);
  const auto& online = rows[0].controls.at(0).children;
  ASSERT_EQ(online.size(), 2u);
  EXPECT_EQ(online[0].label, "Connect");
  EXPECT_EQ(online[0].style, Style::primary);
  EXPECT_EQ(online[0].icon, "monitor");
  EXPECT_EQ(online[1].label, "Browser");
  EXPECT_EQ(online[1].style, Style::ghost);
  EXPECT_EQ(online[1].icon, "external-link");
  const auto& wake = rows[1].controls.at(0).children.at(0);
  EXPECT_EQ(wake.label, "Wake");
  EXPECT_EQ(wake.style, Style::ghost);
  EXPECT_EQ(wake.icon, "");
}

TEST(TailnetRows, EachButtonReachesItsPeer) {
  PageApp page;
  Reached reached;
  TailnetActions actions;
  render_tailnet_rows(
      {peer("desk", "desk.tail1.ts.net", "linux", true, true), peer("atlas", "atlas.tail1.ts.net", "linux", true),
       peer("nas", "nas.tail1.ts.net", "linux", false, false, true),
       peer("old", "old.tail1.ts.net", "linux", false, false, true)},
      std::string("https://192.168.1.20:8080"), page.app, 4, reached.ops(), actions);

  // Connect: a new screen named as the peer, at its DNS name, nothing else.
  ASSERT_TRUE(actions.click("connect-atlas.tail1.ts.net"));
  ASSERT_EQ(reached.screens.size(), 1u);
  viewer::Target want;
  want.name = "atlas";
  want.address = "atlas.tail1.ts.net";
  EXPECT_EQ(reached.screens[0], want);

  // This computer's Browser opens the Store's address at once.
  ASSERT_TRUE(actions.click("open-desk.tail1.ts.net"));
  EXPECT_EQ(reached.browsed, (std::vector<std::string>{"https://192.168.1.20:8080"}));
  EXPECT_EQ(page.background->queued(), 0u);

  // Another peer's resolves in a job that shows nothing.
  ASSERT_TRUE(actions.click("open-atlas.tail1.ts.net"));
  page.ui->run_ready();
  EXPECT_TRUE(reached.resolved.empty()) << "resolving blocks: it waits for the background";
  ASSERT_TRUE(page.background->run_oldest());
  page.ui->run_ready();
  EXPECT_EQ(reached.resolved, (std::vector<std::string>{"atlas.tail1.ts.net"}));
  EXPECT_EQ(reached.browsed.back(), "https://atlas.tail1.ts.net:8080/");
  EXPECT_TRUE(page.hooks.notices.empty());

  // Wake: its outcome either way as a notice in the window clicked.
  for (const auto& [id, kind, text] :
       {std::tuple{"wake-nas.tail1.ts.net", Notice::Kind::success, "Sent a wake-up (02:00:00:00:00:02)."},
        std::tuple{"wake-old.tail1.ts.net", Notice::Kind::error, "no MAC address known for old.tail1.ts.net"}}) {
    page.hooks.notices.clear();
    ASSERT_TRUE(actions.click(id));
    page.ui->run_ready();
    ASSERT_TRUE(page.background->run_oldest());
    page.ui->run_ready();
    ASSERT_EQ(page.hooks.notices.size(), 1u) << id;
    EXPECT_EQ(page.hooks.notices[0].first, 4u);
    EXPECT_EQ(page.hooks.notices[0].second, (Notice{kind, text}));
  }
}

TEST(TailnetRows, ThisComputerWithoutAnAddressResolvesToo) {
  PageApp page;
  Reached reached;
  TailnetActions actions;
  render_tailnet_rows({peer("desk", "desk.tail1.ts.net", "linux", true, true)}, std::nullopt, page.app, 1,
                      reached.ops(), actions);
  ASSERT_TRUE(actions.click("open-desk.tail1.ts.net"));
  page.ui->run_ready();
  ASSERT_TRUE(page.background->run_oldest());
  page.ui->run_ready();
  EXPECT_EQ(reached.resolved, (std::vector<std::string>{"desk.tail1.ts.net"}));
  EXPECT_TRUE(page.hooks.notices.empty());
}

}  // namespace
}  // namespace quelt::app
