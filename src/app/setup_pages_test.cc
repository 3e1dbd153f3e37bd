// The wizard's pages as tables: what each step shows for its state and the
// Store's facts, the eyebrow numbers and the QR target's choice.
#include "app/setup_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app/page_check.h"
#include "app/page_testing.h"

namespace quelt::app {
namespace {

const std::vector<Row>& rows(const SetupPage& page) { return page.page.sections.at(0).rows; }

const Control* find_control(const SetupPage& page, std::string_view id) { return find_control(page.page, id); }

bool has_title(const SetupPage& page, std::string_view title) {
  return std::any_of(rows(page).begin(), rows(page).end(), [&](const Row& r) { return r.title == title; });
}

// Every text a row or control shows, so a case can ask for one anywhere.
bool shows_text(const SetupPage& page, std::string_view text) {
  auto in_controls = [&](const auto& self, const std::vector<Control>& controls) -> bool {
    return std::any_of(controls.begin(), controls.end(), [&](const Control& c) {
      return c.label == text || (c.kind != ControlKind::qr_code && c.state == text) || self(self, c.children);
    });
  };
  return std::any_of(rows(page).begin(), rows(page).end(), [&](const Row& r) {
    return r.title == text || r.description == text || in_controls(in_controls, r.controls);
  });
}

SetupState at(uint8_t step) {
  SetupState s;
  s.step = step;
  return s;
}

SetupFacts running(bool screen = true, bool input = true) {
  SetupFacts f;
  f.has_status = true;
  f.screen_allowed = screen;
  f.input_allowed = input;
  return f;
}

TEST(SetupPages, WelcomeHasTheTwoCardsAndNotNowButNoEyebrowOrBar) {
  const SetupPage page = render_setup_wizard(at(kSetupWelcome), {});
  ASSERT_TRUE(page.page.step);
  EXPECT_TRUE(page.page.step->app_icon);
  EXPECT_EQ(page.page.title, "Welcome to Quelt");
  EXPECT_EQ(page.page.description, "What would you like to do?");
  ASSERT_EQ(rows(page).size(), 2u);
  EXPECT_EQ(rows(page)[0].kind, RowKind::choice);
  EXPECT_EQ(rows(page)[0].id, "choose-help");
  EXPECT_EQ(rows(page)[0].title, "Get help from someone");
  EXPECT_EQ(rows(page)[1].kind, RowKind::choice);
  EXPECT_EQ(rows(page)[1].id, "choose-install");
  EXPECT_EQ(rows(page)[1].title, "Use this computer from my other devices");
  ASSERT_NE(find_control(page, "skip-setup"), nullptr);
  EXPECT_EQ(find_control(page, "skip-setup")->label, "Not now");
  EXPECT_TRUE(page.page.step->eyebrow.empty());
  EXPECT_EQ(page.page.step->progress, 0);
}

TEST(SetupPages, EyebrowAndProgressPerStep) {
  struct Case {
    uint8_t step;
    std::string eyebrow;
    uint8_t progress;
  };
  const Case cases[] = {
      {kSetupWelcome, "", 0},
      {kSetupService, "STEP 1 OF 2", 1},
      {kSetupPermissions, "STEP 1 OF 2", 0},
      {kSetupConnect, "STEP 2 OF 2", 2},
  };
  for (const auto& c : cases) {
    const SetupPage page = render_setup_wizard(at(c.step), {});
    ASSERT_TRUE(page.page.step) << int(c.step);
    EXPECT_EQ(page.page.step->eyebrow, c.eyebrow) << int(c.step);
    EXPECT_EQ(page.page.step->progress, c.progress) << int(c.step);
  }
}

TEST(SetupPages, ServiceRows) {
  struct Case {
    const char* what;
    bool status, busy;
    std::optional<std::string> error;
    std::string row;
    bool retry, next;
  };
  const Case cases[] = {
      {"no host yet", false, true, std::nullopt, "Setting up\u2026", false, false},
      {"host on, still busy", true, true, std::nullopt, "Quelt is on", false, false},
      {"host on, done", true, false, std::nullopt, "Quelt is on", false, true},
      {"failed, no host", false, false, "Quelt didn't start.", "That didn't work", true, false},
      {"failed, then the host shows", true, false, "Quelt didn't start.", "That didn't work", true, true},
  };
  for (const auto& c : cases) {
    SetupState s = at(kSetupService);
    s.busy = c.busy;
    s.error = c.error;
    const SetupPage page = render_setup_wizard(s, c.status ? running() : SetupFacts{});
    EXPECT_EQ(page.page.title, "Turning on Quelt") << c.what;
    EXPECT_TRUE(page.page.description.ends_with("Its icon is in the notification area.")) << c.what;
    EXPECT_TRUE(has_title(page, c.row)) << c.what;
    if (c.error) {
      EXPECT_TRUE(shows_text(page, *c.error)) << c.what;
    }
    EXPECT_EQ(find_control(page, "retry") != nullptr, c.retry) << c.what;
    EXPECT_EQ(find_control(page, "svc-next") != nullptr, c.next) << c.what;
  }
}

TEST(SetupPages, PermissionRowsAndContinue) {
  struct Case {
    const char* what;
    bool status, screen, input, waiting;
    bool allow_screen, allow_input, next_enabled;
    bool screen_waits;
  };
  const Case cases[] = {
      // Input's "Allow…" would open nothing here: it is never drawn.
      {"no host", false, false, false, false, true, false, false, false},
      {"no host, waiting", false, false, false, true, true, false, false, true},
      {"screen only", true, true, false, false, false, false, false, false},
      {"both", true, true, true, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    SetupState s = at(kSetupPermissions);
    s.waiting = c.waiting;
    SetupFacts f = c.status ? running(c.screen, c.input) : SetupFacts{};
    const SetupPage page = render_setup_wizard(s, f);
    EXPECT_EQ(page.page.description, "Quelt can see and use this screen once it runs; this page moves on by itself.");
    ASSERT_EQ(rows(page).size(), 2u) << c.what;
    EXPECT_EQ(find_control(page, "allow-screen") != nullptr, c.allow_screen) << c.what;
    EXPECT_EQ(find_control(page, "allow-input") != nullptr, c.allow_input) << c.what;
    ASSERT_NE(find_control(page, "perm-skip"), nullptr);
    EXPECT_TRUE(find_control(page, "perm-skip")->enabled) << c.what;
    EXPECT_EQ(find_control(page, "perm-next")->enabled, c.next_enabled) << c.what;
    // "Waiting…" only in the screen's row, never the input's.
    auto waits = [](const Row& r) {
      return std::any_of(r.controls.begin(), r.controls.end(), [](const Control& k) {
        return std::any_of(k.children.begin(), k.children.end(),
                           [](const Control& x) { return x.label == "Waiting\u2026"; });
      });
    };
    EXPECT_EQ(waits(rows(page)[0]), c.screen_waits) << c.what;
    EXPECT_FALSE(waits(rows(page)[1])) << c.what;
    const bool allowed_shown = shows_text(page, "Allowed");
    EXPECT_EQ(allowed_shown, c.screen || c.input) << c.what;
  }
}

TEST(SetupPages, ConnectShowsTheTargetOrWhyNot) {
  MadeLink link{"https://example.test/#t=abc", "note", ""};
  struct Case {
    const char* what;
    std::optional<std::string> tailnet;
    std::optional<MadeLink> link;
    std::optional<std::string> error;
    std::optional<std::string> qr;
    std::string line;
  };
  const Case cases[] = {
      {"making", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Making a link for your iPad\u2026"},
      {"failed", std::nullopt, std::nullopt, "Quelt isn't running. Turn it on first.", std::nullopt,
       "That didn't work"},
      {"the link", std::nullopt, link, std::nullopt, link.url, "Point your iPad's camera here"},
      {"the tailnet wins", "https://box.tail1.ts.net", link, std::nullopt, "https://box.tail1.ts.net",
       "Point your iPad's camera here"},
  };
  for (const auto& c : cases) {
    SetupState s = at(kSetupConnect);
    s.link = c.link;
    s.error = c.error;
    SetupFacts f = running();
    f.tailnet_address = c.tailnet;
    const SetupPage page = render_setup_wizard(s, f);
    EXPECT_EQ(page.page.title, "Connect your iPad or phone") << c.what;
    EXPECT_TRUE(has_title(page, c.line)) << c.what;
    const Control* qr = find_control(page, "setup-qr");
    EXPECT_EQ(qr != nullptr, c.qr.has_value()) << c.what;
    if (qr) {
      EXPECT_EQ(qr->state, *c.qr) << c.what;
      EXPECT_EQ(qr->side, 168);
      EXPECT_TRUE(shows_text(page, *c.qr)) << c.what << ": the address in monospace";
      EXPECT_NE(find_control(page, "copy-setup-url"), nullptr) << c.what;
      const std::string hint = c.tailnet ? "Or open this address on any device signed in to your Tailscale."
                                         : "Or send it the link. It works once, on one device, from any network, "
                                           "and keeps that device connected for a week.";
      EXPECT_TRUE(shows_text(page, hint)) << c.what;
    }
    EXPECT_EQ(find_control(page, "retry") != nullptr, c.error.has_value() && !c.qr) << c.what;
    ASSERT_NE(find_control(page, "finish"), nullptr);
    EXPECT_EQ(find_control(page, "finish")->label, "Done");
  }
}

TEST(SetupPages, TheTipNamesTheLocalAddressWhenKnown) {
  SetupFacts f = running();
  const std::string safari = "Tip: in Safari, Share \u203a Add to Home Screen opens Quelt full screen.";
  EXPECT_EQ(rows(render_setup_wizard(at(kSetupConnect), f)).back().title, safari);
  f.local_address = "10.0.0.7:8443";
  EXPECT_EQ(rows(render_setup_wizard(at(kSetupConnect), f)).back().title,
            "Another computer on this network? Install Quelt there and this one shows up under Machines (or type "
            "10.0.0.7:8443). " +
                safari);
}

// Each page's table holds exactly what it draws to be clicked: its cards and
// its enabled buttons, and no id a page of another state drew.
TEST(SetupPages, TheClickTableIsWhatThePageDraws) {
  auto drawn = [](const SetupPage& page) {
    const std::vector<std::string> ids = clickable_ids(page.page);
    return std::set<std::string, std::less<>>(ids.begin(), ids.end());
  };
  SetupState failed = at(kSetupService);
  failed.error = "no bus";
  SetupState link_failed = at(kSetupConnect);
  link_failed.error = "refused";
  SetupState linked = at(kSetupConnect);
  linked.link = MadeLink{"https://desk:8080/#t=1", "", ""};
  const struct {
    const char* what;
    SetupState state;
    SetupFacts facts;
  } cases[] = {
      {"welcome", at(kSetupWelcome), {}},
      {"service starting", at(kSetupService), {}},
      {"service on", at(kSetupService), running()},
      {"service failed", failed, {}},
      {"permissions missing", at(kSetupPermissions), running(false, false)},
      {"permissions given", at(kSetupPermissions), running()},
      {"connect waiting", at(kSetupConnect), running()},
      {"connect failed", link_failed, running()},
      {"connect with a link", linked, running()},
  };
  for (const auto& c : cases) {
    const SetupPage page = render_setup_wizard(c.state, c.facts);
    EXPECT_EQ(page.clicks.ids(), drawn(page)) << c.what;
    EXPECT_EQ(page_check(page.page, page.clicks.ids()), std::vector<std::string>{}) << c.what;
  }
  // "Try again" on Service starts the host; on Connect it makes the link.
  EXPECT_EQ(*render_setup_wizard(failed, {}).clicks.find("retry"), SetupAction::turn_on);
  EXPECT_EQ(*render_setup_wizard(link_failed, running()).clicks.find("retry"), SetupAction::link_retry);
}

TEST(SetupFacts, FromTheSnapshot) {
  struct Case {
    const char* what;
    bool status, screen, capturing, input, https_ready;
    std::optional<std::string> url;
    bool screen_allowed, input_allowed;
    std::optional<std::string> tailnet;
  };
  const Case cases[] = {
      {"no status", false, true, true, true, true, "https://a.ts.net", false, false, std::nullopt},
      {"capturing counts as the screen", true, false, true, true, false, "http://10.0.0.7:8080", true, true,
       std::nullopt},
      {"https but Tailscale not ready", true, true, false, false, false, "https://a.ts.net", true, false, std::nullopt},
      {"served on the tailnet", true, true, false, true, true, "https://a.ts.net", true, true, "https://a.ts.net"},
      {"ready, but plain http", true, true, false, true, true, "http://10.0.0.7:8080", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    HostSnapshot snap;
    if (c.status) {
      Status st;
      st.screen_recording = c.screen;
      st.capturing = c.capturing;
      st.accessibility = c.input;
      st.url = c.url;
      snap.status = st;
    }
    const SetupFacts f = setup_facts(snap, c.https_ready);
    EXPECT_EQ(f.has_status, c.status) << c.what;
    EXPECT_EQ(f.screen_allowed, c.screen_allowed) << c.what;
    EXPECT_EQ(f.input_allowed, c.input_allowed) << c.what;
    EXPECT_EQ(f.tailnet_address, c.tailnet) << c.what;
  }
}

}  // namespace
}  // namespace quelt::app
