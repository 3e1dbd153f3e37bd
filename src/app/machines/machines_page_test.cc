#include "app/machines/machines_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/machines/machines_testing.h"
#include "app/page_check.h"

namespace quelt::app {
namespace {

// Each section's heading with its rows' titles, or its note.
struct Drawn {
  Page page;
  const Section& at(std::string_view heading) const {
    for (const auto& s : page.sections) {
      if (s.heading == heading) return s;
    }
    ADD_FAILURE() << "no section " << heading;
    return page.sections.front();
  }
  std::vector<std::string> texts(std::string_view heading) const {
    std::vector<std::string> out;
    for (const auto& r : at(heading).rows) out.push_back(r.kind == RowKind::note ? r.description + r.title : r.title);
    return out;
  }
};

Drawn draw(const MachinesView& v, std::vector<Row> tailnet = {}) {
  PageApp app;
  ComputerRowOps ops;
  ops.open_screen = [](viewer::Target) {};
  ops.shell_open = [](std::string_view) {};
  ops.has_pass = [](const std::string&) { return false; };
  ops.forget = [](const std::string&) {};
  TailnetActions actions;
  return {machines_page(v, std::move(tailnet), app.app, 1, ops, actions)};
}

TEST(MachinesPage, TailnetNotesByState) {
  struct Case {
    uint8_t state;
    std::string note;
  };
  const Case cases[] = {
      {0, "Looking for your machines…"},
      {1,
       "Tailscale isn't installed. With it, your computers there are listed here; without it, the lists above have "
       "them."},
      {2, "Open Tailscale and sign in to see your computers there."},
      {3, "Open Tailscale and sign in to see your computers there."},
      {4, "No other computers on your tailnet yet."},
      {5, "No other computers on your tailnet yet."},
  };
  for (const auto& c : cases) {
    MachinesView v;
    v.tailnet.kind = c.state;
    EXPECT_EQ(draw(v).texts("ON YOUR TAILNET"), (std::vector<std::string>{c.note})) << int(c.state);
  }
  MachinesView v;
  v.tailnet.kind = 5;
  Row row = icon_row("server", Role::success, "desk", "desk.ts.net · online", {});
  EXPECT_EQ(draw(v, {row}).texts("ON YOUR TAILNET"), (std::vector<std::string>{"desk"}));
}

TEST(MachinesPage, AccountSectionBySignIn) {
  const std::string only =
      "Only this computer is on your account so far. Add another from its Quelt window, or with: quelt account add";
  const std::string none =
      "No computers on your account yet. Add one from its Quelt window, or with: quelt account add";
  struct Case {
    std::string name;
    AccountList account;
    std::optional<std::string> own;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"only this one",
       std::vector<AccountComputer>{{"a1", "OWN", "this", true}},
       "OWN",
       {only, "Signed in to your account"}},
      {"none", std::vector<AccountComputer>{}, "OWN", {none, "Signed in to your account"}},
      {"this one without the own key",
       std::vector<AccountComputer>{{"a1", "OWN", "this", true}},
       std::nullopt,
       {"this", "Signed in to your account"}},
      {"another",
       std::vector<AccountComputer>{{"a1", "OWN", "this", true}, {"a2", "K2", "desk", false}},
       "OWN",
       {"desk", "Signed in to your account"}},
  };
  for (const auto& c : cases) {
    MachinesView v;
    v.account = c.account;
    v.own_key = c.own;
    EXPECT_EQ(draw(v).texts("ON YOUR ACCOUNT"), c.texts) << c.name;
    EXPECT_EQ(draw(v).at("ON YOUR ACCOUNT").rows.back().controls.at(0).id, "account-out-m");
  }
}

TEST(MachinesPage, SignInRowWhileAnAttemptRuns) {
  MachinesView v;
  v.service_site = "accounts.example";
  for (bool attempt : {false, true}) {
    v.signing_in = attempt;
    const Drawn d = draw(v);
    const auto& rows = d.at("ON YOUR ACCOUNT").rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Sign in to your account");
    EXPECT_EQ(rows[0].icon, "key-round");
    EXPECT_EQ(rows[0].description,
              attempt ? "Say yes in your browser, where your passkey is. Waiting…"
                      : "Your passkey at accounts.example lists your computers here, to open from anywhere.");
    ASSERT_EQ(rows[0].controls.size(), 1u);
    EXPECT_EQ(rows[0].controls[0].id, "account-in-m");
    EXPECT_EQ(rows[0].controls[0].label, attempt ? "Open the page again" : "Sign in with a passkey");
  }
}

TEST(MachinesPage, EachComputerInOneSection) {
  MachinesView v;
  v.tailnet.kind = 5;
  v.peers = {{"desk", "desk.tail1.ts.net", "linux", true, false}};
  nearby::NearbyComputer on_tailnet{"n1", "desk", "linux", "https://desk.tail1.ts.net:8443", {}};
  nearby::NearbyComputer lan{"n2", "laptop", "linux", "https://10.0.0.7:8080", {}};
  v.nearby = {on_tailnet, lan};
  viewer::Computer by_tailnet{"s1", "desk", "linux", "https://desk.tail1.ts.net:8443", "", {}, {}, 0};
  viewer::Computer found_nearby{"n2", "laptop", "linux", "https://10.0.0.7:8080", "", {}, {}, 0};
  viewer::Computer elsewhere{"s3", "studio", "linux", "https://studio.lan:8080", "", {"192.168.5.9"}, {}, 0};
  v.saved.computers = {by_tailnet, found_nearby, elsewhere};
  v.saved.addresses = {{"s3", std::nullopt}};
  v.account = std::vector<AccountComputer>{{"a1", "OWN", "this", true}};
  v.own_key = "OWN";
  v.service_base = "https://accounts.example//";
  Drawn d = draw(v, {icon_row("server", Role::success, "desk", "", {})});
  EXPECT_EQ(d.texts("ON THIS NETWORK"), (std::vector<std::string>{"laptop"}));
  EXPECT_EQ(d.texts("OPENED BEFORE"), (std::vector<std::string>{"studio"}));
  EXPECT_EQ(d.texts("ON YOUR TAILNET"), (std::vector<std::string>{"desk"}));
  // With the peer offline the saved computer is back under "Opened before".
  v.peers[0].online = false;
  d = draw(v);
  EXPECT_EQ(d.texts("OPENED BEFORE"), (std::vector<std::string>{"desk", "studio"}));

  MachinesView empty;
  d = draw(empty);
  ASSERT_EQ(d.at("ON THIS NETWORK").rows.size(), 1u);
  EXPECT_EQ(d.at("ON THIS NETWORK").rows[0].kind, RowKind::note);
  EXPECT_EQ(d.at("OPENED BEFORE").rows[0].kind, RowKind::note);
}

TEST(MachinesPage, TheNetworkNoteSaysWhenItCouldntLook) {
  MachinesView v;
  const std::string looked = draw(v).texts("ON THIS NETWORK").at(0);
  EXPECT_TRUE(looked.starts_with("No other computers running Quelt found on this network.")) << looked;
  v.nearby_refusal = "the avahi daemon isn't running here";
  EXPECT_EQ(draw(v).texts("ON THIS NETWORK"),
            (std::vector<std::string>{"Couldn't look for other computers on this network: the avahi daemon isn't "
                                      "running here. The ones you've opened before are listed below, and any other "
                                      "opens by its address."}));
  // What was found stays listed whatever the note would say.
  v.nearby = {{"n2", "laptop", "linux", "https://10.0.0.7:8080", {}}};
  EXPECT_EQ(draw(v).texts("ON THIS NETWORK"), (std::vector<std::string>{"laptop"}));
}

TEST(MachinesPage, HeaderLinkRowAndRefresh) {
  MachinesView v;
  v.link_text = "https://10.0.0.7:8080";
  v.link_placeholder = "A link, or an address like 192.168.1.20";
  Drawn d = draw(v);
  EXPECT_EQ(d.page.title, "Machines");
  const auto& link = d.at("OPEN A LINK OR AN ADDRESS").rows.at(0);
  EXPECT_EQ(link.title, "A link someone sent you, or a computer's address");
  const auto& parts = link.controls.at(0).children;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].id, "add-computer-input");
  EXPECT_EQ(parts[0].state, "https://10.0.0.7:8080");
  EXPECT_EQ(parts[1].id, "open-link");
  const auto& last = d.page.sections.back().rows.at(0).controls;
  EXPECT_EQ(last.back().id, "refresh-machines");
  EXPECT_EQ(last.back().icon, "refresh-cw");
}

// The page's own buttons are drawn with what they do, signed out and signed
// in: a click found in the page's actions runs it, and every enabled control
// has its click (the link's "Connect" is the window's own, beside its input).
TEST(MachinesPage, ItsOwnButtonsAreDrawnWithTheirClicks) {
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    std::vector<std::string> ran;
    MachinesView v;
    if (signed_in) v.account = std::vector<AccountComputer>{};
    v.sign_in = [&] { ran.emplace_back("in"); };
    v.sign_out = [&] { ran.emplace_back("out"); };
    v.refresh = [&] { ran.emplace_back("refresh"); };
    PageApp app;
    ComputerRowOps ops;
    TailnetActions actions;
    const Page page = machines_page(v, {}, app.app, 1, ops, actions);
    auto handled = actions.ids();
    handled.insert("open-link");
    EXPECT_EQ(page_check(page, handled), std::vector<std::string>{});
    EXPECT_TRUE(actions.click(signed_in ? "account-out-m" : "account-in-m"));
    EXPECT_FALSE(actions.click(signed_in ? "account-in-m" : "account-out-m")) << "not drawn, so not answered";
    EXPECT_TRUE(actions.click("refresh-machines"));
    EXPECT_EQ(ran, (std::vector<std::string>{signed_in ? "out" : "in", "refresh"}));
  }
}

}  // namespace
}  // namespace quelt::app
