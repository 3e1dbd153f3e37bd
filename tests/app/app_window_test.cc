// The desktop app as a person meets it, under Xvfb with a settings portal
// of the test's own on a private session bus: the window, its theme and
// keys, one app per folder, and the program without the toolkit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "testing/dbus_mock.h"
#include "testing/desktop_bus.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/host/run_program.h"

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr uint32_t kDarkBackground = 0x0E1013;   // hsla(216°, 15.2%, 6.5%)
constexpr uint32_t kLightBackground = 0xFBFBFC;  // hsla(240°, 14.3%, 98.6%)

bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 2) return false;
  }
  return true;
}

bool eventually(const std::function<bool()>& ready, seconds limit = seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ready();
}

std::string source(const char* relative) {
  const char* root = std::getenv("QUELT_SOURCE_DIR");
  return (fs::path(root != nullptr ? root : ".") / relative).string();
}

class AppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << x_.reason();
    if (!bus_.running()) GTEST_SKIP() << bus_.reason();
    client_.emplace(x_.display());
    ASSERT_TRUE(client_->ok());
  }

  void start_portal(int scheme) {
    portal_.emplace(std::vector<std::string>{std::to_string(scheme)}, std::vector<std::string>{},
                    source("tests/app/fake_portal.py"));
    ASSERT_TRUE(portal_->wait_for([&] { return portal_->out() == "ready\n"; }, seconds(30))) << portal_->err();
  }
  void set_scheme(int scheme) {
    ASSERT_EQ(std::system(("dbus-send --session --type=method_call --print-reply --dest=org.freedesktop.portal.Desktop "
                           "/org/freedesktop/portal/desktop org.quelt.test.Portal.SetScheme uint32:" +
                           std::to_string(scheme) + " >/dev/null")
                              .c_str()),
              0);
  }

  std::vector<std::string> env(const TempDir& config) const {
    return {"DISPLAY=" + x_.display(),
            "QT_QPA_PLATFORM=xcb",
            "XDG_RUNTIME_DIR=" + runtime_.path().string(),
            "HOME=" + home_.path().string(),
            "QUELT_CONFIG_DIR=" + config.path().string(),
            "QUELT_NO_MENUBAR=1"};
  }

  // The app's one window: a child of the root, or with a window manager
  // (`managed`) one of its client list.
  xcb_window_t window_of(Child& app, bool managed = false) {
    std::vector<xcb_window_t> found;
    eventually([&] {
      app.pump(0);
      const auto pid = static_cast<uint32_t>(app.pid());
      found = managed ? client_->managed_windows_of(pid, "Quelt") : client_->windows_of(pid, "Quelt");
      return found.size() == 1 || app.exited();
    });
    return found.size() == 1 ? found[0] : 0;
  }

  // Openbox on the display (small and EWMH-speaking); none where it isn't installed.
  std::unique_ptr<Child> window_manager(const TempDir& home) {
    const fs::path openbox = "/usr/bin/openbox";
    if (!fs::exists(openbox)) return nullptr;
    auto wm =
        std::make_unique<Child>(std::vector<std::string>{"--sm-disable"},
                                std::vector<std::string>{"DISPLAY=" + x_.display(), "HOME=" + home.path().string(),
                                                         "XDG_CONFIG_HOME=" + (home / "config").string(),
                                                         "XDG_RUNTIME_DIR=" + runtime_.path().string()},
                                openbox);
    // Running once it has said so on the root window.
    eventually([&] { return client_->window_manager_running() || wm->exited(); });
    return wm;
  }

  void press(const char* keys) {
    ASSERT_EQ(std::system(("DISPLAY=" + x_.display() + " xdotool key " + keys).c_str()), 0);
  }

  Xvfb x_;
  PrivateBus bus_{PrivateBus::Stands::kSession};
  TempDir runtime_, home_;
  std::optional<XClient> client_;
  std::optional<Child> portal_;
};

std::string text_size_of(const TempDir& config) { return slurp(config / "app.json"); }

TEST_F(AppWindow, OpensCentredInTheDesktopsThemeFollowsItAndTakesTheTextKeys) {
  start_portal(1);
  TempDir config;
  std::ofstream(config / "app.json") << "{\"keep\": true, \"textSize\": 18}";
  Child app({"app"}, env(config));
  const xcb_window_t w = window_of(app);
  ASSERT_NE(w, 0u) << app.err();
  const auto g = client_->geometry(w);
  EXPECT_EQ(g.width, 980);
  EXPECT_EQ(g.height, 680);
  EXPECT_EQ(g.x, (1920 - 980) / 2);
  EXPECT_EQ(g.y, (1080 - 680) / 2);
  const auto hints = client_->u32(w, "WM_NORMAL_HINTS");
  ASSERT_GE(hints.size(), 7u);
  EXPECT_EQ(hints[5], 780u) << "minimum width";
  EXPECT_EQ(hints[6], 540u) << "minimum height";

  EXPECT_TRUE(eventually([&] { return near(client_->pixel(w, 900, 600), kDarkBackground); }))
      << std::hex << client_->pixel(w, 900, 600);
  set_scheme(2);
  EXPECT_TRUE(eventually([&] { return near(client_->pixel(w, 900, 600), kLightBackground); }))
      << std::hex << client_->pixel(w, 900, 600);
  EXPECT_EQ(text_size_of(config), "{\"keep\": true, \"textSize\": 18}") << "a change of theme leaves the size alone";

  client_->focus(w);
  press("ctrl+0");
  EXPECT_TRUE(eventually([&] { return text_size_of(config).find("\"textSize\": 14.0") != std::string::npos; }))
      << text_size_of(config);
  press("ctrl+equal");
  EXPECT_TRUE(eventually([&] { return text_size_of(config).find("\"textSize\": 16.0") != std::string::npos; }))
      << text_size_of(config);
  press("ctrl+0");
  EXPECT_TRUE(eventually([&] { return text_size_of(config).find("\"textSize\": 14.0") != std::string::npos; }));
  press("ctrl+plus");
  EXPECT_TRUE(eventually([&] { return text_size_of(config).find("\"textSize\": 16.0") != std::string::npos; }))
      << text_size_of(config);
  EXPECT_NE(text_size_of(config).find("\"keep\": true"), std::string::npos);
  press("ctrl+w");
  press("ctrl+minus");
  EXPECT_TRUE(eventually([&] { return text_size_of(config).find("\"textSize\": 14.0") != std::string::npos; }));
  EXPECT_FALSE(app.exited()) << "Ctrl+W does nothing";

  // The last window closed: the app ends.
  client_->close(w);
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
}

TEST_F(AppWindow, NoPortalMeansLight) {
  TempDir config;
  Child app({"app"}, env(config));
  const xcb_window_t w = window_of(app);
  ASSERT_NE(w, 0u) << app.err();
  EXPECT_TRUE(eventually([&] { return near(client_->pixel(w, 900, 600), kLightBackground); }))
      << std::hex << client_->pixel(w, 900, 600);
  client_->focus(w);
  press("ctrl+q");
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
}

TEST_F(AppWindow, ASecondStartBringsTheFirstForwardAndAnotherFolderOpensItsOwn) {
  TempDir a, b, logs;
  // The host of folder a runs beside its app and outlives it.
  const uint16_t http_port = free_port(SOCK_STREAM), wt_port = free_port(SOCK_DGRAM);
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
              std::to_string(wt_port), "--log-dir", logs.path().string()},
             env(a));
  ASSERT_TRUE(host.wait_for([&] { return fs::exists(a / "status.json"); }, seconds(60))) << host.err();
  Child first({"app"}, env(a));
  const xcb_window_t wa = window_of(first);
  ASSERT_NE(wa, 0u) << first.err();
  Child other({"app"}, env(b));
  const xcb_window_t wb = window_of(other);
  ASSERT_NE(wb, 0u) << other.err();
  EXPECT_NE(wa, wb);
  ASSERT_TRUE(eventually([&] { return client_->above(wb, wa); })) << "the later window opens on top";

  // No window manager runs here to keep _NET_ACTIVE_WINDOW (nor to grant
  // the focus to a request stamped before the last focus change): what the
  // first app does on the request shows in the stacking order.
  Child again({"app"}, env(a));
  EXPECT_EQ(again.wait(seconds(30)), 0) << again.err();
  EXPECT_EQ(again.out(), "");
  EXPECT_TRUE(client_->windows_of(static_cast<uint32_t>(again.pid()), "Quelt").empty());
  EXPECT_TRUE(eventually([&] { return client_->above(wa, wb); })) << "the first app's window comes to the front";
  EXPECT_FALSE(first.exited());

  client_->close(wb);
  EXPECT_EQ(other.wait(seconds(30)), 0) << other.err();
  EXPECT_FALSE(first.exited()) << "each folder's app ends on its own";
  client_->close(wa);
  EXPECT_EQ(first.wait(seconds(30)), 0) << first.err();
  EXPECT_FALSE(host.exited()) << "the app's end is not the host's";
}

// With a window manager on the display (Openbox, small and EWMH-speaking),
// the second start's request makes the first window the active one.
TEST_F(AppWindow, UnderAWindowManagerASecondStartMakesTheFirstWindowActive) {
  TempDir a, b, wm_home;
  auto wm = window_manager(wm_home);
  if (!wm) GTEST_SKIP() << "no window manager: scripts/install-deps.sh test installs openbox";
  ASSERT_TRUE(client_->window_manager_running()) << wm->err();
  Child first({"app"}, env(a));
  const xcb_window_t wa = window_of(first, true);
  ASSERT_NE(wa, 0u) << first.err();
  Child other({"app"}, env(b));
  const xcb_window_t wb = window_of(other, true);
  ASSERT_NE(wb, 0u) << other.err();
  ASSERT_TRUE(eventually([&] { return client_->active_window() == wb; })) << "the later window opens active";

  Child again({"app"}, env(a));
  EXPECT_EQ(again.wait(seconds(30)), 0) << again.err();
  EXPECT_TRUE(eventually([&] { return client_->active_window() == wa; }))
      << "the first app's window becomes the active one; active: " << client_->active_window();
  EXPECT_FALSE(first.exited());

  client_->close(wb);
  EXPECT_EQ(other.wait(seconds(30)), 0) << other.err();
  client_->close(wa);
  EXPECT_EQ(first.wait(seconds(30)), 0) << first.err();
  EXPECT_FALSE(wm->exited()) << wm->err();
}

// The window opens as the person left it: its size (clamped to the screen)
// and, under a window manager, maximised; closing it keeps it for the next start.
TEST_F(AppWindow, OpensAtTheSizeItWasLeftAtAndMaximisedWhenItWas) {
  TempDir config;
  auto kept = [&] { return slurp(config / "app.json"); };
  std::ofstream(config / "app.json") << R"({"textSize": 16, "window": {"width": 1100, "height": 760}})";
  {
    Child app({"app"}, env(config));
    const xcb_window_t w = window_of(app);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(eventually([&] { return client_->geometry(w).width == 1100; })) << client_->geometry(w).width;
    EXPECT_EQ(client_->geometry(w).height, 760);
    client_->move_resize(w, 10, 10, 1000, 700);
    ASSERT_TRUE(eventually([&] { return client_->geometry(w).width == 1000; }));
    client_->close(w);
    EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  }
  EXPECT_NE(kept().find(R"("window": {)"), std::string::npos) << kept();
  EXPECT_NE(kept().find(R"("width": 1000)"), std::string::npos) << kept();
  EXPECT_NE(kept().find(R"("height": 700)"), std::string::npos) << kept();
  EXPECT_NE(kept().find(R"("maximised": false)"), std::string::npos) << kept();
  EXPECT_NE(kept().find(R"("textSize": 16)"), std::string::npos) << "the text size stays";

  // Larger than this screen: it fits the screen.
  std::ofstream(config / "app.json") << R"({"window": {"width": 5000, "height": 4000}})";
  {
    Child app({"app"}, env(config));
    const xcb_window_t w = window_of(app);
    ASSERT_NE(w, 0u) << app.err();
    ASSERT_TRUE(eventually([&] { return client_->geometry(w).width == 1920; })) << client_->geometry(w).width;
    EXPECT_LE(client_->geometry(w).height, 1080);
    client_->close(w);
    EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  }

  TempDir wm_home;
  auto wm = window_manager(wm_home);
  if (!wm) GTEST_SKIP() << "no window manager: scripts/install-deps.sh test installs openbox";
  ASSERT_TRUE(client_->window_manager_running()) << wm->err();
  std::ofstream(config / "app.json") << R"({"window": {"width": 1100, "height": 760, "maximised": true}})";
  Child app({"app"}, env(config));
  const xcb_window_t w = window_of(app, true);
  ASSERT_NE(w, 0u) << app.err();
  const xcb_atom_t vert = client_->atom("_NET_WM_STATE_MAXIMIZED_VERT");
  auto maximised = [&] {
    const auto state = client_->u32(w, "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), vert) != state.end();
  };
  EXPECT_TRUE(eventually(maximised)) << "opened maximised";
  client_->close(w);
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  EXPECT_NE(kept().find(R"("maximised": true)"), std::string::npos) << kept();
  EXPECT_NE(kept().find(R"("width": 1100)"), std::string::npos) << "the size it has when not maximised: " << kept();
}

TEST_F(AppWindow, InstalledByTheInstallScriptTheAppOpensAndWithoutItsLibrariesSaysSo) {
  const std::string build = host_program().parent_path().parent_path().string();  // <build>/src/quelt-host
  TempDir prefix, config;
  ASSERT_EQ(
      std::system(
          (source("scripts/install.sh") + " '" + build + "' '" + prefix.path().string() + "' >/dev/null").c_str()),
      0);
  ASSERT_TRUE(fs::exists(prefix / "share/doc/quelt/lucide-static.LICENSE"));
  const fs::path program = prefix / "bin" / "quelt-host";
  {
    Child app({"app"}, env(config), program);
    const xcb_window_t w = window_of(app);
    ASSERT_NE(w, 0u) << app.err();
    client_->close(w);
    EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  }
  // Without the remote view's library the window still opens; a computer
  // asked for says why it can't be shown.
  fs::remove(prefix / "lib/quelt/libquelt-app-remote.so");
  {
    std::vector<std::string> connect = env(config);
    connect.push_back("QUELT_APP_CONNECT=http://127.0.0.1:9");
    Child app({"app"}, connect, program);
    const xcb_window_t w = window_of(app);
    ASSERT_NE(w, 0u) << app.err();
    eventually([&] {
      app.pump(0);
      return app.out().find("The remote view can't be loaded") != std::string::npos;
    });
    EXPECT_NE(
        app.out().find("The remote view can't be loaded: " + (prefix / "lib/quelt/libquelt-app-remote.so").string()),
        std::string::npos)
        << app.out() << app.err();
    client_->close(w);
    EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
  }
  fs::remove(prefix / "lib/quelt/libquelt-app.so");
  Child app({"app"}, env(config), program);
  EXPECT_EQ(app.wait(seconds(30)), 1);
  EXPECT_EQ(app.err(), "Error: the desktop app isn't installed here: " +
                           (prefix / "lib/quelt/libquelt-app.so").string() + " is missing\n");
}

// The Home page names the computer through `hostnamectl`, which asks the
// system's bus (and may wait for the service behind it to start). A name that
// is slow to come holds neither the window nor its first picture.
TEST_F(AppWindow, ASlowComputerNameHoldsNeitherTheWindowNorItsPicture) {
  TempDir bin, config;
  const fs::path started = bin / "started", gate = bin / "gate";
  std::ofstream(bin / "hostnamectl") << "#!/bin/sh\necho $$ > '" << started.string() << "'\n"
                                     << "while [ ! -e '" << gate.string() << "' ]; do sleep 0.05; done\n"
                                     << "echo 'Ann desk'\n";
  fs::permissions(bin / "hostnamectl", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  std::vector<std::string> e = env(config);
  e.push_back("PATH=" + bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
  Child app({"app"}, e);
  const xcb_window_t w = window_of(app);
  ASSERT_NE(w, 0u) << app.err();
  EXPECT_TRUE(eventually([&] { return near(client_->pixel(w, 900, 600), kLightBackground); }))
      << "the page is drawn " << std::hex << client_->pixel(w, 900, 600);
  // Still waiting when the window has drawn: the program asked, not answered.
  std::string written;
  ASSERT_TRUE(eventually([&] {
    written = fs::exists(started) ? slurp(started) : "";
    return written.find('\n') != std::string::npos;
  })) << "the name was never asked for";
  const std::string pid = written.substr(0, written.find('\n'));
  EXPECT_TRUE(fs::exists(fs::path("/proc") / pid)) << "the window waited for the name";
  std::ofstream(gate) << "";
  EXPECT_TRUE(eventually([&] { return !fs::exists(fs::path("/proc") / pid); }));
  client_->focus(w);
  press("ctrl+q");
  EXPECT_EQ(app.wait(seconds(30)), 0) << app.err();
}

// The viewer engine's libraries (TLS, QUIC, the video decoder, SRTP) and the
// keyring's are the remote view's and the first key's: the window's library
// links none of them and the window opens without mapping the engine's; the
// remote view's own library carries them. (TLS comes later with the HTTP
// client's first request, and the keyring with the first saved computer.)
TEST_F(AppWindow, TheWindowOpensWithoutTheViewerEnginesLibraries) {
  const fs::path build = host_program().parent_path().parent_path();  // <build>/src/quelt-host
  const char* engine[] = {"libgnutls", "libngtcp2", "libopenh264", "libsrtp2", "libsecret"};
  const std::string window_library = run_plain({"/usr/bin/ldd", (build / "lib/quelt/libquelt-app.so").string()}).out;
  const std::string remote_library =
      run_plain({"/usr/bin/ldd", (build / "lib/quelt/libquelt-app-remote.so").string()}).out;
  ASSERT_NE(window_library.find("libQt6Widgets"), std::string::npos) << window_library;
  for (const char* name : {"libngtcp2", "libopenh264", "libsrtp2"})
    EXPECT_NE(remote_library.find(name), std::string::npos) << name << " in " << remote_library;

  TempDir config;
  Child app({"app"}, env(config));
  ASSERT_NE(window_of(app), 0u) << app.err();
  const std::string maps = slurp(fs::path("/proc") / std::to_string(app.pid()) / "maps");
  EXPECT_NE(maps.find("libQt6Widgets"), std::string::npos);
  for (const char* name : engine)
    EXPECT_EQ(window_library.find(name), std::string::npos) << name << " in " << window_library;
  for (const char* name : {"libngtcp2", "libopenh264", "libsrtp2", "libquelt-app-remote"})
    EXPECT_EQ(maps.find(name), std::string::npos) << name << " mapped by the window";
}

// Everything `ld.so` loaded in a program's life, as LD_DEBUG=libs tells it.
bool mentions_qt(const std::string& text) { return text.find("libQt6") != std::string::npos; }

std::string maps_of(pid_t pid) { return slurp(fs::path("/proc") / std::to_string(pid) / "maps"); }

// The window's first picture waits on every library its own links: the HTTP
// client's (libcurl, with the name, Kerberos and directory libraries it
// pulls in) is opened with the first request instead.
TEST(NoToolkitInTheHost, NeitherTheWindowsLibraryNorTheHostsLinksTheHttpClient) {
  const fs::path build = host_program().parent_path().parent_path();  // <build>/src/quelt-host
  for (const fs::path& library : {build / "lib/quelt/libquelt-app.so", build / "lib/quelt/libquelt-host.so"}) {
    const auto ldd = run_plain({"/usr/bin/ldd", library.string()});
    EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << library << ": " << ldd.out;
    EXPECT_EQ(ldd.out.find("libcurl"), std::string::npos) << library;
  }
  // The directory sign-in is the host's own; the window never needs it.
  EXPECT_EQ(run_plain({"/usr/bin/ldd", (build / "lib/quelt/libquelt-app.so").string()}).out.find("libldap"),
            std::string::npos);
}

TEST(NoToolkitInTheHost, TheHostTheCommandsAndTheMcpServerNeverMapQt) {
  TempDir config, runtime, logs;
  const std::vector<std::string> env{"QUELT_CONFIG_DIR=" + config.path().string(),
                                     "XDG_RUNTIME_DIR=" + runtime.path().string(), "QUELT_NO_MENUBAR=1",
                                     "LD_DEBUG=libs"};
  const auto ldd = run_plain({"/usr/bin/ldd", host_program().string()});
  EXPECT_FALSE(mentions_qt(ldd.out)) << ldd.out;
  EXPECT_NE(ldd.out.find("libc.so"), std::string::npos) << ldd.out;

  const uint16_t http_port = free_port(SOCK_STREAM), wt_port = free_port(SOCK_DGRAM);
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
              std::to_string(wt_port), "--log-dir", logs.path().string()},
             env);
  ASSERT_TRUE(host.wait_for([&] { return fs::exists(config / "status.json"); }, seconds(60))) << host.err();
  const std::string maps = maps_of(host.pid());
  EXPECT_NE(maps.find("libc.so"), std::string::npos);
  EXPECT_FALSE(mentions_qt(maps));

  Child status({"status"}, env);
  EXPECT_GE(status.wait(seconds(60)), 0);
  EXPECT_NE(status.err().find("calling init"), std::string::npos) << "the loader's report is read";
  EXPECT_FALSE(mentions_qt(status.err()));

  // The MCP server on an empty input: it starts, reads its end and ends.
  Child mcp({"mcp"}, env, host_program(), [] {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
  });
  EXPECT_GE(mcp.wait(seconds(60)), 0);
  EXPECT_NE(mcp.err().find("calling init"), std::string::npos);
  EXPECT_FALSE(mentions_qt(mcp.err()));
  EXPECT_FALSE(mentions_qt(host.err()));
  EXPECT_FALSE(mentions_qt(maps_of(host.pid())));
}

}  // namespace
}  // namespace quelt::testing
