// The settings page's advanced sections in a window on a real X server
// (Xvfb) over a real `quelt-host --test`, used as a new person would: a
// token typed and set, then a random one behind its prompt, each judged by
// viewers presenting the old and the new token; reaching from anywhere
// switched off and on; the recordings folder made when it is opened.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <fstream>

#include "app/confirms.h"
#include "app/prefs_rows.h"
#include "app/qt/confirm_prompt.h"
#include "app/qt/page_view.h"
#include "app/qt/root_window.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "base/atomic_file.h"
#include "base/runtime.h"
#include "base/text.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/page_window.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

bool noticed(const RecordedNotices& sink, std::string_view text) {
  return std::any_of(sink.notices.begin(), sink.notices.end(), [&](const Notice& n) { return n.text == text; });
}

// Whether a viewer presenting `token` is let in (else refused).
bool let_in(Runtime& runtime, const std::string& address, const std::string& token) {
  auto target = viewer::parse_target(address + "#t=" + token);
  EXPECT_TRUE(target);
  if (!target) return false;
  std::optional<viewer::Viewer> v(viewer::viewer_spawn(runtime, *target));
  bool live = false;
  const bool ended = pump_until([&] {
    const auto state = v->shared()->link_state.get();
    live = std::holds_alternative<viewer::LinkLive>(state);
    return live || std::holds_alternative<viewer::LinkRefused>(state);
  });
  EXPECT_TRUE(ended) << "neither live nor refused";
  v.reset();
  return live;
}

TEST(SettingsAdvancedWindow, TheTokenSetAndMadeAndReachingFromAnywhere) {
  TestDisplay display;
  QUELT_NEED_XVFB(display.x);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  std::ofstream(host.config() / "app-setup-done") << "";
  const std::filesystem::path recordings = host.config().parent_path() / "rec-home" / "Videos" / "deep";
  std::ofstream(host.config() / "settings.json") << R"({"recordings_dir": ")" << recordings.string() << R"("})";
  host.start();

  static int argc = 1;
  static char name[] = "quelt-settings-advanced-test";
  static char* argv[] = {name, nullptr};
  QApplication qt(argc, argv);
  {
    PageWindowParts parts(qt);
    auto& store = parts.store;
    auto& io = parts.io;
    auto& sink = parts.notices;
    auto real = std::make_shared<JobOps>(job_ops_default(io));
    std::vector<std::string> opened;
    real->shell_open = [&opened](std::string_view target) { opened.emplace_back(target); };
    real->service_site = [] { return std::string("accounts.example"); };
    parts.ops = real;
    RootHooks hooks;
    hooks.setup_done = [&] { return std::filesystem::exists(host.config() / "app-setup-done"); };
    parts.open(hooks, {980, 900}, 6);
    MainWindow* window = parts.window;

    auto button = [&](const char* id) { return window->findChild<QAbstractButton*>(QString::fromUtf8(id)); };
    ASSERT_TRUE(pump_until([&] { return store->has_snapshot() && store->snapshot().status.has_value(); }))
        << host.log();
    ASSERT_TRUE(pump_until([&] { return button("advanced") != nullptr; }));
    // Scrolled down, a click that redraws the page keeps its place.
    auto* view = window->findChild<PageView*>();
    ASSERT_NE(view, nullptr);
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_TRUE(pump_until([&] { return bar->maximum() > 0; })) << "the page fits the window: nothing to keep";
    bar->setValue(bar->maximum());
    const int kept = bar->value();
    ASSERT_GT(kept, 0);
    button("advanced")->click();
    ASSERT_TRUE(pump_until([&] { return button("change-token") != nullptr; }));
    EXPECT_TRUE(pump_until([&] { return bar->value() == kept; })) << bar->value() << " against " << kept;
    button("change-token")->click();
    QLineEdit* input = nullptr;
    ASSERT_TRUE(pump_until([&] {
      input = window->findChild<QLineEdit*>(QStringLiteral("new-token-input"));
      return input != nullptr && button("set-token") != nullptr;
    }));
    EXPECT_EQ(input->echoMode(), QLineEdit::Password);

    auto runtime = std::move(Runtime::build(2).value());
    const std::string old_token = viewer::kToken;
    ASSERT_TRUE(let_in(*runtime, host.address(), old_token)) << host.log();

    const std::string typed = "twenty-chars-token-1";
    ASSERT_EQ(typed.size(), 20u);
    QTest::keyClicks(input, QString::fromStdString(typed));
    button("set-token")->click();
    ASSERT_TRUE(pump_until([&] { return noticed(sink, "Token saved."); })) << host.log();
    EXPECT_EQ(text::trim(*read_file(host.config() / "token").bytes), typed);
    EXPECT_TRUE(window->findChild<QLineEdit*>(QStringLiteral("new-token-input"))->text().isEmpty());
    EXPECT_FALSE(let_in(*runtime, host.address(), old_token)) << "the old token is refused at once";
    EXPECT_TRUE(let_in(*runtime, host.address(), typed)) << host.log();

    // "Random…" only through its prompt.
    button("reset-token")->click();
    QMessageBox* prompt = nullptr;
    ASSERT_TRUE(pump_until([&] {
      for (auto* box : window->findChildren<QMessageBox*>(QStringLiteral("confirm-prompt"))) {
        if (box->isVisible()) prompt = box;
      }
      return prompt != nullptr;
    }));
    EXPECT_EQ(text::trim(*read_file(host.config() / "token").bytes), typed) << "nothing made before the answer";
    QAbstractButton* make = nullptr;
    for (auto* b : prompt->buttons()) {
      if (b->text() == QStringLiteral("Make new token")) make = b;
    }
    ASSERT_NE(make, nullptr);
    make->click();
    ASSERT_TRUE(
        pump_until([&] { return noticed(sink, "New token made. Devices using the old one must sign in again."); }));
    const std::string made(text::trim(*read_file(host.config() / "token").bytes));
    EXPECT_NE(made, typed);
    EXPECT_FALSE(let_in(*runtime, host.address(), typed));
    EXPECT_TRUE(let_in(*runtime, host.address(), made)) << host.log();
    for (const auto& n : sink.notices) {
      EXPECT_EQ(n.text.find(made), std::string::npos) << "no token in a notice";
      EXPECT_EQ(n.text.find(typed), std::string::npos) << "no token in a notice";
    }

    // Reach from anywhere: on, off and on again.
    const auto marker = host.config() / "remote" / "enabled";
    for (const bool on : {true, false, true}) {
      ASSERT_TRUE(pump_until([&] { return button("remote-s") != nullptr && button("remote-s")->isEnabled(); }));
      if (button("remote-s")->isChecked() == on) {
        // Already in this state: the click would be the other way.
        ASSERT_EQ(std::filesystem::exists(marker), on);
        continue;
      }
      button("remote-s")->click();
      EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(marker) == on; })) << on;
      EXPECT_TRUE(pump_until([&] { return button("remote-s")->isChecked() == on; })) << on;
    }
    EXPECT_TRUE(std::filesystem::exists(marker));

    // The recordings folder made when it opens.
    ASSERT_FALSE(std::filesystem::exists(recordings));
    ASSERT_TRUE(pump_until([&] { return button("open-rec") != nullptr; }));
    button("open-rec")->click();
    EXPECT_TRUE(pump_until([&] { return !opened.empty(); }));
    EXPECT_TRUE(std::filesystem::is_directory(recordings));
    EXPECT_EQ(opened, std::vector<std::string>{recordings.string()});

    runtime.reset();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
