#include "app/machines/computer_rows.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "app/machines/machines_testing.h"
#include "base/ip.h"
#include "testing/config_env.h"
#include "viewer/prefs.h"

namespace quelt::app {
namespace {

std::vector<std::string> row_ids(const Row& row) {
  std::vector<std::string> out;
  for (const auto& c : row.controls) {
    for (const auto& child : c.children) out.push_back(child.id);
  }
  return out;
}

struct ComputerReached {
  std::vector<viewer::Target> screens;
  std::vector<std::string> browsed;
  std::vector<std::string> forgotten;
  std::set<std::string> passes;
  ComputerRowOps ops() {
    ComputerRowOps o;
    o.open_screen = [this](viewer::Target t) { screens.push_back(std::move(t)); };
    o.shell_open = [this](std::string_view a) { browsed.emplace_back(a); };
    o.has_pass = [this](const std::string& url) { return passes.contains(url); };
    o.forget = [this](const std::string& id) { forgotten.push_back(id); };
    return o;
  }
};

nearby::NearbyComputer nearby_of(std::string id, std::string os, std::string url, std::string ip) {
  nearby::NearbyComputer c;
  c.id = std::move(id);
  c.name = "n-" + c.id;
  c.os = std::move(os);
  c.url = std::move(url);
  c.addr = *ip_parse(ip);
  return c;
}

TEST(ComputerRows, NearbyTextsIconsAndConnect) {
  ComputerReached r;
  r.passes = {"https://10.0.0.7:8080"};
  TailnetActions actions;
  auto rows = render_nearby_computers({nearby_of("aa", "", "https://10.0.0.7:8080", "10.0.0.7"),
                                       nearby_of("bb", "linux", "https://10.0.0.8:8080", "10.0.0.8"),
                                       nearby_of("cc", "Linux", "https://10.0.0.9:8080", "10.0.0.9")},
                                      r.ops(), actions);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].icon, "monitor");
  EXPECT_EQ(rows[1].icon, "server");
  EXPECT_EQ(rows[2].icon, "monitor");
  EXPECT_EQ(rows[0].title, "n-aa");
  EXPECT_EQ(rows[0].description, "10.0.0.7 · lets this computer in");
  // No pass, or one expired (the credential loader gives none for it).
  EXPECT_EQ(rows[1].description, "10.0.0.8 · someone there allows it the first time");
  EXPECT_EQ(row_ids(rows[0]), (std::vector<std::string>{"connect-nearby-aa"}));
  EXPECT_TRUE(actions.click("connect-nearby-bb"));
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_EQ(r.screens[0].name, "n-bb");
  EXPECT_EQ(r.screens[0].known_ip, std::optional<std::string>("10.0.0.8"));
  EXPECT_FALSE(actions.click("connect-nearby-zz"));
}

TEST(ComputerRows, AccountButtonsByStateAndAddress) {
  struct Case {
    std::string name;
    AccountComputer computer;
    std::string base;
    Role tint;
    std::string description;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"online, parses",
       {"a1", "KEY1", "desk", true},
       "https://accounts.example",
       Role::success,
       "online · from anywhere",
       {"connect-account-a1", "open-account-a1"}},
      {"online, doesn't parse",
       {"a2", "KEY2", "nas", true},
       "not a service",
       Role::success,
       "online · from anywhere",
       {"open-account-a2"}},
      {"offline", {"a3", "KEY3", "old", false}, "https://accounts.example", Role::muted_foreground, "offline", {}},
  };
  for (const auto& c : cases) {
    ComputerReached r;
    TailnetActions actions;
    auto rows = render_account_computers({c.computer}, c.base, r.ops(), actions);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].icon, "monitor") << c.name;
    EXPECT_EQ(rows[0].tint, c.tint) << c.name;
    EXPECT_EQ(rows[0].description, c.description) << c.name;
    EXPECT_EQ(row_ids(rows[0]), c.buttons) << c.name;
    for (const auto& id : c.buttons) EXPECT_TRUE(actions.click(id)) << id;
    if (c.computer.online) {
      EXPECT_EQ(r.browsed, (std::vector<std::string>{c.base + "/app/#r=" + c.computer.key})) << c.name;
    }
  }
  ComputerReached r;
  TailnetActions actions;
  render_account_computers({{"a1", "KEY1", "desk", true}}, "https://accounts.example", r.ops(), actions);
  ASSERT_TRUE(actions.click("connect-account-a1"));
  ASSERT_EQ(r.screens.size(), 1u);
  EXPECT_EQ(r.screens[0].name, "desk");
}

TEST(ComputerRows, SavedAnsweringOrNot) {
  viewer::Computer base;
  base.name = "studio";
  base.os = "linux";
  base.url = "https://studio.lan:8080";
  struct Case {
    std::string id;
    std::vector<std::string> addrs;
    std::optional<std::string> answered;
    Role tint;
    std::string description;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {"s1",
       {"10.0.0.7"},
       "10.0.0.7",
       Role::success,
       "10.0.0.7 · answers from here",
       {"connect-saved-s1", "forget-s1"}},
      {"s2",
       {"192.168.5.9", "10.0.0.7"},
       std::nullopt,
       Role::muted_foreground,
       "Not answering at 192.168.5.9. On a VPN into its network it's one click; otherwise open it from your account "
       "or a link.",
       {"forget-s2"}},
      {"s3", {}, std::nullopt, Role::muted_foreground, "Not answering from here.", {"forget-s3"}},
  };
  for (const auto& c : cases) {
    PageApp app;
    ComputerReached r;
    TailnetActions actions;
    viewer::Computer computer = base;
    computer.id = c.id;
    computer.addrs = c.addrs;
    auto rows = render_saved_computers({{computer, c.answered, true}}, app.app, 1, r.ops(), actions);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].icon, "server");
    EXPECT_EQ(rows[0].tint, c.tint) << c.id;
    EXPECT_EQ(rows[0].description, c.description) << c.id;
    EXPECT_EQ(row_ids(rows[0]), c.buttons) << c.id;
    // Forget runs as a job of the window, and says nothing.
    ASSERT_TRUE(actions.click("forget-" + c.id));
    EXPECT_TRUE(r.forgotten.empty());
    app.ui->run_ready();
    while (app.background->run_oldest()) {
    }
    app.ui->run_ready();
    EXPECT_EQ(r.forgotten, (std::vector<std::string>{c.id}));
    EXPECT_TRUE(app.hooks.notices.empty());
    if (c.answered) {
      ASSERT_TRUE(actions.click("connect-saved-" + c.id));
      ASSERT_EQ(r.screens.size(), 1u);
      EXPECT_EQ(r.screens[0].name, "studio");
      EXPECT_EQ(r.screens[0].known_ip, c.answered);
    }
  }
}

}  // namespace
}  // namespace quelt::app

namespace quelt::app {
namespace {

// The real pass lookup over viewer.json of a folder of the test's own.
TEST(ComputerRows, NearbyPassesFromViewerJson) {
  testing::ConfigEnv env;
  const auto now = static_cast<uint64_t>(std::time(nullptr));
  viewer::viewer_prefs_set_pass("https://10.0.0.7:8080", "p-live", now + 3600);
  viewer::viewer_prefs_set_pass("https://10.0.0.8:8080", "p-old", now - 60);
  ComputerRowOps ops = computer_row_ops_default([](viewer::Target) {}, {});
  TailnetActions actions;
  auto rows = render_nearby_computers({nearby_of("aa", "linux", "https://10.0.0.7:8080", "10.0.0.7"),
                                       nearby_of("bb", "linux", "https://10.0.0.8:8080", "10.0.0.8"),
                                       nearby_of("cc", "linux", "https://10.0.0.9:8080", "10.0.0.9")},
                                      ops, actions);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].description, "10.0.0.7 · lets this computer in");
  EXPECT_EQ(rows[1].description, "10.0.0.8 · someone there allows it the first time");
  EXPECT_EQ(rows[2].description, "10.0.0.9 · someone there allows it the first time");
}

}  // namespace
}  // namespace quelt::app
