// The home page's controls that reach outside the app, clicked in a window
// on a real X server (Xvfb), mirroring a real `quelt-host --test`. Served
// on its tailnet name over HTTPS while Tailscale reads as signed out:
// "Copy the address" is read back by another program (xclip); "Open in
// your browser", "Open Tailscale" (whose `tailscale up` prints its
// sign-in address) and, once signed in, "Open DNS settings" reach a
// recording `xdg-open`. Served on this network:
// "Copy the command" is read back too; "Get help" starts a recording
// supervisor with `support`; the privacy switch turns the host's privacy
// screen on; an agent's question shows with "Answer", which opens the
// agents page; "Invite…" and "Machines" switch to pages 2 and 3.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents/funnel.h"
#include "app/home_site.h"
#include "app/host_actions_launch.h"
#include "app/loops.h"
#include "app/qt/root_window.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/qt/window.h"
#include "app/qt/window_wiring.h"
#include "app/store_sources.h"
#include "base/runtime.h"
#include "platform/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/app/host_only_sources.h"
#include "tests/app/window_testing.h"
#include "tests/remote/rendezvous_fixture.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSignIn = "https://login.tailscale.com/a/f00dcafe";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// What another program reads from the X clipboard.
std::string clipboard_read() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  // The app answers the request from its own loop.
  if (!pump_until([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(20)))
    return "(timed out)";
  return xclip.readAllStandardOutput().toStdString();
}

// An agent's question to the host with the owner's token; the HTTP status.
int agent_asks(const std::string& base, const std::string& text) {
  ProcessCommand c;
  c.program = "curl";
  c.args = {"-sS",
            "--max-time",
            "30",
            "-o",
            "/dev/null",
            "-w",
            "%{http_code}",
            "-X",
            "POST",
            "--data-binary",
            nlohmann::json({{"action", "confirm"}, {"text", text}, {"wait_ms", 0}}).dump(),
            "-H",
            "Content-Type: application/json",
            "-H",
            std::string("Authorization: Bearer ") + viewer::kToken,
            base + "/agent/v1/act"};
  auto ran = process_run(c);
  return ran ? std::atoi(ran->out.c_str()) : -1;
}

// First on PATH: the system's opener and Tailscale's command line, both
// recording; beside a program of that folder, the supervisor.
struct Recorders {
  Recorders() {
    write_program(bin.path() / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened_file.string() + "'\n");
    write_program(
        bin.path() / "tailscale",
        std::string("#!/bin/sh\n[ \"$1\" = up ] || exit 1\nprintf '\\nTo authenticate, visit:\\n\\n\\t%s\\n\\n' '") +
            kSignIn + "'\n");
    write_program(bin.path() / "queltw", "#!/bin/sh\necho \"$@\" >> '" + helped_file.string() + "'\n");
  }
  std::string opened() const { return read_all(opened_file); }
  bool was_opened(const std::string& address) const { return opened().find(address + "\n") != std::string::npos; }
  std::string helped() const { return read_all(helped_file); }

  testing::TempDir bin;
  fs::path opened_file = bin.path() / "opened", helped_file = bin.path() / "helped";
  const char* path = std::getenv("PATH");
  testing::ScopedEnv path_env{"PATH", bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
};

// The app's window on the home page, with the Store mirroring the host of
// the configuration folder in QUELT_CONFIG_DIR and Tailscale in `tailscale`.
class HomeWindow {
 public:
  HomeWindow(uint8_t tailscale_state, const fs::path& bin) {
    tailscale->store(tailscale_state);
    context = std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&qt), background, &sink});
    StoreSources sources = host_only_sources(io);
    sources.tailnet = [state = tailscale] { return TailnetList{TailnetState{state->load(), ""}, {}, {}}; };
    store = Store::create(context->ui, background, std::move(sources));
    JobOps job_ops = job_ops_default(io);
    // The supervisor beside this program is the recorder; the rest is the
    // real launch.
    job_ops.get_help = [program = bin / "quelt-host"] { return get_help_launch_from(program); };
    auto ops = std::make_shared<const JobOps>(std::move(job_ops));
    RootHooks hooks;
    hooks.setup_done = [] { return true; };
    WindowWiring& wiring = WindowWiring::open(1, [](Action) {}, {store, context, ops, hooks, StartOptions{}});
    window = &wiring.window();
    root = &wiring.root_window();
    apply_theme(qt, Mode::light, 14);
    window->restyle(Mode::light, 14);
    root->restyle(Mode::light, 14);
    window->resize(980, 900);
    root->root().select_page(kHomePage);
    window->show();
  }
  ~HomeWindow() {
    delete window;
    store.reset();
    background->stop_and_join();
    guard.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
  }
  QAbstractButton* button(const std::string& id) const {
    return window->findChild<QAbstractButton*>(QString::fromStdString(id));
  }
  bool press(const std::string& id) const {
    if (!pump_until([&] { return button(id) != nullptr && button(id)->isEnabled(); })) return false;
    button(id)->click();
    return true;
  }
  std::string last_notice() const { return sink.notices.empty() ? std::string("(none)") : sink.notices.back().text; }

  static inline int argc = 1;
  static inline char name[] = "quelt-home-controls-test";
  static inline char* argv[] = {name, nullptr};
  QApplication qt{argc, argv};
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  std::thread io_thread{[this] { io.run(); }};
  std::shared_ptr<JoinedBackground> background = make_joined_background(4);
  RecordedNotices sink{[this] { store_host_state_refresh(*store); }};
  std::shared_ptr<AppContext> context;
  std::shared_ptr<Store> store;
  MainWindow* window = nullptr;
  RootWindow* root = nullptr;
  // What Tailscale answers, read on the blocking pool.
  std::shared_ptr<std::atomic<uint8_t>> tailscale = std::make_shared<std::atomic<uint8_t>>(0);
};

#define QUELT_HOME_DISPLAY()                             \
  testing::Xvfb x;                                       \
  QUELT_NEED_XVFB(x);                                    \
  testing::ScopedEnv display("DISPLAY", x.display());    \
  testing::ScopedEnv platform("QT_QPA_PLATFORM", "xcb"); \
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt)

TEST(HomeControlsWindow, ServedOnTheTailnet) {
  QUELT_HOME_DISPLAY();
  Recorders rec;
  testing::TempDir tls;
  // Named as Tailscale names them: the host takes its name from the file.
  const fs::path cert = tls.path() / "desk.tail-x.ts.net.crt", key = tls.path() / "desk.tail-x.ts.net.key";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
                         "/CN=desk.tail-x.ts.net -addext subjectAltName=DNS:desk.tail-x.ts.net -keyout '" +
                         key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  viewer::Host host;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start({"--cert", cert.string(), "--key", key.string(), "--https-port", std::to_string(testing::free_port())});
  {
    // Tailscale's backend not running: the banner with "Open Tailscale".
    HomeWindow app(3, rec.bin.path());
    const std::string address = "https://desk.tail-x.ts.net/";
    ASSERT_TRUE(pump_until([&] {
      const auto& s = app.store->snapshot();
      return s.status && s.status->url == address && app.button("copy-url") != nullptr;
    })) << host.log();
    ASSERT_TRUE(app.press("copy-url"));
    EXPECT_EQ(app.last_notice(), "Address copied.");
    EXPECT_EQ(clipboard_read(), address);
    ASSERT_TRUE(app.press("open-url"));
    EXPECT_TRUE(pump_until([&] { return rec.was_opened(address); })) << rec.opened();

    // "Open Tailscale": its sign-in address, as `tailscale up` prints it.
    ASSERT_TRUE(app.press("open-ts"));
    EXPECT_TRUE(pump_until([&] { return rec.was_opened(kSignIn); })) << rec.opened() << app.last_notice();

    // Signed in, no HTTPS for the tailnet: "Open DNS settings" instead.
    app.tailscale->store(4);
    store_tailnet_refresh(*app.store);
    ASSERT_TRUE(pump_until([&] { return app.button("https") != nullptr && app.button("open-ts") == nullptr; }));
    ASSERT_TRUE(app.press("https"));
    EXPECT_TRUE(pump_until([&] { return rec.was_opened("https://login.tailscale.com/admin/dns"); })) << rec.opened();
    for (const auto& n : app.sink.notices) EXPECT_NE(n.kind, Notice::Kind::error) << n.text;
  }
  host.stop();
}

TEST(HomeControlsWindow, ServedOnThisNetwork) {
  QUELT_HOME_DISPLAY();
  Recorders rec;
  testing::RendezvousFixture rendezvous;
  testing::ScopedEnv base("QUELT_BASE", rendezvous.base_url());
  viewer::Host host({"QUELT_BASE=" + rendezvous.base_url()});
  testing::ScopedEnv config("QUELT_CONFIG_DIR", host.config().string());
  host.start();
  {
    HomeWindow app(0, rec.bin.path());
    ASSERT_TRUE(pump_until([&] { return app.store->snapshot().status && app.button("copy-install") != nullptr; }))
        << host.log();

    // The install command for another computer, with its scheme.
    const std::string site = url_host(rendezvous.base_url()).value_or(rendezvous.base_url());
    ASSERT_TRUE(app.press("copy-install"));
    EXPECT_EQ(app.last_notice(), "Copied. Paste it into the other computer's terminal.");
    EXPECT_EQ(clipboard_read(), "curl -fsSL https://" + site + "/install.sh | sh");

    // "Get help": the supervisor beside the program, asked for `support`.
    ASSERT_TRUE(app.press("get-help"));
    EXPECT_TRUE(pump_until([&] { return rec.helped() == "support\n"; })) << app.last_notice();

    // Someone connected: the privacy switch reaches the host.
    auto runtime = std::move(Runtime::build(2).value());
    auto owner = viewer::parse_target(host.address() + "#t=" + viewer::kToken);
    ASSERT_TRUE(owner);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *owner));
    ASSERT_TRUE(pump_until([&] { return app.button("privacy") != nullptr; })) << host.log();
    EXPECT_FALSE(app.button("privacy")->isChecked());
    ASSERT_TRUE(app.press("privacy"));
    EXPECT_TRUE(pump_until([&] {
      auto* shown = app.button("privacy");
      return app.store->snapshot().privacy_on && shown != nullptr && shown->isChecked();
    })) << app.last_notice()
        << host.log();

    // An agent's question: "Answer" opens the agents page.
    ASSERT_EQ(agent_asks(host.address(), "Delete the old backups?"), 200);
    ASSERT_TRUE(pump_until([&] { return app.button("see-ask") != nullptr; })) << host.log();
    ASSERT_TRUE(app.press("see-ask"));
    EXPECT_TRUE(pump_until([&] { return app.root->root().page() == kAgentsPage && app.button("see-ask") == nullptr; }));

    // "Invite…" and "Machines".
    auto home_again = [&] {
      app.root->root().select_page(kHomePage);
      return pump_until([&] { return app.button("make-link") != nullptr; });
    };
    ASSERT_TRUE(home_again());
    ASSERT_TRUE(app.press("make-link"));
    EXPECT_TRUE(pump_until([&] { return app.root->root().page() == 2 && app.button("make-link") == nullptr; }));
    ASSERT_TRUE(home_again());
    ASSERT_TRUE(app.press("home-machines"));
    EXPECT_TRUE(pump_until([&] { return app.root->root().page() == 3 && app.button("home-machines") == nullptr; }));
    for (const auto& n : app.sink.notices) EXPECT_NE(n.kind, Notice::Kind::error) << n.text;
    v.reset();
  }
  host.stop();
}

}  // namespace
}  // namespace quelt::app::qt
