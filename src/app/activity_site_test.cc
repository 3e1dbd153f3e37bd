// The Connected, Invite and History pages' controls as drawn in a root view
// on the fake executors: each id's effect with the value it was drawn with.
#include "app/activity_site.h"

#include <gtest/gtest.h>

#include "app/site_rig_testing.h"
#include "app/store_fakes_test.h"
#include "state/connlog.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

constexpr uint8_t kInvite = 2;
constexpr uint8_t kHistory = 4;

// Every effect a click can have, in one log in the order they happened.
struct SiteRig : RootRig {
  SiteRig() {
    store = world.make();
    hooks.setup_done = [] { return true; };
    auto o = std::make_shared<JobOps>();
    o->disconnect = [this](std::optional<uint64_t> viewer) -> Result<std::string> {
      log.push_back(viewer ? "disconnect " + std::to_string(*viewer) : "disconnect all");
      return std::string("Disconnected.");
    };
    o->privacy_screen = [this](bool on) -> Result<std::string> {
      log.push_back(on ? "privacy on" : "privacy off");
      return std::string();
    };
    o->send_chat = [this](std::string_view text) -> Result<std::string> {
      log.push_back("chat '" + std::string(text) + "'");
      return make_error("nobody to send to");
    };
    o->decide_request = [this](uint64_t id, bool allow) -> Result<std::string> {
      log.push_back((allow ? "allow " : "deny ") + std::to_string(id));
      return std::string();
    };
    o->revoke_device = [this](const std::optional<std::string>& id) -> Result<std::string> {
      log.push_back("revoke " + id.value_or("all"));
      return std::string();
    };
    o->shell_open = [this](std::string_view path) { log.push_back("browse " + std::string(path)); };
    o->open_file = [this](std::string_view path) -> Result<void> {
      log.push_back("open " + std::string(path));
      if (!opener) return make_error("xdg-open couldn't open the link (exit 3)");
      return {};
    };
    start_app(o);
    ports.copied = [this](std::string_view text) { log.push_back("copy " + std::string(text)); };
    ports.input_set = [this](const std::string& id, const std::string& text) {
      log.push_back("input " + id + "='" + text + "'");
    };
    ports.confirmed = [this](ConfirmKind kind) {
      log.push_back(kind == ConfirmKind::revoke_all ? "confirm revoke_all" : "confirm other");
    };
    ports.redrawn = [this] { log.push_back("redraw"); };
    site = std::make_unique<ActivitySite>(*app, context, 1, o, ports);
    world.drain();
  }

  void show(uint8_t page) {
    app->select_page(page);
    (void)app->frame();
    world.drain();
  }

  // The click, its jobs run to their ends, then what it did.
  std::vector<std::string> click(std::string_view id, std::string_view value = "") {
    log.clear();
    notices.notices.clear();
    if (!site->click(id, value)) return {"(not drawn)"};
    world.drain();
    std::vector<std::string> out = log;
    for (const auto& n : notices.notices)
      out.push_back((n.kind == Notice::Kind::error ? "error " : "success ") + n.text);
    return out;
  }

  std::unique_ptr<ActivitySite> site;
  std::vector<std::string> log;
  bool opener = true;  // whether the system has a program for the file
};

HostSnapshot busy() {
  HostSnapshot s;
  s.status = Status{};
  s.status->url = "http://127.0.0.1:8080";
  s.now = 2'000'000'000;
  s.settings.ask_guests = true;
  s.viewers = {{3, "Ann on Firefox"}, {4, "Bo on Chrome"}};
  s.pending = {{7, "Cy"}};
  s.devices = {{"p1", "Pixel", "full control", s.now + 3600, false}};
  return s;
}

TEST(ActivitySite, EachControlDoesItsJobWithTheValueDrawn) {
  SiteRig rig;
  rig.store->apply_host_state(busy());
  rig.site->form().made = MadeLink{"https://example.test/app/#r=k&l=tok", "Works on one device.", ""};
  const std::string log_path = connlog_path().string();
  struct Case {
    uint8_t page;
    const char* id;
    const char* value;
    std::vector<std::string> effects;
  };
  const Case cases[] = {
      {kConnectedPage, "end-all", "", {"disconnect all", "success Disconnected."}},
      {kConnectedPage, "end-4", "", {"disconnect 4", "success Disconnected."}},
      {kConnectedPage, "allow-7", "", {"allow 7"}},
      {kConnectedPage, "privacy-now", "on", {"privacy on"}},
      {kConnectedPage, "privacy-now", "off", {"privacy off"}},
      // Emptied first, sent as typed (trimming is the action's), its error shown.
      {kConnectedPage, "send", "", {"input chat-input=''", "chat '  hello  '", "error nobody to send to"}},
      {kHistory, "open-log", "", {"open " + log_path}},
      {kInvite, "copy-link", "", {"copy https://example.test/app/#r=k&l=tok", "success Link copied."}},
      {kInvite, "revoke-all", "", {"confirm revoke_all"}},
      {kInvite, "revoke-p1", "", {"revoke p1"}},
      {kInvite, "more-options", "", {"redraw"}},
      // The selected chips ("Use it", "1 day") and an index past the end do nothing.
      {kInvite, "what", "0", {}},
      {kInvite, "grant", "2", {}},
      {kInvite, "grant", "5", {}},
      {kInvite, "grant", "x", {}},
      {kConnectedPage, "copy-link", "", {"(not drawn)"}},
      {kInvite, "end-all", "", {"(not drawn)"}},
  };
  for (const auto& c : cases) {
    rig.show(c.page);
    if (std::string_view(c.id) == "send") rig.app->input_changed("chat-input", "  hello  ");
    EXPECT_EQ(rig.click(c.id, c.value), c.effects) << int(c.page) << " " << c.id << " " << c.value;
    if (std::string_view(c.id) == "send") {
      EXPECT_EQ(rig.app->input("chat-input")->text, "");
    }
  }
  EXPECT_TRUE(rig.site->form().made) << "nothing above closed the card";

  // The Connected page's "Open the full history" is the History page, where
  // "Open the full log" hands the file on, and says so when nothing took it.
  rig.show(kConnectedPage);
  EXPECT_EQ(rig.click("open-log"), std::vector<std::string>{});
  EXPECT_EQ(rig.app->page(), kHistory);
  rig.show(kHistory);
  rig.opener = false;
  EXPECT_EQ(rig.click("open-log"),
            (std::vector<std::string>{"open " + log_path, "error Nothing opened " + log_path +
                                                              ": xdg-open couldn't open the link (exit 3)"}));
  EXPECT_EQ(rig.site->form().duration, 2u);
  EXPECT_TRUE(rig.site->form().control);
}

TEST(ActivitySite, TheFormsChipsDoneAndTheRequestMade) {
  SiteRig rig;
  rig.store->apply_host_state(busy());
  rig.site->form().made = MadeLink{"https://example.test/app/#r=k&l=tok", "Works on one device.", ""};
  rig.show(kInvite);
  EXPECT_EQ(rig.click("grant", "4"), std::vector<std::string>{"redraw"});
  EXPECT_EQ(rig.site->form().duration, 4u) << "30 days";
  // The page isn't drawn again in between: each click is judged by the chips as drawn.
  EXPECT_EQ(rig.click("what", "1"), std::vector<std::string>{"redraw"});
  EXPECT_FALSE(rig.site->form().control);
  rig.show(kInvite);
  EXPECT_EQ(rig.click("what", "1"), std::vector<std::string>{}) << "now selected";
  EXPECT_EQ(rig.click("grant", "4"), std::vector<std::string>{});
  const LinkRequest request = link_request_from_form(rig.site->form(), rig.store->snapshot());
  EXPECT_TRUE(request.scope.view_only);
  EXPECT_EQ(request.seconds, 2592000u);

  // The option switches show behind "More options" and take the state clicked.
  EXPECT_EQ(rig.click("l-files", "off"), std::vector<std::string>{"(not drawn)"});
  rig.click("more-options");
  EXPECT_TRUE(rig.site->form().more_options);
  rig.show(kInvite);
  EXPECT_EQ(rig.click("l-files", "off"), std::vector<std::string>{"redraw"});
  EXPECT_FALSE(rig.site->form().options.files);

  // "Done" forgets the link in the view only: nothing is revoked.
  EXPECT_EQ(rig.click("done-link"), std::vector<std::string>{"redraw"});
  EXPECT_FALSE(rig.site->form().made);
  rig.show(kInvite);
  EXPECT_EQ(rig.click("copy-link"), std::vector<std::string>{"(not drawn)"});
}

TEST(ActivitySite, AClickActsOnTheDrawnItemAndOnlyOnItsOwnPage) {
  SiteRig rig;
  rig.store->apply_host_state(busy());
  rig.show(kConnectedPage);
  // Viewer 4 left and another took its place before the click.
  HostSnapshot later = busy();
  later.viewers = {{3, "Ann on Firefox"}, {5, "Di on Safari"}};
  rig.store->apply_host_state(later);
  EXPECT_EQ(rig.click("end-4"), (std::vector<std::string>{"disconnect 4", "success Disconnected."}));

  // One viewer left: "End every session" isn't drawn any more.
  HostSnapshot one = busy();
  one.viewers.resize(1);
  rig.store->apply_host_state(one);
  rig.show(kConnectedPage);
  EXPECT_EQ(rig.click("end-all"), std::vector<std::string>{"(not drawn)"});

  // "Create link" with the host off isn't drawn as one that acts.
  HostSnapshot off = busy();
  off.status.reset();
  rig.store->apply_host_state(off);
  rig.show(kInvite);
  EXPECT_EQ(rig.click("make"), std::vector<std::string>{"(not drawn)"});

  // Another page, or a screen over the page: these controls are not its.
  rig.app->select_page(kAgentsPage);
  rig.world.drain();
  EXPECT_EQ(rig.click("revoke-all"), std::vector<std::string>{"(not drawn)"});
  EXPECT_EQ(rig.click("privacy-now", "on"), std::vector<std::string>{"(not drawn)"});
}

}  // namespace
}  // namespace quelt::app
