// The desktop app as a new user meets it: `quelt-host app` installed beside
// the supervisor, a fresh configuration folder, a private user manager and
// an Xvfb, operated the way a person would, by its visible controls (found
// through the accessibility bus, clicked with the pointer). The wizard opens,
// "Use this computer from my other devices" turns the host on as a service,
// the Connect step shows a QR code that zbarimg reads as a link, a viewer
// opened on that link is let in, "Done" ends the wizard, and a second start
// opens no wizard.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "desktop/ui_reader.h"
#include "platform/agent_link.h"
#include "settings/store.h"
#include "testing/desktop_bus.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/user_manager.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"
#include "tests/host/installed_host.h"
#include "tests/host/run_program.h"
#include "tests/remote/rendezvous_fixture.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"
#include "viewer/target.h"

namespace quelt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

const UiNode* find_named(const UiNode& n, const std::string& name) {
  if (n.name == name) return &n;
  for (const auto& c : n.children) {
    if (const UiNode* hit = find_named(c, name)) return hit;
  }
  return nullptr;
}

class NewUserApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!manager_.unavailable().empty()) GTEST_SKIP() << "no private user manager: " << manager_.unavailable();
    QUELT_NEED_XVFB(x_);
    ASSERT_TRUE(bus_.running()) << bus_.reason();
    a11y_.emplace(bus_);
    ASSERT_TRUE(a11y_->running()) << a11y_->reason();
    client_.emplace(x_.display());
    ASSERT_TRUE(client_->ok());
    ASSERT_TRUE(install_programs(bin_)) << "the build and the temporary folder are on different file systems";
    std::error_code ec;
    fs::create_directories(dir_ / "prefix" / "lib" / "quelt");
    fs::create_hard_link(build_program("lib/quelt/libquelt-app.so"), dir_ / "prefix/lib/quelt/libquelt-app.so", ec);
    ASSERT_FALSE(ec) << ec.message();
    // The supervisor's host: test mode, reaching the run's rendezvous service.
    std::ofstream(bin_ / "quelt") << "#!/bin/sh\nexport QUELT_BASE='" << rendezvous_.base_url()
                                  << "'\nexec \"$(dirname \"$0\")/quelt-host\" --test --bind 127.0.0.1 --http-port "
                                  << http_ << " --wt-port " << free_port(SOCK_DGRAM)
                                  << " --log-dir \"$(dirname \"$0\")/../logs\" \"$@\"\n";
  }
  void TearDown() override {
    if (manager_.unavailable().empty()) agent_signal(config_, kAgentStop);
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + x_.display(),
            "QT_QPA_PLATFORM=xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
            "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
            "QUELT_CONFIG_DIR=" + config_.string(),
            "QUELT_MACHINE_DIR=" + (dir_ / "etc").string(),
            "QUELT_BASE=" + rendezvous_.base_url(),
            "QUELT_NO_MENUBAR=1"};
  }

  // The app's controls as its accessibility tree shows them.
  std::optional<UiSnapshot> controls(Child& app) {
    app.pump(0);
    auto snap = front_app_lookup(AppRef{"quelt-host", "Quelt", static_cast<uint32_t>(app.pid())}, true, {});
    if (!snap) return std::nullopt;
    return std::move(*snap);
  }
  std::optional<UiNode> control(Child& app, const std::string& name) {
    auto snap = controls(app);
    if (!snap) return std::nullopt;
    for (const auto& w : snap->windows) {
      if (const UiNode* hit = find_named(w, name); hit != nullptr && hit->bounds && hit->bounds->w > 0) return *hit;
    }
    return std::nullopt;
  }
  bool shows(Child& app, const std::string& name) { return control(app, name).has_value(); }
  // Clicks the middle of what shows `name`, as a person would.
  ::testing::AssertionResult click(Child& app, const std::string& name) {
    std::optional<UiNode> found;
    if (!eventually([&] { return (found = control(app, name)).has_value(); }, 30s)) {
      return ::testing::AssertionFailure() << "nothing shows \"" << name << "\"" << app.err();
    }
    const UiBounds& b = *found->bounds;
    const std::string command = "DISPLAY=" + x_.display() + " xdotool mousemove " + std::to_string(int(b.x + b.w / 2)) +
                                " " + std::to_string(int(b.y + b.h / 2)) + " click 1";
    if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << command << " failed";
    return ::testing::AssertionSuccess();
  }
  // The app's window closed, as its close button does: the app ends.
  void close(Child& app) {
    std::vector<xcb_window_t> found;
    eventually(
        [&] {
          found = client_->windows_of(static_cast<uint32_t>(app.pid()), "Quelt");
          return found.size() == 1;
        },
        30s);
    for (xcb_window_t w : found) client_->close(w);
  }
  // What a QR code on the screen reads as, if one does.
  std::string qr_text() {
    const auto g = client_->geometry(client_->root());
    auto* r = xcb_get_image_reply(client_->c(),
                                  xcb_get_image(client_->c(), XCB_IMAGE_FORMAT_Z_PIXMAP, client_->root(), 0, 0,
                                                uint16_t(g.width), uint16_t(g.height), ~0u),
                                  nullptr);
    if (r == nullptr) return "";
    const fs::path shot = dir_ / "screen.ppm";
    {
      std::ofstream out(shot, std::ios::binary);
      out << "P6\n" << g.width << " " << g.height << "\n255\n";
      const uint8_t* px = xcb_get_image_data(r);
      for (int i = 0; i < g.width * g.height; ++i) out << px[i * 4 + 2] << px[i * 4 + 1] << px[i * 4];
    }
    std::free(r);
    std::string read = run("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + shot.string() + "' 2>/dev/null");
    while (!read.empty() && read.back() == '\n') read.pop_back();
    return read;
  }

  PrivateUserManager manager_;
  Xvfb x_;
  PrivateBus bus_{PrivateBus::Stands::kSession};
  std::optional<AccessibilityBus> a11y_;
  std::optional<XClient> client_;
  RendezvousFixture rendezvous_;
  TempDir dir_;
  const fs::path bin_ = dir_ / "prefix" / "bin";
  const fs::path config_ = dir_ / "config";
  const uint16_t http_ = free_port();
};

TEST_F(NewUserApp, TurnsTheHostOnLinksADeviceAndNeverAsksAgain) {
  {
    Child app({"app"}, env(), bin_ / "quelt-host");
    ASSERT_TRUE(eventually([&] { return shows(app, "Welcome to Quelt"); }, 60s)) << app.err();
    ASSERT_TRUE(click(app, "Use this computer from my other devices"));

    // The host runs as this user's service, on the folder the app has.
    ASSERT_TRUE(eventually([&] { return shows(app, "Connect your iPad or phone"); }, 90s))
        << app.err() << slurp(dir_ / "prefix" / "logs" / "host.log");
    EXPECT_EQ(manager_.property("quelt.service", "ActiveState"), "active");
    {
      ScopedEnv folder("QUELT_CONFIG_DIR", config_.string());
      EXPECT_TRUE(settings_load().ask_guests) << "the first run asks before letting guests in";
    }

    std::string url;
    ASSERT_TRUE(eventually(
        [&] {
          url = qr_text();
          return !url.empty();
        },
        60s))
        << app.err();
    EXPECT_TRUE(url.starts_with(rendezvous_.base_url() + "/app/#r=")) << url;
    EXPECT_TRUE(shows(app, url)) << "the link is written out beside its code";

    // A viewer on the link waits for the person here (the first run asks
    // before a guest comes in), who lets it in from the home page after "Done".
    const std::string token = url.substr(url.find("&l=") + 3);
    auto runtime = std::move(Runtime::build(2).value());
    auto target = viewer::parse_target("http://127.0.0.1:" + std::to_string(http_) + "#l=" + token);
    ASSERT_TRUE(target);
    std::optional<viewer::Viewer> v(viewer::viewer_spawn(*runtime, *target));
    ASSERT_TRUE(eventually(
        [&] { return viewer::link_text(v->shared()->link_state.get()).find("Waiting for") != std::string::npos; }, 30s))
        << viewer::link_text(v->shared()->link_state.get());

    ASSERT_TRUE(click(app, "Done"));
    ASSERT_TRUE(eventually([&] { return fs::exists(config_ / "app-setup-done"); }, 30s));
    EXPECT_TRUE(eventually([&] { return !shows(app, "Connect your iPad or phone"); }, 30s));
    ASSERT_TRUE(click(app, "Allow"));
    EXPECT_TRUE(
        eventually([&] { return std::holds_alternative<viewer::LinkLive>(v->shared()->link_state.get()); }, 30s))
        << viewer::link_text(v->shared()->link_state.get()) << "\n"
        << slurp(dir_ / "prefix" / "logs" / "host.log");
    EXPECT_TRUE(eventually([&] { return v->shared()->host.welcome().has_value(); }, 30s));
    if (v->shared()->host.welcome()) {
      EXPECT_TRUE(v->shared()->host.welcome()->perms.input) << "the link's full scope";
    }
    v.reset();
    close(app);
    EXPECT_EQ(app.wait(30s), 0) << app.err();
  }
  // A second start: the pages, no wizard.
  Child again({"app"}, env(), bin_ / "quelt-host");
  ASSERT_TRUE(eventually([&] { return controls(again).has_value() && !controls(again)->windows.empty(); }, 60s));
  std::this_thread::sleep_for(2s);  // the Store's first status has come
  EXPECT_FALSE(shows(again, "Welcome to Quelt"));
  close(again);
  EXPECT_EQ(again.wait(30s), 0) << again.err();
}

}  // namespace
}  // namespace quelt::testing
