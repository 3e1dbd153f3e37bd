// The support window's core on the fake UI thread and pool: the refresh
// against a scripted port, and every action through the program's own
// session functions on a configuration folder, control socket and support
// service of the test's own.
#include "app/support_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "access/links.h"
#include "access/records.h"
#include "access/store.h"
#include "app/fake_executor.h"
#include "base/runtime.h"
#include "ipc/names.h"
#include "ipc/server.h"
#include "support/test_service.h"
#include "support/window_ops.h"
#include "testing/config_env.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

class Window final : public AppHooks, public SupportWindowHooks, public ClipboardWriter {
 public:
  bool quitting() const override { return false; }
  bool window_open(WindowId) const override { return open; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(notice); }
  void refresh_host_state() override {}
  void redraw() override { ++redraws; }
  void hide() override {
    ++hides;
    open = false;
  }
  void quit() override { ++quits; }
  ClipboardWriter& clipboard() override { return *this; }
  void write_text(const std::string& text) override { clipboard_text = text; }

  bool open = true;
  int redraws = 0, hides = 0, quits = 0;
  std::vector<Notice> notices;
  std::string clipboard_text;
};

struct Rig {
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  std::shared_ptr<FakeBackground> background = std::make_shared<FakeBackground>();
  Window window;
  std::shared_ptr<AppContext> app = std::make_shared<AppContext>(AppContext{ui, background, &window});
};

TEST(SupportSite, LeadingSchemesThenTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://a/", "a"},
      {"http://a//", "a"},
      {"https://https://a", "a"},
      {"http://https://a", "https://a"},  // the "https://" step runs first
      {"HTTPS://a", "HTTPS://a"},
      {"https://a:8443/help/desk//", "a:8443/help/desk"},
      {"https:///", ""},
      {"https://https:////", ""},
      {"", ""},
  };
  for (const auto& [base, site] : cases) EXPECT_EQ(support_site(base), site) << base;
}

// Answers snapshots as the test sets them and counts what it is asked.
class ScriptedPort final : public SupportPort {
 public:
  SupportCard card() override { return {"https://svc/app/#r=K&l=T", "123 456", std::nullopt}; }
  SupportSnapshot snapshot() override {
    std::lock_guard lock(mu);
    ++snapshots;
    return next;
  }
  void decide(uint64_t id, bool allow) override { decided.emplace_back(id, allow); }
  void end_helpers() override { ++ended_helpers; }
  Result<SupportCard> renew() override { return make_error("unused"); }
  void end() override { ++ends; }

  std::mutex mu;
  SupportSnapshot next;
  int snapshots = 0, ended_helpers = 0, ends = 0;
  std::vector<std::pair<uint64_t, bool>> decided;
};

// One refresh turn: the snapshot on the pool, then its update on the UI.
void turn(Rig& rig) {
  ASSERT_TRUE(rig.background->run_oldest());
  rig.ui->run_ready();
}

TEST(SupportRefresh, RedrawsOnlyWhatDiffersOrderIncluded) {
  Rig rig;
  auto port = std::make_shared<ScriptedPort>();
  port->next.live = port->next.screen_ok = port->next.input_ok = true;
  port->next.pending = {{7, "Ann"}, {9, "Bob"}};
  auto view = SupportView::create(rig.app, 1, port, "https://help.example/", rig.window);
  EXPECT_EQ(view->state().site, "help.example");
  EXPECT_EQ(view->state().code, "123 456");
  turn(rig);  // the first snapshot is taken at once
  EXPECT_EQ(rig.window.redraws, 1);
  EXPECT_EQ(view->state().seen, port->next);

  EXPECT_EQ(rig.background->queued(), 0u) << "the next waits 500 ms after the update";
  rig.ui->advance(499ms);
  EXPECT_EQ(rig.background->queued(), 0u);
  rig.ui->advance(1ms);
  turn(rig);
  EXPECT_EQ(rig.window.redraws, 1) << "the same snapshot again draws nothing";

  port->next.pending = {{9, "Bob"}, {7, "Ann"}};
  rig.ui->advance(500ms);
  turn(rig);
  EXPECT_EQ(rig.window.redraws, 2) << "the same requests in another order are a change";
  EXPECT_EQ(view->state().seen.pending.front().first, 9u);

  port->next.helpers = {"Chrome on Linux"};
  rig.ui->advance(500ms);
  turn(rig);
  EXPECT_EQ(rig.window.redraws, 3);
  EXPECT_EQ(port->snapshots, 4);

  view.reset();  // the loop ends with the view
  rig.ui->advance(500ms);
  EXPECT_EQ(rig.background->queued(), 0u);
}

// A snapshot whose rows draw these requests and helpers.
SupportSnapshot drawing(std::vector<std::pair<uint64_t, std::string>> pending, std::vector<std::string> helpers) {
  SupportSnapshot s;
  s.live = s.screen_ok = s.input_ok = true;
  s.pending = std::move(pending);
  s.helpers = std::move(helpers);
  return s;
}

// Each drawn button does what the screen's table says; an id it didn't
// draw does nothing.
TEST(SupportClicks, EachIdReachesItsAction) {
  Rig rig;
  auto port = std::make_shared<ScriptedPort>();
  port->next = drawing({{7, "Ann"}, {UINT64_MAX, "Bob"}}, {"one", "two", "three", "four"});
  auto view = SupportView::create(rig.app, 1, port, "https://a", rig.window);
  turn(rig);
  for (const char* id :
       {"allow-7", "deny-18446744073709551615", "end-3", "end-0", "allow-", "allow-x", "allowed-1", "allow-9", "end-4"})
    view->click(id);
  while (rig.background->run_oldest()) {
  }
  EXPECT_EQ(port->decided, (std::vector<std::pair<uint64_t, bool>>{{7, true}, {UINT64_MAX, false}}));
  EXPECT_EQ(port->ended_helpers, 2) << "every End ends all helpers";

  view->click("copy-code");
  EXPECT_EQ(rig.window.clipboard_text, "123 456");
  view->click("copy-link");
  EXPECT_EQ(rig.window.clipboard_text, "https://svc/app/#r=K&l=T");
  EXPECT_EQ(rig.window.notices, (std::vector<Notice>{{Notice::Kind::success, "Code copied."},
                                                     {Notice::Kind::success, std::string(kLinkCopied)}}));
}

// The program's session behind its mutex, on a folder, socket and service
// of the test's own.
class SupportSessionActions : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_ = std::move(Runtime::build(2).value());
    ipc::IpcServerOptions o;
    o.socket = ipc::ipc_socket_path();
    o.answer = [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      return answer_ + "\n";
    };
    auto served = ipc::ipc_serve(rt_->context(), std::move(o));
    ASSERT_TRUE(served) << served.message();
    shared_.session.base = service_.base();
  }
  void TearDown() override { rt_.reset(); }

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // A helper link of this session's kind, and the pass of a device let in.
  std::string link_with_pass() {
    const Scope scope{.view_only = false, .files = true, .clipboard = true, .ask = true, .support = true};
    auto link =
        access_create_link(access_store_path(), 3600, std::chrono::hours(4), scope, static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(link) << link.message();
    auto pass = access_redeem_magic_link(access_store_path(), link->token, "Chrome on Linux", "127.0.0.1");
    EXPECT_TRUE(pass && *pass);
    return link->token;
  }
  std::shared_ptr<SupportView> open_view() {
    auto view =
        SupportView::create(rig_.app, 1, support_port(support::support_window_ops(shared_)), "https://a", rig_.window);
    return view;
  }

  testing::ConfigEnv config_;
  testing::SupportService service_;
  std::unique_ptr<Runtime> rt_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::string answer_ = R"({"ok":true})";  // what the pipe says to every request
  support::SharedSupportSession shared_;
  Rig rig_;
};

TEST_F(SupportSessionActions, EndInTheRunningHostRevokesWithoutAPipeRequest) {
  const std::string token = link_with_pass();
  shared_.session.links = std::vector<std::string>{token};
  auto view = open_view();
  view->take(drawing({}, {"Chrome on Linux"}));
  view->click("end-0");
  ASSERT_TRUE(rig_.background->run_newest());
  const auto store = access_read_store(access_store_path());
  EXPECT_TRUE(store.passes.empty()) << "the helper's pass is gone, so the host's check cuts them off";
  EXPECT_EQ(store.links.size(), 1u) << "the link still asks before anyone else comes in";
  EXPECT_TRUE(lines().empty());
}

TEST_F(SupportSessionActions, EndWithItsOwnHostDisconnectsEveryViewerOnce) {
  auto view = open_view();
  view->take(drawing({}, {"Chrome on Linux", "Safari on iPad"}));
  view->click("end-1");
  ASSERT_TRUE(rig_.background->run_newest());
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"cmd":"disconnect","id":null})"}));
}

TEST_F(SupportSessionActions, AllowSendsTheDecisionForThatRequest) {
  auto view = open_view();
  view->take(drawing({{42, "Ann"}}, {}));
  view->click("allow-42");
  ASSERT_TRUE(rig_.background->run_newest());
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"cmd":"decide","id":42,"allow":true})"}));
}

TEST_F(SupportSessionActions, ADecideThePipeRefusesShowsNothing) {
  {
    std::lock_guard lock(mu_);
    answer_ = R"({"ok":false,"error":"no such request"})";
  }
  auto view = open_view();
  view->take(drawing({{9, "Bob"}}, {}));
  view->click("deny-9");
  ASSERT_TRUE(rig_.background->run_newest());
  EXPECT_EQ(lines(), (std::vector<std::string>{R"({"cmd":"decide","id":9,"allow":false})"}));
  turn(rig_);
  EXPECT_TRUE(rig_.window.notices.empty());
}

TEST_F(SupportSessionActions, NewCodeAfterTheEndKeepsLinkAndCode) {
  shared_.session.url = "https://svc/app/#r=K&l=OLD";
  shared_.session.code = "111 222";
  shared_.session.ended = true;
  auto view = open_view();
  view->click("new-code");
  rig_.ui->run_ready();
  ASSERT_TRUE(rig_.background->run_newest());
  rig_.ui->run_ready();
  EXPECT_EQ(rig_.window.notices, (std::vector<Notice>{{Notice::Kind::error, "this session has ended"}}));
  EXPECT_EQ(view->state().link, "https://svc/app/#r=K&l=OLD");
  EXPECT_EQ(view->state().code, "111 222");
}

TEST_F(SupportSessionActions, NewCodeWithTheServiceUnreachableShowsTheNewLinkAlone) {
  const std::string old = link_with_pass();
  shared_.session.token = old;
  shared_.session.url = "https://svc/app/#r=K&l=" + old;
  shared_.session.code = "111 222";
  shared_.session.base = "http://127.0.0.1:9";  // nobody listens
  auto view = open_view();
  const int redraws = rig_.window.redraws;
  view->click("new-code");
  rig_.ui->run_ready();
  ASSERT_TRUE(rig_.background->run_newest());
  rig_.ui->run_ready();
  EXPECT_TRUE(rig_.window.notices.empty());
  EXPECT_EQ(view->state().code, std::nullopt);
  EXPECT_NE(view->state().link, "https://svc/app/#r=K&l=" + old);
  EXPECT_EQ(view->state().link, shared_.session.url);
  EXPECT_EQ(rig_.window.redraws, redraws + 1);
  EXPECT_EQ(access_find_link(access_store_path(), old), std::nullopt) << "the old link admits nobody";
}

TEST_F(SupportSessionActions, StopQuitAndCloseInARowEndTheSessionOnce) {
  shared_.session.cancel = "c9";
  auto view = open_view();
  view->click("stop");
  view->leave();  // Quit
  view->leave();  // the window closed
  EXPECT_EQ(rig_.window.hides, 1);
  view->click("new-code");  // nothing after the way out
  rig_.ui->run_ready();
  while (rig_.background->run_oldest()) {
  }
  rig_.ui->run_ready();
  EXPECT_EQ(rig_.window.quits, 1);
  EXPECT_TRUE(shared_.session.ended);
  std::vector<std::string> seen;
  for (const auto& c : service_.calls()) seen.push_back(c["method"].get<std::string>() + " " + c["cancel"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"DELETE \"c9\""}));
}

TEST_F(SupportSessionActions, ARenewalRunningAtTheEndIsRevokedAndDropped) {
  const std::string old = link_with_pass();
  shared_.session.token = old;
  shared_.session.links = std::vector<std::string>{old};
  shared_.session.url = "https://svc/app/#r=K&l=" + old;
  auto view = open_view();
  ASSERT_TRUE(rig_.background->run_oldest());  // the first snapshot
  rig_.ui->run_ready();
  view->click("new-code");
  rig_.ui->run_ready();
  view->leave();
  ASSERT_TRUE(rig_.background->run_oldest());  // the renewal holds the lock first
  ASSERT_TRUE(rig_.background->run_oldest());  // then the end
  rig_.ui->run_ready();
  EXPECT_EQ(rig_.window.quits, 1);
  EXPECT_EQ(view->state().link, "https://svc/app/#r=K&l=" + old) << "the renewal's result is dropped";
  const auto store = access_read_store(access_store_path());
  EXPECT_TRUE(store.links.empty()) << "the renewal's new link went with the end";
  EXPECT_TRUE(store.passes.empty());
}

}  // namespace
}  // namespace quelt::app
