// The home page's model as tables of cases over a snapshot and the Store's
// lists, built by hand.
#include "app/home_page.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/page_check.h"
#include "app/page_testing.h"

namespace quelt::app {
namespace {

Status running(std::optional<std::string> url = std::string("http://10.0.0.5:8080")) {
  Status st;
  st.screen_recording = true;
  st.accessibility = true;
  st.url = std::move(url);
  return st;
}

struct Rig {
  HomeView view;
  HostSnapshot snapshot;
  DeviceLinkState link;
  HomeDrawn drawn;
  ComputerRowOps ops;
  Rig() {
    view.has_snapshot = true;
    view.machine_line = "desk \u00B7 Debian GNU/Linux 12";
    view.service_site = "accounts.example";
    snapshot.status = running();
    ops.has_pass = [](const std::string&) { return false; };
  }
  // Kept, so that what the look-ups point into outlives the statement.
  const Page& page() {
    drawn = HomeDrawn();
    last = home_page(view, snapshot, link, ops, drawn);
    return last;
  }
  Page last;
};

const Section& status_card_of(const Page& page) { return page.sections.at(0); }

std::vector<std::string> titles(const Section* section) {
  std::vector<std::string> out;
  if (section == nullptr) return out;
  for (const auto& r : section->rows) out.push_back(r.title);
  return out;
}

TEST(HomePage, TheStatusCardsNineRows) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set;
    const char* pill;
    const char* title;
    const char* subtitle;
    Role colour;
    const char* connect;  // the connect block's first control, "" for none
  };
  const MadeLink held{"https://accounts.example/app/#r=k&l=t", "Works on one device, within 15 minutes.", ""};
  const Case cases[] = {
      {"before the first snapshot", [](Rig& r) { r.view.has_snapshot = false; }, "Checking", "Checking\u2026", "",
       Role::muted_foreground, ""},
      {"off with the launcher",
       [](Rig& r) {
         r.snapshot.status.reset();
         r.snapshot.launcher_installed = true;
       },
       "Off", "Quelt is off", "The background service isn't running.", Role::danger, ""},
      {"off without the launcher", [](Rig& r) { r.snapshot.status.reset(); }, "Off", "Quelt is off",
       "Turn it on to connect from your other devices.", Role::danger, ""},
      {"can't see",
       [](Rig& r) {
         r.snapshot.status->screen_recording = false;
         r.snapshot.viewers = {{1, "Ana's iPad"}};
       },
       "Live", "Quelt can't see this screen yet", "Allow it below, then you're set.", Role::warning, "connect-device"},
      {"capturing counts as seeing",
       [](Rig& r) {
         r.snapshot.status->screen_recording = false;
         r.snapshot.status->capturing = true;
         r.snapshot.viewers = {{1, "Ana's iPad \u00B7 token \u00B7 just now"}};
       },
       "Live", "In use", "Ana's iPad is connected.", Role::primary, "connect-device"},
      {"two viewers",
       [](Rig& r) {
         r.snapshot.viewers = {{1, "a"}, {2, "b"}};
       },
       "Live", "In use", "2 devices are connected.", Role::primary, "connect-device"},
      {"ready on the tailnet", [](Rig& r) { r.snapshot.status->url = "https://desk.tail1.ts.net"; }, "On",
       "Ready for connections", "Scan the code, or open the address on any device signed in to your Tailscale.",
       Role::success, "copy-url"},
      {"ready on this network", [](Rig&) {}, "On", "Ready for connections",
       "Connect your iPad, phone or a laptop: it opens in the browser, nothing to install.", Role::success,
       "connect-device"},
      {"a device link held", [&](Rig& r) { r.link.link = held; }, "On", "Scan with your iPad or phone",
       "Point its camera at the code, or send it the link.", Role::success, "copy-device-link"},
      {"a link while a viewer is in",
       [&](Rig& r) {
         r.link.link = held;
         r.snapshot.viewers = {{1, "Ana's iPad"}};
       },
       "Live", "In use", "Ana's iPad is connected.", Role::primary, "copy-device-link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set(rig);
    const Page page = rig.page();
    EXPECT_EQ(page.title, "Home");
    EXPECT_EQ(page.description, "desk \u00B7 Debian GNU/Linux 12");
    const Control* pill = find_control(page, "home-pill");
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->label, c.pill);
    EXPECT_EQ(pill->colour, c.colour);
    const Row* status = find_row_by_id(page, "home-status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->title, c.title);
    EXPECT_EQ(status->description, c.subtitle);
    for (const char* id : {"connect-device", "copy-url", "copy-device-link"}) {
      EXPECT_EQ(find_control(page, id) != nullptr, std::string_view(id) == c.connect) << id;
    }
    EXPECT_EQ(find_control(page, "turn-on") != nullptr, rig.view.has_snapshot && !rig.snapshot.status);
  }
}

TEST(HomePage, BeforeTheFirstSnapshotOnlyYourComputers) {
  Rig rig;
  rig.view.has_snapshot = false;
  rig.snapshot.status.reset();
  const Page page = rig.page();
  ASSERT_EQ(page.sections.size(), 2u);
  EXPECT_EQ(page.sections[1].heading, "YOUR COMPUTERS");
  EXPECT_EQ(find_control(page, "turn-on"), nullptr);
}

TEST(HomePage, TurnOnCarriesTheLauncherFlag) {
  for (bool installed : {false, true}) {
    Rig rig;
    rig.snapshot.status.reset();
    rig.snapshot.launcher_installed = installed;
    const Page page = rig.page();
    const Control* on = find_control(page, "turn-on");
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->label, "Turn on Quelt");
    EXPECT_EQ(on->icon, "power");
    EXPECT_EQ(on->style, Style::primary);
    const HomeClick* click = rig.drawn.clicks.find("turn-on");
    ASSERT_NE(click, nullptr);
    ASSERT_TRUE(std::holds_alternative<TurnOnClick>(*click));
    EXPECT_EQ(std::get<TurnOnClick>(*click), TurnOnClick{installed});
  }
}

TEST(HomePage, WhatCountsAsATailnetAddress) {
  const struct {
    std::optional<std::string> url;
    bool tailnet;
  } cases[] = {
      {std::string("https://"), true}, {std::string("https://desk.tail1.ts.net"), true},
      {std::string("https:/"), false}, {std::string("http://desk.tail1.ts.net.long.enough"), false},
      {std::string("http://"), false}, {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("<none>"));
    Rig rig;
    rig.snapshot.status->url = c.url;
    const Page page = rig.page();
    EXPECT_EQ(find_control(page, "copy-url") != nullptr, c.tailnet);
    EXPECT_EQ(find_control(page, "open-url") != nullptr, c.tailnet);
    EXPECT_EQ(find_control(page, "connect-device") != nullptr, !c.tailnet);
    // The tailnet address is its own QR code while the screen can be seen.
    const Control* qr = find_control(page, "home-qr");
    EXPECT_EQ(qr != nullptr, c.tailnet);
    if (qr != nullptr) {
      EXPECT_EQ(qr->state, *c.url);
      EXPECT_EQ(qr->side, kHomeQrSide);
      const HomeClick* copy = rig.drawn.clicks.find("copy-url");
      ASSERT_NE(copy, nullptr);
      ASSERT_TRUE(std::holds_alternative<CopyTextClick>(*copy));
      EXPECT_EQ(std::get<CopyTextClick>(*copy), (CopyTextClick{*c.url, kAddressCopied}));
    }
  }
}

TEST(HomePage, TheQrCodeOnlyWhileTheScreenCanBeSeen) {
  Rig rig;
  rig.link.link = MadeLink{"https://accounts.example/app/#r=k&l=t", "note", ""};
  Page page = rig.page();
  ASSERT_NE(find_control(page, "home-qr"), nullptr);
  EXPECT_EQ(find_control(page, "home-qr")->state, rig.link.link->url);
  const HomeClick* copy = rig.drawn.clicks.find("copy-device-link");
  ASSERT_NE(copy, nullptr);
  ASSERT_TRUE(std::holds_alternative<CopyTextClick>(*copy));
  EXPECT_EQ(std::get<CopyTextClick>(*copy), (CopyTextClick{rig.link.link->url, kDeviceLinkCopied}));
  rig.snapshot.status->screen_recording = false;
  page = rig.page();
  EXPECT_EQ(find_control(page, "home-qr"), nullptr);
  EXPECT_NE(find_control(page, "copy-device-link"), nullptr);
  // No link, no tailnet address: nothing to scan.
  rig.snapshot.status->screen_recording = true;
  rig.link.link.reset();
  EXPECT_EQ(find_control(rig.page(), "home-qr"), nullptr);
}

TEST(HomePage, LinksPolicyAndTheMakingFlag) {
  const struct {
    std::optional<std::string> links;
    bool making;
    bool enabled;
  } cases[] = {
      {std::nullopt, false, true},        {std::string("on"), false, true}, {std::string("off"), false, false},
      {std::string("ask"), false, false}, {std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links.value_or("<absent>") + (c.making ? " making" : ""));
    Rig rig;
    if (c.links) rig.snapshot.policies["links"] = *c.links;
    rig.link.making = c.making;
    const Control* connect = find_control(rig.page(), "connect-device");
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->enabled, c.enabled);
  }
}

std::string hint_of(const Page& page) {
  for (const auto& r : status_card_of(page).rows) {
    for (const auto& c : r.controls) {
      if (c.kind == ControlKind::caption && c.label.starts_with("Another computer")) return c.label;
    }
  }
  return "";
}

TEST(HomePage, TheNetworkHintNamesTheLanAddress) {
  Rig rig;
  EXPECT_EQ(hint_of(rig.page()), "");
  rig.snapshot.local_address = "10.0.0.5:8443";
  EXPECT_EQ(hint_of(rig.page()),
            "Another computer on this network? Its Quelt app lists this one under Machines "
            "(10.0.0.5:8443).");
  rig.snapshot.local_address = "";
  EXPECT_EQ(hint_of(rig.page()), "Another computer on this network? Its Quelt app lists this one under Machines ().");
  rig.snapshot.status->url = "https://desk.tail1.ts.net";
  EXPECT_EQ(hint_of(rig.page()), "");
  rig.snapshot.status->url = "http://10.0.0.5:8080";
  rig.link.link = MadeLink{"https://x/app/#r=k", "note", ""};
  EXPECT_EQ(hint_of(rig.page()), "");
}

TEST(HomePage, NeedsYouPutsThreeWaitingRequestsInReverseAboveTheRest) {
  Rig rig;
  rig.snapshot.status->url = "https://desk.tail1.ts.net";
  rig.snapshot.status->screen_recording = false;
  rig.snapshot.status->accessibility = false;
  rig.view.tailscale = 3;
  rig.snapshot.pending = {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}};
  rig.snapshot.questions = {QuestionRow{9, false, true, "Open the mail app [yes, no]", {}},
                            QuestionRow{10, true, false, "second", {}}};
  const Page page = rig.page();
  const Section* needs = find_section(page, "NEEDS YOU");
  EXPECT_EQ(titles(needs),
            (std::vector<std::string>{"C", "B", "A", "An agent asks to use this computer", "Allow Screen Recording",
                                      "Allow Accessibility", "Tailscale is signed out"}));
  ASSERT_NE(needs, nullptr);
  EXPECT_EQ(needs->rows[0].description, "Wants to connect");
  EXPECT_EQ(needs->rows[3].description, "Open the mail app");
  EXPECT_NE(find_control(page, "allow-3"), nullptr);
  EXPECT_EQ(find_control(page, "allow-4"), nullptr);
  EXPECT_EQ(find_control(page, "deny-5"), nullptr);
  const AppJob* allow = rig.drawn.items.find("allow-3");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(std::get<DecideRequest>(*allow).request_id, 3u);
  EXPECT_TRUE(std::get<DecideRequest>(*allow).allow);
  EXPECT_FALSE(std::get<DecideRequest>(*rig.drawn.items.find("deny-1")).allow);
  EXPECT_EQ(rig.drawn.items.find("allow-4"), nullptr);
}

TEST(HomePage, TheQuestionsTitleAndText) {
  const struct {
    bool help;
    bool consent;
    const char* title;
    const char* text;
  } cases[] = {
      {false, true, "An agent asks to use this computer", "Use the browser?"},
      {true, false, "An agent needs your help", "Use the browser? [a, b]"},
      {false, false, "An agent asks before it acts", "Use the browser? [a, b]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    Rig rig;
    rig.snapshot.questions = {QuestionRow{1, c.help, c.consent, "Use the browser? [a, b]", {}}};
    const Page page = rig.page();
    const Row* q = find_row(page, c.title);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->description, c.text);
    EXPECT_NE(find_control(q->controls, "see-ask"), nullptr);
  }
}

TEST(HomePage, TheTailscaleBannerByState) {
  const struct {
    uint8_t state;
    bool tailnet;
    std::vector<std::string> rows;
  } cases[] = {
      {0, true, {}},
      {1, true, {"Tailscale isn't running"}},
      {2, true, {"Tailscale isn't running"}},
      {3, true, {"Tailscale is signed out"}},
      {4, true, {"Turn on HTTPS for your tailnet"}},
      {5, true, {}},
      {4, false, {}},
      {1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + (c.tailnet ? " tailnet" : ""));
    Rig rig;
    rig.view.tailscale = c.state;
    if (c.tailnet) rig.snapshot.status->url = "https://desk.tail1.ts.net";
    const Page page = rig.page();
    EXPECT_EQ(titles(find_section(page, "NEEDS YOU")), c.rows);
  }
}

TEST(HomePage, RightNowOnlyWhileSomeoneIsConnected) {
  Rig rig;
  EXPECT_EQ(find_section(rig.page(), "RIGHT NOW"), nullptr);
  rig.snapshot.viewers = {{1, "a"}};
  rig.snapshot.privacy_on = true;
  const Control* sw = find_control(rig.page(), "privacy");
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->state, "on");
  EXPECT_TRUE(sw->enabled);
  rig.snapshot.policies["privacy"] = "off";
  const Page managed = rig.page();
  EXPECT_FALSE(find_control(managed, "privacy")->enabled);
  EXPECT_EQ(find_row(managed, "Privacy screen")->description,
            "Blank this screen and block its keyboard and mouse until everyone leaves. Managed by your organization.");
}

nearby::NearbyComputer near(std::string id, std::string url) {
  std::string name = "pc-" + id;
  return {std::move(id), std::move(name), "linux", std::move(url), *ip_parse("10.0.0.9")};
}

TEST(HomePage, YourComputersNearbyRowsAndTheConnectRow) {
  Rig rig;
  for (int i = 0; i < 6; ++i) rig.view.nearby.push_back(near("n" + std::to_string(i), "https://10.0.0.9:8080"));
  Page page = rig.page();
  const Section* mine = find_section(page, "YOUR COMPUTERS");
  ASSERT_NE(mine, nullptr);
  size_t nearby_rows = 0;
  for (const auto& r : mine->rows) nearby_rows += r.id.starts_with("nearby-") || r.title.starts_with("pc-");
  EXPECT_EQ(nearby_rows, 3u);
  EXPECT_NE(find_control(page, "connect-nearby-n2"), nullptr);
  EXPECT_EQ(find_control(page, "connect-nearby-n3"), nullptr);
  EXPECT_EQ(find_row(page, "Connect to another computer")->description,
            "3 more on this network, or a link someone sent you.");
  // A nearby computer that is a tailnet peer is not counted.
  rig.view.peers = {{"desk", "desk.tail1.ts.net", "linux", true, true},
                    {"lap", "lap.tail1.ts.net", "linux", true, false}};
  rig.view.nearby[0].url = "https://lap.tail1.ts.net:8080";
  EXPECT_EQ(find_row(rig.page(), "Connect to another computer")->description,
            "1 on your tailnet, 2 more on this network, or a link someone sent you.");
}

TEST(HomePage, TheConnectRowsFourDescriptions) {
  const struct {
    size_t t, n;
    const char* text;
  } cases[] = {
      {2, 4, "2 on your tailnet, 1 more on this network, or a link someone sent you."},
      {2, 3, "2 on your tailnet, or a link someone sent you."},
      {0, 5, "2 more on this network, or a link someone sent you."},
      {0, 3, "Your computers on this network, over your VPN or on Tailscale, or a link someone sent you."},
  };
  for (const auto& c : cases) EXPECT_EQ(home_connect_description(c.t, c.n), c.text);
}

TEST(HomePage, TheAccountRowAndTheInstallCommand) {
  Rig rig;
  Page page = rig.page();
  const Row* account = find_row(page, "Open this computer from anywhere");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->description,
            "Add it to your accounts.example account; your passkey then opens it from your other devices.");
  EXPECT_TRUE(find_control(page, "account-add")->enabled);
  EXPECT_EQ(find_row(page, "Set up another computer")->description,
            "Run this in its terminal; for other systems see accounts.example.");
  EXPECT_EQ(rig.drawn.install_command, "curl -fsSL https://accounts.example/install.sh | sh");

  rig.snapshot.policies["remote"] = "off";
  page = rig.page();
  EXPECT_FALSE(find_control(page, "account-add")->enabled);
  EXPECT_TRUE(
      find_row(page, "Open this computer from anywhere")->description.ends_with(" Managed by your organization."));
  // Managed, but remote access is on all the same: not counted as managed off.
  rig.snapshot.remote_on = true;
  EXPECT_TRUE(find_control(rig.page(), "account-add")->enabled);

  // On the account: no account row.
  rig.view.own_key = "k1";
  rig.view.account = std::vector<AccountComputer>{{"1", "k2", "other", true}};
  EXPECT_NE(find_control(rig.page(), "account-add"), nullptr);
  rig.view.account->push_back({"2", "k1", "this", true});
  EXPECT_EQ(find_control(rig.page(), "account-add"), nullptr);
}

TEST(HomePage, RecentHoldsFourRows) {
  Rig rig;
  EXPECT_EQ(find_section(rig.page(), "RECENT"), nullptr);
  for (int i = 0; i < 6; ++i) {
    ConnectionEntry e;
    e.device = "guest " + std::to_string(i);
    e.how = "guest";
    e.start = 1000 + static_cast<uint64_t>(i);
    rig.snapshot.history.push_back(e);
  }
  rig.snapshot.now = 2000;
  const Section* recent = find_section(rig.page(), "RECENT");
  ASSERT_NE(recent, nullptr);
  EXPECT_EQ(recent->rows.size(), kHomeRecentRows);
}

// Every control the page draws reaches its table and every entry has its
// control: the host off, on with a device link, on the tailnet with
// everything that needs the person, and with a viewer.
TEST(HomePage, EveryControlHasItsClickAndEveryClickItsControl) {
  const std::function<void(Rig&)> states[] = {
      [](Rig& r) { r.snapshot.status.reset(); },
      [](Rig& r) {
        r.link.link = MadeLink{"https://accounts.example/app/#r=k&l=t", "note", ""};
      },
      [](Rig& r) {
        r.snapshot.status->url = "https://desk.tail1.ts.net";
        r.snapshot.status->screen_recording = false;
        r.view.tailscale = 4;
        r.snapshot.pending = {{1, "A"}};
        r.snapshot.questions = {QuestionRow{9, false, true, "Open the mail app [yes, no]", {}}};
        r.snapshot.viewers = {{1, "Ana's iPad"}};
      },
      [](Rig& r) { r.view.tailscale = 1; },
  };
  for (size_t i = 0; i < std::size(states); ++i) {
    Rig rig;
    states[i](rig);
    const Page page = rig.page();
    auto handled = rig.drawn.clicks.ids();
    handled.merge(rig.drawn.items.ids());
    EXPECT_EQ(page_check(page, handled), std::vector<std::string>{}) << "state " << i;
  }
}

}  // namespace
}  // namespace quelt::app
