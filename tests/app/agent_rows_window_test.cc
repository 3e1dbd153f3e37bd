// The agents page's rows in a window on a real X server (Xvfb), in a home
// folder of the test's own, beside a real `quelt-host --test` on the same
// configuration folder. Clicked by their ids: Claude Code (a script that
// records what it is asked and answers "already exists" once), Cursor
// (another server kept in its place), Claude Desktop (a file that isn't an
// object, refused and left byte for byte), a grant revoked in agents.json,
// and an agent's confirm answered with a typed note.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "agents/store.h"
#include "app/agent_rows.h"
#include "app/loops.h"
#include "app/qt/page_view.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "base/clock.h"
#include "ipc/client.h"
#include "ipc/names.h"
#include "messages/pipe.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/viewer/test_host.h"

namespace quelt::app::qt {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Claude Code's command line as far as the page uses it: `mcp get` knows the
// server once added; the first `mcp add` says it already exists.
constexpr const char* kFakeClaude = R"sh(#!/bin/sh
here="$(dirname "$0")"
echo "$*" >> "$here/claude.calls"
if [ "$1 $2" = "mcp get" ]; then
  [ -e "$here/claude.added" ] && exit 0
  exit 1
fi
if [ "$1 $2" = "mcp add" ]; then
  touch "$here/claude.added"
  if [ ! -e "$here/claude.answered" ]; then
    touch "$here/claude.answered"
    echo "MCP server quelt already exists in user config" >&2
    exit 1
  fi
  exit 0
fi
exit 2
)sh";

// One request to the agent API with the owner's token; the body and status.
std::pair<int, std::string> act(const std::string& base, const std::string& body) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS",
            "--max-time",
            "30",
            "-w",
            "\n%{http_code}",
            "-X",
            "POST",
            "--data-binary",
            body,
            "-H",
            "Content-Type: application/json",
            "-H",
            std::string("Authorization: Bearer ") + viewer::kToken,
            base + "/agent/v1/act"};
  auto ran = process_run(c);
  if (!ran) return {-1, ran.message()};
  const std::string out = ran->out;
  const auto nl = out.rfind('\n');
  if (nl == std::string::npos) return {-1, out};
  return {std::atoi(out.c_str() + nl + 1), out.substr(0, nl)};
}

// The app's window on the agents page, with the Store mirroring the host
// of the configuration folder in QUELT_CONFIG_DIR.
class AgentsWindow {
 public:
  AgentsWindow() {
    context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &notices});
    store = Store::create(context->ui, background, host_only_sources(io));
    auto ops = std::make_shared<const JobOps>(job_ops_default(io));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    WindowWiring& wiring = WindowWiring::open(1, [](Action) {}, {store, context, ops, hooks, StartOptions{}});
    window = &wiring.window();
    root = &wiring.root_window();
    look(Mode::light);
    window->resize(1000, 900);
    window->show();
    root->root().select_page(kAgentsPage);
  }
  void look(Mode mode) {
    apply_theme(qt, mode, 14);
    window->restyle(mode, 14);
    root->restyle(mode, 14);
  }
  void close() {
    delete window;
    window = nullptr;
    store.reset();
    background->stop_and_join();
    guard.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
  }
  ~AgentsWindow() {
    if (window != nullptr) close();
  }

  static inline int argc = 1;
  static inline char name[] = "quelt-agents-window-test";
  static inline char* argv[] = {name, nullptr};
  QApplication qt{argc, argv};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  std::thread io_thread{[this] { io.run(); }};
  std::shared_ptr<JoinedBackground> background = make_joined_background(4);
  RecordedNotices notices{[this] { store_host_state_refresh(*store); }};
  std::shared_ptr<AppContext> context;
  std::shared_ptr<Store> store;
  MainWindow* window = nullptr;
  RootWindow* root = nullptr;
};

TEST(AgentRowsWindow, ClientsGrantsAndQuestionsAgainstTheHost) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir home_dir;
  const fs::path& home = home_dir.path();
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv home_env("HOME", home.string());
  testing::ScopedEnv xdg_config("XDG_CONFIG_HOME", (home / ".config").string());

  fs::create_directories(home / ".local/bin");
  std::ofstream(home / ".local/bin/claude") << kFakeClaude;
  fs::permissions(home / ".local/bin/claude", fs::perms::owner_all);
  fs::create_directories(home / ".cursor");
  std::ofstream(home / ".cursor/mcp.json") << R"({"mcpServers": {"notes": {"command": "/opt/notes/serve"}}})";
  const fs::path desktop_file = home / ".config/Claude/claude_desktop_config.json";
  fs::create_directories(desktop_file.parent_path());
  const std::string not_an_object = "[\"servers\", {\"quelt\": 1}]\n";
  std::ofstream(desktop_file) << not_an_object;

  viewer::Host host({"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  const uint64_t now = unix_time_s();
  const std::string grant_id = "grant_AbCdEfGhIjKlMn";
  ASSERT_TRUE(agents_store_edit([&](oauth::Store& s) {
    oauth::Grant g;
    g.id = grant_id;
    g.client_id = "client_research";
    g.client_name = "Research bot";
    g.domain = "bot.example";
    g.subject = "user";
    g.scopes = {"computer:see"};
    g.created = now - 3600;
    g.last_used = now - 90;
    g.approved_by = "owner";
    s.grants.push_back(g);
  }));
  host.start();

  AgentsWindow app;
  MainWindow* window = app.window;
  RootWindow* root = app.root;
  RecordedNotices& notices = app.notices;
  {
    auto find = [&](const std::string& id) { return window->findChild<QWidget*>(QString::fromStdString(id)); };
    auto button = [&](const std::string& id) {
      return window->findChild<QAbstractButton*>(QString::fromStdString(id));
    };
    auto says = [&](const std::string& row, const std::string& text) {
      QWidget* r = find(row);
      if (r == nullptr) return false;
      for (auto* label : r->findChildren<QLabel*>()) {
        if (label->text().toStdString() == text) return true;
      }
      return false;
    };
    auto notice = [&](const Notice& want) {
      return pump_until([&] { return !notices.notices.empty() && notices.notices.back() == want; });
    };
    auto shown = [&] {
      std::string all;
      for (auto* w : window->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty()) all += w->objectName().toStdString() + " ";
      }
      return all;
    };

    // The first check: all three there, none with the server yet.
    ASSERT_TRUE(pump_until([&] {
      return button("add-Claude Code") && button("add-Claude Desktop") && button("add-Cursor");
    })) << shown();
    EXPECT_TRUE(says("mcp-0", "Claude Code"));
    EXPECT_TRUE(says("mcp-0", "claude mcp add quelt -- quelt mcp"));

    // Claude Code: "already exists" counts as added; the next check asks again.
    button("add-Claude Code")->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Added to Claude Code. New sessions can use this computer."}));
    EXPECT_TRUE(pump_until([&] { return says("mcp-0", "Added") && !button("add-Claude Code"); })) << shown();
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    const std::string calls = read_all(home / ".local/bin/claude.calls");
    EXPECT_NE(calls.find("mcp get quelt\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("mcp add -s user quelt -- " + program + " mcp\n"), std::string::npos) << calls;

    // Cursor: the other server stays first, "quelt" comes after it.
    button("add-Cursor")->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Added to Cursor. Restart it to pick Quelt up."}));
    EXPECT_TRUE(pump_until([&] { return says("mcp-2", "Added") && !button("add-Cursor"); })) << shown();
    const Json cursor = Json::parse(read_all(home / ".cursor/mcp.json"));
    std::vector<std::string> names;
    for (const auto& [key, value] : cursor["mcpServers"].items()) names.push_back(key);
    EXPECT_EQ(names, (std::vector<std::string>{"notes", "quelt"}));
    EXPECT_EQ(cursor["mcpServers"]["notes"]["command"], "/opt/notes/serve");
    EXPECT_EQ(cursor["mcpServers"]["quelt"], Json::parse(Json({{"command", program}, {"args", {"mcp"}}}).dump()));

    // Claude Desktop: a file holding an array is refused and stays as it was.
    button("add-Claude Desktop")->click();
    EXPECT_TRUE(notice({Notice::Kind::error, desktop_file.string() + " isn't a JSON object; fix or remove it first"}));
    EXPECT_EQ(read_all(desktop_file), not_an_object);
    pump_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_NE(button("add-Claude Desktop"), nullptr) << "still not added";

    // The grant: its row, then revoked by the owner in agents.json and the log.
    const std::string grant_row = "grant-" + grant_id;
    ASSERT_TRUE(pump_until([&] { return find(grant_row) != nullptr; })) << shown();
    EXPECT_TRUE(says(grant_row, "Research bot \xC2\xB7 bot.example"));
    EXPECT_TRUE(says(grant_row, "Can see this computer; last used just now"));
    button("revoke-" + grant_id)->click();
    EXPECT_TRUE(notice({Notice::Kind::success, "Revoked. It can't use this computer unless you approve it again."}));
    EXPECT_TRUE(pump_until([&] { return find(grant_row) == nullptr; })) << "gone at the next refresh";
    auto stored = agents_store_load();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->grants.size(), 1u);
    EXPECT_TRUE(stored->grants[0].revoked);
    ProcessCommand log_cmd;
    log_cmd.program = testing::host_program().string();
    log_cmd.args = {"agents", "log", "--json"};
    auto logged = process_run(log_cmd);
    ASSERT_TRUE(logged);
    bool revoked_line = false;
    std::istringstream lines(logged->out);
    for (std::string line; std::getline(lines, line);) {
      const Json entry = Json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("action", "") == "revoked" && entry.value("detail", "") == "by the owner")
        revoked_line = true;
    }
    EXPECT_TRUE(revoked_line) << logged->out;

    // An agent's confirm: its card, a note typed, a redraw, then "yes".
    auto [code, body] = act(host.address(), R"({"action":"confirm","text":"Delete the old backups?","wait_ms":0})");
    ASSERT_EQ(code, 200) << body;
    const Json asked = Json::parse(body);
    const std::string qid = std::to_string(asked["id"].get<uint64_t>());
    ASSERT_TRUE(pump_until([&] { return find("question-" + qid) != nullptr; })) << shown() << host.log();
    EXPECT_TRUE(says("question-" + qid, "The agent asks before it acts"));
    EXPECT_TRUE(says("question-" + qid, "Delete the old backups?"));
    auto* note = window->findChild<QLineEdit*>(QString::fromStdString("note-" + qid));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->placeholderText(), QStringLiteral("A note for the agent (optional)"));
    QTest::keyClicks(note, QStringLiteral("only last year's"));
    root->render();
    // The once-a-second refresh draws the page again meanwhile.
    pump_until([] { return false; }, std::chrono::seconds(2));
    ASSERT_EQ(window->findChild<QLineEdit*>(QString::fromStdString("note-" + qid)), note) << "the same input";
    EXPECT_EQ(note->text(), QStringLiteral("only last year's"));
    const size_t notices_before = notices.notices.size();
    button("yes-" + qid)->click();
    // The agent waits on its own thread while the window runs the answer.
    auto waiting = std::async(std::launch::async, [&] {
      return act(host.address(), R"({"action":"check_answer","id":)" + qid + R"(,"wait_ms":20000})");
    });
    ASSERT_TRUE(pump_until([&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto [got_code, got] = waiting.get();
    EXPECT_EQ(got_code, 200);
    EXPECT_EQ(got, R"({"kind":"confirm","approved":true,"note":"only last year's"})");
    EXPECT_TRUE(pump_until([&] { return find("question-" + qid) == nullptr; })) << "answered, it goes";
    EXPECT_EQ(notices.notices.size(), notices_before) << "an answer taken shows nothing";
  }
  app.close();
  host.stop();
}

// The whole page following the host: a client asking for unattended access,
// a pause over the control socket shown with "Resume", the state's badge in
// the warning colour in light and in dark.
TEST(AgentsPageWindow, FollowsTheHost) {
  testing::Xvfb x;
  QUELT_NEED_XVFB(x);
  testing::TempDir home_dir;
  testing::TempDir shots;
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
  testing::ScopedEnv home_env("HOME", home_dir.path().string());
  testing::ScopedEnv xdg_config("XDG_CONFIG_HOME", (home_dir.path() / ".config").string());
  // Claude Code found here first, never a copy elsewhere on the machine.
  fs::create_directories(home_dir.path() / ".local/bin");
  std::ofstream(home_dir.path() / ".local/bin/claude") << kFakeClaude;
  fs::permissions(home_dir.path() / ".local/bin/claude", fs::perms::owner_all);
  viewer::Host host({"HOME=" + home_dir.path().string()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  ASSERT_TRUE(agents_store_edit([&](oauth::Store& s) {
    oauth::Client c;
    c.id = "https://runner.example/client.json";
    c.name = "Night runner";
    c.redirect_uris = {"https://runner.example/cb"};
    c.auth_method = "none";
    c.grant_types = {"authorization_code"};
    c.created = unix_time_s();
    c.install_requested = true;
    s.clients.push_back(c);
  }));
  host.start();

  AgentsWindow app;
  auto find = [&](const char* id) { return app.window->findChild<QWidget*>(QString::fromLatin1(id)); };
  auto says = [&](const char* row, const std::string& text) {
    QWidget* r = find(row);
    if (r == nullptr) return false;
    for (auto* label : r->findChildren<QLabel*>()) {
      if (label->text().toStdString() == text) return true;
    }
    return false;
  };
  ASSERT_TRUE(pump_until([&] { return find("install-https://runner.example/client.json") != nullptr; }));
  bool asking = false;
  for (auto* label : app.window->findChildren<QLabel*>()) {
    if (label->text() == QStringLiteral("Night runner asks for unattended access")) asking = true;
  }
  EXPECT_TRUE(asking);
  ASSERT_TRUE(pump_until(
      [&] { return says("agents-state", "Allowed: agents you've added can use this computer while you watch."); }));
  EXPECT_EQ(app.window->findChild<QAbstractButton*>(QStringLiteral("pause"))->text(), QStringLiteral("Pause"));

  // A pause from elsewhere: the control socket, as a viewer's or the command line's.
  ipc::IpcClientOptions o;
  o.socket = local_socket_dir() / ipc::ipc_pipe_name(host.config());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(ipc::ipc_request(messages::pipe::Agent{"pause"}, o));
  ASSERT_TRUE(pump_until([&] { return says("agents-state", "Paused: an agent's next step waits for you."); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  std::printf("paused state shown after %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(app.window->findChild<QAbstractButton*>(QStringLiteral("pause"))->text(), QStringLiteral("Resume"));
  EXPECT_EQ(app.window->findChild<QAbstractButton*>(QStringLiteral("stop"))->text(), QStringLiteral("Stop"));

  // The state's badge holds the warning colour, in light and in dark.
  for (Mode mode : {Mode::light, Mode::dark}) {
    app.look(mode);
    pump_until([] { return false; }, std::chrono::seconds(1));
    QWidget* row = find("agents-state");
    ASSERT_NE(row, nullptr);
    app.window->page().ensureWidgetVisible(row);
    pump_until([] { return false; }, std::chrono::seconds(1));
    const QString file = QString::fromStdString(
        (shots.path() / (mode == Mode::light ? "agents-light.png" : "agents-dark.png")).string());
    ASSERT_TRUE(app.window->grab().save(file));
    const QImage shot(file);
    QWidget* badge = row->findChild<QWidget*>(QStringLiteral("icon-badge"));
    ASSERT_NE(badge, nullptr);
    const QRect area(badge->mapTo(app.window, QPoint(0, 0)), badge->size());
    const QColor want = qcolor(mode, Role::warning);
    int near = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor got(shot.pixel(x * shot.width() / app.window->width(), y * shot.height() / app.window->height()));
        if (std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                std::abs(got.blue() - want.blue()) <
            60)
          ++near;
      }
    }
    EXPECT_GT(near, 4) << (mode == Mode::light ? "light" : "dark") << ": the bot in the warning colour";
  }
  app.close();
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
