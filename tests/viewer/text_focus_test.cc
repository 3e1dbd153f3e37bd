// The viewer engine watching the text focus of a host on the real desktop
// path of an Xvfb display, where a GTK 3 form of our own speaks to a private
// session bus and its accessibility bus: clicks into an entry and onto a
// button reach the form, and the viewer hears only the changes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/runtime.h"
#include "desktop/front_app.h"
#include "desktop/ui_reader.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "tests/viewer/desktop_host.h"
#include "tests/viewer/test_host.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;

const UiNode* named(const UiNode& n, const std::string& name) {
  if (n.name == name) return &n;
  for (const auto& c : n.children) {
    if (const UiNode* hit = named(c, name)) return hit;
  }
  return nullptr;
}

bool said_ready(ChildProcess& form) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
    pollfd p{form.out().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(form.out().get(), buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return out.find("ready\n") != std::string::npos;
}

TEST(ViewerTextFocus, AClickIntoAnEntryAndOntoAButtonAreTheOnlyChanges) {
  testing::Xvfb x("1280x800x24");
  QUELT_NEED_XVFB(x);
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(bus.running()) << bus.reason();
  testing::ScopedEnv display("DISPLAY", x.display());
  testing::AccessibilityBus a11y(bus);
  ASSERT_TRUE(a11y.running()) << a11y.reason();
  ProcessCommand c;
  c.program = testing::build_program("src/computer/quelt-test-form").string();
  testing::TempDir form_home;
  c.env = testing::home_env(form_home.path());
  c.env.insert(c.env.end(), {{"NO_AT_BRIDGE", std::nullopt}, {"GTK_MODULES", std::nullopt}});
  auto started = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
  ASSERT_TRUE(started) << started.message();
  ChildProcess form = std::move(*started);
  // Ended however the test ends, before the buses and the display it uses.
  struct EndForm {
    ChildProcess& form;
    ~EndForm() { form.kill_and_wait(); }
  } end_form{form};
  ASSERT_TRUE(said_ready(form));

  // Where the entry and the button are, as the accessibility bus says.
  auto app = resolve_target_app(std::string("quelt-test-form"));
  ASSERT_TRUE(app) << app.message();
  auto tree = front_app_lookup(*app, false, UiWalkLimits{});
  ASSERT_TRUE(tree && !tree->windows.empty()) << (tree ? "no window" : tree.message());
  const UiNode* entry = named(tree->windows[0], "Name");
  const UiNode* button = named(tree->windows[0], "Start");
  ASSERT_TRUE(entry && entry->bounds && button && button->bounds);

  testing::DesktopHost host(x.display(), {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
  ASSERT_TRUE(host.start()) << host.log();
  testing::TempDir viewer_dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", viewer_dir.path().string());
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  auto rt = Runtime::build(2);
  ASSERT_TRUE(rt);
  auto target = parse_target(host.address() + "#t=" + testing::DesktopHost::kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**rt, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  viewer.send_viewport({{1280, 800}});
  ASSERT_TRUE(host.child().wait_for([&] { return host.log_has("capturing 1280x800"); }, 30s)) << host.log();

  std::vector<bool> heard;
  auto listen = [&](std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& e : viewer.shared()->events.drain_json()) {
        if (e.value("t", "") == "textFocus") heard.push_back(e.at("on").get<bool>());
      }
      std::this_thread::sleep_for(20ms);
    }
  };
  auto click = [&](const UiBounds& b) {
    viewer.send_event(
        MouseMove{static_cast<float>((b.x + b.w / 2) / 1280), static_cast<float>((b.y + b.h / 2) / 800), 0});
    viewer.send_event(MouseDown{0});
    viewer.send_event(MouseUp{0});
  };

  // Before the viewer asks, nothing is said.
  click(*entry->bounds);
  listen(1500ms);
  EXPECT_TRUE(heard.empty());
  click(*button->bounds);
  listen(1000ms);

  viewer.send(messages::client::WatchTextFocus{true});
  std::this_thread::sleep_for(300ms);
  click(*entry->bounds);
  listen(1500ms);
  EXPECT_EQ(heard, std::vector<bool>{true}) << host.log();
  click(*entry->bounds);  // the same field again: no change
  listen(1000ms);
  EXPECT_EQ(heard, std::vector<bool>{true});
  click(*button->bounds);
  listen(1500ms);
  EXPECT_EQ(heard, (std::vector<bool>{true, false})) << host.log();

  EXPECT_EQ(host.stop(), 0) << host.log();
}

}  // namespace
}  // namespace quelt::viewer
