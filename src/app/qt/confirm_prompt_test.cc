// The prompts before the four irreversible actions, offscreen: found open in
// their window and answered as a person would, over the real operations in
// a folder of the test's own (and the tests' account service for "Remove").
#include "app/qt/confirm_prompt.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "access/passes.h"
#include "access/test_env.h"
#include "app/qt/test_app.h"
#include "app/qt/ui_executor.h"
#include "fleet/assertion.h"
#include "paths/paths.h"
#include "platform/port_child_testing.h"

namespace quelt::app::qt {
namespace {

using namespace std::chrono_literals;

class Sink final : public AppHooks {
 public:
  bool quitting() const override { return quit; }
  bool window_open(WindowId) const override { return open; }
  void show_notice(WindowId, Notice notice) override { notices.push_back(std::move(notice)); }
  void refresh_host_state() override {}
  std::vector<Notice> notices;
  bool quit = false;
  bool open = true;
};

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The prompt open in `window`, if any.
QMessageBox* open_prompt(QWidget* window) {
  for (auto* box : window->findChildren<QMessageBox*>(QStringLiteral("confirm-prompt"))) {
    if (box->isVisible()) return box;
  }
  return nullptr;
}

// Clicks the prompt's button labelled `label`; whether there was one.
bool answer(QWidget* window, const QString& label) {
  QMessageBox* box = open_prompt(window);
  if (box == nullptr) return false;
  for (auto* b : box->buttons()) {
    if (b->text() == label) {
      b->click();
      return true;
    }
  }
  return false;
}

struct Prompts {
  QApplication& qt = offscreen_app();
  boost::asio::io_context io;
  std::shared_ptr<JoinedBackground> background = make_joined_background(2);
  Sink sink;
  std::shared_ptr<AppContext> app =
      std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &sink});
  int disabled = 0;
  std::shared_ptr<const JobOps> ops = [this] {
    auto o = std::make_shared<JobOps>(job_ops_default(io));
    o->launcher_disable = [this]() -> Result<void> {
      ++disabled;
      return {};
    };
    o->launcher_installed = [] { return true; };
    return o;
  }();
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

  Prompts() { window->show(); }
  ~Prompts() {
    window.reset();
    background->stop_and_join();
  }
  void ask(ConfirmKind kind, std::string_view site = "example.test") {
    confirm_dialog(window.get(), confirm_text(kind, site),
                   std::make_shared<PendingConfirm>(app, 1, confirm_job(kind), ops));
  }
  // Long enough for a job that was started to report.
  void settle() {
    pump_until([] { return false; }, 500ms);
  }
};

TEST(ConfirmPrompt, TheTextsAndTheirJobs) {
  const ConfirmText remove = confirm_text(ConfirmKind::take_off_account, "quelt.example");
  EXPECT_EQ(remove.title, "Take this computer off your account?");
  EXPECT_EQ(remove.body,
            "It stops showing at quelt.example/computers, and the account can no longer manage it. Add it again any "
            "time.");
  EXPECT_EQ(remove.button, "Remove");
  EXPECT_EQ(confirm_text(ConfirmKind::revoke_all, "").button, "Cut off everyone");
  EXPECT_EQ(confirm_text(ConfirmKind::new_token, "").title, "Make a new access token?");
  EXPECT_EQ(confirm_text(ConfirmKind::turn_off, "").body,
            "Nobody can connect until you turn it on again. Your settings stay.");
  EXPECT_TRUE(std::holds_alternative<RevokeAllDevices>(confirm_job(ConfirmKind::revoke_all)));
  EXPECT_TRUE(std::holds_alternative<NewToken>(confirm_job(ConfirmKind::new_token)));
  EXPECT_TRUE(std::holds_alternative<TakeOffAccount>(confirm_job(ConfirmKind::take_off_account)));
  EXPECT_TRUE(std::holds_alternative<TurnOff>(confirm_job(ConfirmKind::turn_off)));
}

TEST(ConfirmPrompt, AWarningWithTheConfirmButtonFirst) {
  testing::AccessEnv env;
  Prompts p;
  p.ask(ConfirmKind::turn_off);
  QMessageBox* box = open_prompt(p.window.get());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  EXPECT_TRUE(box->isModal());
  EXPECT_EQ(box->text(), QStringLiteral("Turn off Quelt?"));
  ASSERT_EQ(box->buttons().size(), 2);
  EXPECT_EQ(box->buttonRole(box->buttons()[0]), QMessageBox::AcceptRole);
  EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("Turn off"));
  EXPECT_EQ(box->buttons()[1]->text(), QStringLiteral("Cancel"));
  ASSERT_TRUE(answer(p.window.get(), QStringLiteral("Turn off")));
  EXPECT_TRUE(pump_until([&] { return !p.sink.notices.empty(); }));
  EXPECT_EQ(p.disabled, 1);
  EXPECT_EQ(p.sink.notices.at(0), (Notice{Notice::Kind::success, "Quelt is off and removed from startup apps."}));
}

TEST(ConfirmPrompt, CancelAndClosingChangeNothing) {
  testing::AccessEnv env;
  env.write_config("token", "owner-chosen-token\n");
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "phone"));
  const std::string access = env.read();
  Prompts p;
  for (const auto kind : {ConfirmKind::revoke_all, ConfirmKind::new_token, ConfirmKind::turn_off}) {
    p.ask(kind);
    ASSERT_TRUE(answer(p.window.get(), QStringLiteral("Cancel")));
    p.ask(kind);
    QMessageBox* box = open_prompt(p.window.get());
    ASSERT_NE(box, nullptr);
    box->close();
    QPointer<QMessageBox> closed(box);
    pump_until([&] { return closed.isNull(); });
    EXPECT_TRUE(closed.isNull()) << "a closed prompt goes";
  }
  p.settle();
  EXPECT_EQ(env.read(), access);
  EXPECT_EQ(env.read("token"), "owner-chosen-token\n");
  EXPECT_EQ(p.disabled, 0);
  EXPECT_TRUE(p.sink.notices.empty());
}

TEST(ConfirmPrompt, CutOffEveryoneWithOnePass) {
  testing::AccessEnv env;
  auto pass = access_issue_pass(env.store(), 1h, Scope{}, "phone");
  ASSERT_TRUE(pass);
  Prompts p;
  p.ask(ConfirmKind::revoke_all);
  ASSERT_TRUE(answer(p.window.get(), QStringLiteral("Cut off everyone")));
  ASSERT_TRUE(pump_until([&] { return !p.sink.notices.empty(); }));
  EXPECT_EQ(p.sink.notices[0], (Notice{Notice::Kind::success, "Revoked 1 device and every unused link."}));
  EXPECT_FALSE(access_find_pass(env.store(), pass->token));
}

TEST(ConfirmPrompt, RemovingAComputerOnNoAccountSaysSo) {
  testing::AccessEnv env;
  ProcessCommand node;
  node.program = "node";
  node.args = {(source_root() / "tests" / "peers" / "account_service.mjs").string()};
  node.env = {{"ACCOUNT_REMOVED", std::string("0")}};
  testing::PortChild service(std::move(node));
  testing::ScopedEnv base("QUELT_BASE", "http://127.0.0.1:" + service.port());
  Prompts p;
  p.ask(ConfirmKind::take_off_account, "127.0.0.1");
  ASSERT_TRUE(answer(p.window.get(), QStringLiteral("Remove")));
  ASSERT_TRUE(pump_until([&] { return !p.sink.notices.empty(); }));
  EXPECT_EQ(p.sink.notices[0], (Notice{Notice::Kind::success, "This computer wasn't on any account."}))
      << p.sink.notices[0].text;
}

TEST(ConfirmPrompt, AWindowClosedWithItsPromptOpenRunsNothing) {
  testing::AccessEnv env;
  ASSERT_TRUE(access_issue_pass(env.store(), 1h, Scope{}, "phone"));
  const std::string access = env.read();
  Prompts p;
  p.ask(ConfirmKind::revoke_all);
  QPointer<QMessageBox> box = open_prompt(p.window.get());
  ASSERT_FALSE(box.isNull());
  p.window.reset();
  EXPECT_TRUE(box.isNull());
  p.settle();
  EXPECT_EQ(env.read(), access);
  EXPECT_TRUE(p.sink.notices.empty());
}

TEST(ConfirmPrompt, OneAnswerRunsAtMostOnceAndOnlyForALiveWindow) {
  testing::AccessEnv env;
  Prompts p;
  int runs = 0;
  auto ops = std::make_shared<JobOps>();
  ops->launcher_disable = [&]() -> Result<void> {
    ++runs;
    return {};
  };
  PendingConfirm twice(p.app, 1, TurnOff{}, ops);
  twice.answer(0);
  twice.answer(0);
  PendingConfirm refused(p.app, 1, TurnOff{}, ops);
  refused.answer(1);
  refused.answer(-1);
  p.sink.open = false;
  PendingConfirm gone(p.app, 1, TurnOff{}, ops);
  gone.answer(0);
  p.sink.open = true;
  p.sink.quit = true;
  PendingConfirm quitting(p.app, 1, TurnOff{}, ops);
  quitting.answer(0);
  p.sink.quit = false;
  PendingConfirm released(std::weak_ptr<AppContext>(), 1, TurnOff{}, ops);
  released.answer(0);
  p.settle();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quelt::app::qt
