// Every control the settings page draws, clicked in a root view on the fake
// executors: each id's effect as a table, and no clickable id without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app/page_testing.h"
#include "app/settings_site.h"
#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "paths/paths.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

// Every effect a click can have, in one log in the order they happened.
struct ClickRig : RootRig {
  ClickRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto o = std::make_shared<JobOps>();
    auto said = [this](std::string what) { log.push_back(std::move(what)); };
    o->setting_set = [said](std::string_view key, std::string_view value) -> Result<std::string> {
      said("set " + std::string(key) + "=" + std::string(value));
      return std::string();
    };
    o->change_setting = [said](std::string_view key, std::string_view value) -> Result<void> {
      said("change " + std::string(key) + "=" + std::string(value));
      return {};
    };
    o->service_restart = [said]() -> Result<void> {
      said("restart");
      return {};
    };
    o->tailscale_cert = [said] {
      said("certificate");
      return true;
    };
    o->tailscale_launch = [said]() -> Result<std::string> {
      said("tailscale up");
      return std::string();
    };
    o->mic_install = [said]() -> Result<std::string> {
      said("microphone");
      return std::string();
    };
    o->account_add = [said]() -> Result<std::string> {
      said("add to account");
      return std::string();
    };
    o->remote_switch = [said](bool on) -> Result<std::string> {
      said(on ? "remote on" : "remote off");
      return std::string();
    };
    o->token_set = [said](std::string_view token) -> Result<std::string> {
      said("token " + std::string(token));
      return std::string();
    };
    o->feedback_send = [said](std::string_view text, std::string_view) -> Result<void> {
      said("feedback " + std::string(text));
      return {};
    };
    o->shell_open = [said](std::string_view address) { said("open " + std::string(address)); };
    o->service_site = [] { return std::string("accounts.example"); };
    start_app(o);
    ports.confirmed = [said](ConfirmKind kind) { said("confirm " + confirm_text(kind, "accounts.example").title); };
    ports.size_set = [said](float size) { said("text size " + std::to_string(int(size))); };
    ports.size = 14.0f;
    work.start_host = [said]() -> Result<void> {
      said("first start");
      return {};
    };
    ports.redrawn = [said] { said("redraw"); };
    ports.copied = [said](std::string_view text) { said("copy " + std::string(text)); };
    ports.input_set = [](const std::string&, const std::string&) {};
    ports.folder_asked = [said](auto) { said("folder picker"); };
    site = std::make_unique<SettingsSite>(*app, store, context, 1, o, ports, work);
    world.drain();
  }

  Page show(HostSnapshot s) {
    store->apply_host_state(std::move(s));
    app->select_page(6);
    world.drain();
    return app->frame().page;
  }

  std::vector<std::string> click(std::string_view id, std::string_view value) {
    log.clear();
    notices.notices.clear();
    if (!site->click(id, value)) return {"(not drawn)"};
    world.drain();
    std::vector<std::string> out = log;
    for (const auto& n : notices.notices) out.push_back((n.kind == Notice::Kind::error ? "error " : "") + n.text);
    return out;
  }

  std::unique_ptr<SettingsSite> site;
  std::vector<std::string> log;
};

constexpr const char* kRestarted = "Quelt restarted. Viewers reconnect by themselves.";

struct Case {
  std::string id;
  std::string value;
  std::vector<std::string> effects;
};

TEST(SettingsClicks, EveryControlOfThePage) {
  ClickRig rig;
  HostSnapshot s;
  s.status = Status{};
  s.launcher_installed = true;
  s.token = "a-token-of-sixteen";
  s.settings.ask_guests = true;  // "Guests" selected
  s.settings.recordings_dir = rig.env.root() / "videos";
  rig.store->apply_tailnet(TailnetList{TailnetState{5, "pc.tail.ts.net"}, {}, {}}, false);
  // Both lower sections open and the new-token row shown.
  rig.show(s);
  rig.click("troubleshoot", "");
  rig.click("advanced", "");
  rig.show(s);
  rig.click("change-token", "");
  const Page page = rig.show(s);
  rig.app->input_changed("feedback-input", " it broke ");
  rig.app->input_changed("new-token-input", "a-new-token-0123");

  const std::string videos = (rig.env.root() / "videos").string();
  const std::vector<Case> cases = {
      {"quelt-on", "off", {"confirm Turn off Quelt?"}},
      {"quelt-on", "on", {"restart", kRestarted}},
      {"ask", "1", {}},
      {"ask", "0", {"change ask-guests=off", "change ask-everyone=off"}},
      {"ask", "2", {"change ask-guests=on", "change ask-everyone=on"}},
      {"use-ts", "", {"certificate", "restart", kRestarted}},
      {"privacy", "on", {"set privacy=on"}},
      {"lid-awake", "off", {"set lid-awake=off"}},
      {"nearby", "on", {"set nearby=on"}},
      {"hevc", "on", {"set hevc=on"}},
      {"install-mic", "", {"microphone"}},
      {"text-size0", "", {"text size 12"}},
      {"text-size1", "", {"text size 14"}},
      {"text-size2", "", {"text size 16"}},
      {"text-size3", "", {"text size 18"}},
      {"text-size4", "", {"text size 20"}},
      {"swatch0", "", {"change accent="}},
      {"swatch1", "", {"change accent=#a78bfa"}},
      {"swatch2", "", {"change accent=#f472b6"}},
      {"swatch3", "", {"change accent=#fb923c"}},
      {"swatch4", "", {"change accent=#facc15"}},
      {"swatch5", "", {"change accent=#4ade80"}},
      {"troubleshoot", "", {"redraw"}},
      {"advanced", "", {"redraw"}},
      {"docs", "", {"open https://quelt.example.net/docs"}},
      {"restart", "", {"restart", kRestarted}},
      {"logs", "", {"open " + host_log_dir().string()}},
      {"send-feedback", "", {"feedback it broke", "Thanks! Feedback sent."}},
      {"remote-s", "on", {"remote on"}},
      {"show-token", "", {"redraw"}},
      {"copy-token", "", {"copy a-token-of-sixteen", "Token copied."}},
      {"change-token", "", {"redraw"}},
      {"set-token", "", {"token a-new-token-0123"}},
      {"reset-token", "", {"confirm Make a new access token?"}},
      {"choose-rec", "", {"folder picker"}},
      {"open-rec", "", {"open " + videos}},
      {"record", "on", {"change record=on"}},
  };
  // Each of these changes what the window shows; they come last, below.
  std::set<std::string> covered = {"account-in-s", "open-teams", "setup-again"};
  for (const auto& c : cases) {
    covered.insert(c.id);
    EXPECT_EQ(rig.click(c.id, c.value), c.effects) << c.id << " " << c.value;
  }
  EXPECT_TRUE(std::filesystem::is_directory(videos)) << "made before it is opened";
  for (const auto& id : clickable_ids(page)) EXPECT_TRUE(covered.contains(id)) << id << " has no case";

  EXPECT_EQ(rig.click("account-in-s", ""), std::vector<std::string>{});
  EXPECT_EQ(rig.world.logins, 1) << "the sign-in began";
  EXPECT_EQ(rig.click("open-teams", ""), std::vector<std::string>{});
  EXPECT_EQ(rig.app->page(), 7);
  // Troubleshooting was closed again in the table.
  rig.show(s);
  rig.click("troubleshoot", "");
  rig.show(s);
  EXPECT_EQ(rig.click("setup-again", ""), std::vector<std::string>{});
  ASSERT_TRUE(rig.app->setup());
  EXPECT_EQ(rig.app->setup()->step, 0);
  EXPECT_EQ(rig.click("privacy", "on"), std::vector<std::string>{"(not drawn)"}) << "the wizard covers the page";
}

// "Open Tailscale" starts its sign-in as the home page's banner does; the
// others open Tailscale's pages.
TEST(SettingsClicks, TheTailscaleButtonsOpenTheirPagesOrSignIn) {
  const struct {
    uint8_t kind;
    const char* id;
    const char* said;
  } cases[] = {
      {1, "get-ts", "open https://tailscale.com/download/linux"},
      {2, "open-ts", "tailscale up"},
      {3, "open-ts", "tailscale up"},
      {4, "ts-https", "open https://login.tailscale.com/admin/dns"},
  };
  for (const auto& c : cases) {
    ClickRig rig;
    rig.store->apply_tailnet(TailnetList{TailnetState{c.kind, ""}, {}, {}}, false);
    rig.show(HostSnapshot{});
    EXPECT_EQ(rig.click(c.id, ""), std::vector<std::string>{c.said}) << int(c.kind);
    EXPECT_EQ(rig.click("use-ts", ""), std::vector<std::string>{"(not drawn)"});
  }
}

TEST(SettingsClicks, TheAskChipsManagedTakeNoClick) {
  ClickRig rig;
  HostSnapshot s;
  s.policies["ask-everyone"] = "on";
  rig.show(s);
  EXPECT_EQ(rig.click("ask", "0"), std::vector<std::string>{"(not drawn)"});
}

}  // namespace
}  // namespace quelt::app
