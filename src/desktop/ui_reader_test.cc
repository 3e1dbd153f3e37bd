// The controls reader against a real GTK 3 app on Xvfb, with a private
// session bus and its accessibility bus; the app in front and the locked
// screen (logind on a private bus of its own).
#include "desktop/ui_reader.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "desktop/front_app.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

const UiNode* find(const UiNode& n, const std::function<bool(const UiNode&)>& ok) {
  if (ok(n)) return &n;
  for (const auto& c : n.children) {
    if (const UiNode* hit = find(c, ok)) return hit;
  }
  return nullptr;
}

const UiNode* named(const UiSnapshot& s, const std::string& role, const std::string& name) {
  for (const auto& w : s.windows) {
    if (auto* hit = find(w, [&](const UiNode& n) { return n.role == role && n.name == name; })) return hit;
  }
  return nullptr;
}

class UiReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELT_NEED_XVFB(xvfb_);
    ASSERT_TRUE(bus_.running());
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::unsetenv("XDG_SESSION_ID");
    a11y_.emplace(bus_);
    ASSERT_TRUE(a11y_->running()) << a11y_->reason();
    start_app(0);
  }
  void TearDown() override {
    app_.kill_and_wait();
    a11y_.reset();
    ::unsetenv("DISPLAY");
  }

  void start_app(int extra_buttons) {
    app_.kill_and_wait();
    ProcessCommand c;
    c.program = "/usr/bin/python3";
    c.args = {testing::build_program("src/desktop/ui_test_app.py").string(), std::to_string(extra_buttons)};
    c.env = testing::home_env(home_.path());
    c.env.insert(c.env.end(), {{"NO_AT_BRIDGE", std::nullopt}, {"GTK_MODULES", std::nullopt}});
    auto started = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    ASSERT_TRUE(started) << started.message();
    app_ = std::move(*started);
    out_.clear();
    ASSERT_TRUE(said("ready", 20s)) << out_;
    ref_ = AppRef{"python3", "Quelt UI test app", static_cast<uint32_t>(app_.pid())};
  }

  // Waits for a line of the app's.
  bool said(const std::string& line, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out_.find(line + "\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{app_.out().get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(app_.out().get(), buf, sizeof buf);
      if (n <= 0) break;
      out_.append(buf, static_cast<size_t>(n));
    }
    return out_.find(line + "\n") != std::string::npos;
  }

  UiSnapshot read(UiWalkLimits limits = {}) {
    auto snap = front_app_lookup(ref_, false, limits);
    EXPECT_TRUE(snap) << snap.message();
    return snap ? std::move(*snap) : UiSnapshot{};
  }

  UiElement element(const UiSnapshot& s, const std::string& role, const std::string& name) {
    const UiNode* n = named(s, role, name);
    EXPECT_TRUE(n != nullptr && n->ref) << role << " " << name;
    return n != nullptr && n->ref ? s.elements[*n->ref] : UiElement();
  }

  testing::Xvfb xvfb_;
  testing::PrivateBus bus_{testing::PrivateBus::Stands::kSession};
  std::optional<testing::AccessibilityBus> a11y_;
  testing::TempDir home_;  // the app's
  ChildProcess app_;
  std::string out_;
  AppRef ref_;
};

TEST_F(UiReaderTest, ReadsTheControlsAsAgentsSeeThem) {
  auto s = read();
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows[0].role, "window");
  EXPECT_EQ(s.windows[0].name, "Quelt UI test");
  EXPECT_FALSE(s.truncated);

  struct Row {
    const char* role;
    const char* name;
    std::optional<std::string> value;
    bool enabled;
  };
  const Row rows[] = {
      {"button", "Save", std::nullopt, true}, {"button", "Delete", std::nullopt, false},
      {"checkbox", "Remember me", "1", true}, {"button", "Bold", "on", true},
      {"radio", "Large", "1", true},          {"radio", "Small", "0", true},
      {"menu", "File", std::nullopt, true},   {"text", "Settings", std::nullopt, true},
  };
  for (const auto& r : rows) {
    const UiNode* n = named(s, r.role, r.name);
    ASSERT_NE(n, nullptr) << r.name;
    EXPECT_EQ(n->value, r.value) << r.name;
    EXPECT_EQ(n->enabled, r.enabled) << r.name;
    EXPECT_TRUE(n->bounds && n->bounds->w > 0) << r.name;
  }
  EXPECT_TRUE(named(s, "button", "Save")->ref);
  EXPECT_FALSE(named(s, "text", "Settings")->ref);  // a label is nothing to act on

  // The entry is named by its placeholder; the password field shows nothing.
  const UiNode* search = named(s, "textfield", "Search here (placeholder)");
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->text_entry);
  EXPECT_TRUE(search->ref);
  const UiNode* secret = find(s.windows[0], [](const UiNode& n) { return n.role == "passwordfield"; });
  ASSERT_NE(secret, nullptr);
  EXPECT_TRUE(secret->password);
  EXPECT_FALSE(secret->value);
  const UiNode* slider = find(s.windows[0], [](const UiNode& n) { return n.role == "slider"; });
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value, "50");
  // The nameless filler between the window and its controls keeps its depth.
  UiWalkLimits shallow;
  shallow.max_depth = 1;
  EXPECT_NE(named(read(shallow), "button", "Save"), nullptr);
}

TEST_F(UiReaderTest, PressesTogglesExpandsAndTypes) {
  auto s = read();
  EXPECT_EQ(uia_press(element(s, "button", "Save")), UiResult{});
  EXPECT_TRUE(said("clicked Save")) << out_;
  EXPECT_EQ(uia_press(element(s, "button", "Delete")), (UiResult{UiOutcome::Failed, "it's disabled"}));

  EXPECT_EQ(uia_press(element(s, "checkbox", "Remember me")), UiResult{});
  EXPECT_TRUE(said("remember False")) << out_;
  EXPECT_EQ(named(read(), "checkbox", "Remember me")->value, "0");

  const UiElement more = element(s, "button", "More options");
  EXPECT_EQ(uia_press(more), UiResult{});
  EXPECT_TRUE(said("expanded True")) << out_;
  EXPECT_EQ(uia_press(more), UiResult{});
  EXPECT_TRUE(said("expanded False")) << out_;

  const UiElement search = element(s, "textfield", "Search here (placeholder)");
  EXPECT_EQ(uia_set_value(search, "hello"), UiResult{});
  EXPECT_TRUE(said("search hello")) << out_;
  EXPECT_EQ(uia_get_value(search), "hello");
  auto brief = uia_element_info(search);
  ASSERT_TRUE(brief);
  EXPECT_EQ(brief->role, "textfield");
  EXPECT_TRUE(brief->enabled);

  const auto again = read();
  const UiNode* slider = find(again.windows[0], [](const UiNode& n) { return n.role == "slider"; });
  ASSERT_TRUE(slider && slider->ref);
  const UiElement slide = again.elements[*slider->ref];
  EXPECT_EQ(uia_set_value(slide, "75"), UiResult{});
  EXPECT_EQ(uia_get_value(slide), "75");
  EXPECT_EQ(uia_set_value(slide, "lots").outcome, UiOutcome::Failed);

  // The password field takes text but never gives it back.
  const UiNode* secret = find(again.windows[0], [](const UiNode& n) { return n.role == "passwordfield"; });
  ASSERT_TRUE(secret && secret->ref);
  EXPECT_FALSE(uia_get_value(again.elements[*secret->ref]));
}

TEST_F(UiReaderTest, LimitsTruncateAndAGoneAppSaysSo) {
  UiWalkLimits few;
  few.max_nodes = 6;
  auto s = read(few);
  EXPECT_TRUE(s.truncated);
  EXPECT_TRUE(s.windows[0].truncated || find(s.windows[0], [](const UiNode& n) { return n.truncated; }));
  UiWalkLimits late;
  late.deadline = std::chrono::steady_clock::now() - 1s;
  auto none = front_app_lookup(ref_, false, late);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "Quelt UI test app has no window AT-SPI can read. Use screenshot.");

  // Many controls: the walk stops at the node limit and keeps what it read.
  start_app(300);
  UiWalkLimits hundred;
  hundred.max_nodes = 100;
  auto big = read(hundred);
  EXPECT_TRUE(big.truncated);
  EXPECT_NE(named(big, "button", "Save"), nullptr);
  EXPECT_EQ(named(big, "button", "Extra 299"), nullptr);

  const UiElement save = element(big, "button", "Save");
  app_.kill_and_wait();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(uia_press(save).outcome, UiOutcome::Gone);
  EXPECT_FALSE(uia_get_value(save));
  auto gone = front_app_lookup(ref_, false, UiWalkLimits{});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.message(),
            "Quelt UI test app has no window open that AT-SPI can see (minimized ones count). Use screenshot.");
}

TEST_F(UiReaderTest, FindsTheAppByNameAndRefusesWhileLocked) {
  auto path = process_image_path(ref_.pid);
  ASSERT_TRUE(path);
  const std::string name = app_name_from_exe(*path);  // python3.<minor>
  auto found = resolve_target_app(name);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(found->pid, ref_.pid);
  EXPECT_EQ(found->app, name);
  auto upper = resolve_target_app("  " + std::string(1, char(std::toupper(name[0]))) + name.substr(1) + ".EXE ");
  ASSERT_TRUE(upper) << upper.message();
  EXPECT_EQ(upper->pid, ref_.pid);
  // A desktop entry gives the program the name people know it by.
  const auto before = app_display_name(ref_.pid);
  ASSERT_TRUE(before);
  const auto data = std::filesystem::temp_directory_path() / ("entries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data / "applications");
  std::ofstream(data / "applications" / "tones.desktop")
      << "[Desktop Entry]\nType=Application\nName=Tone Studio\nExec=env LANG=C " << *path << " %F\n"
      << "[Desktop Action New]\nName=Not this one\n";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  EXPECT_EQ(app_display_name(ref_.pid), "Tone Studio");
  auto by_title = resolve_target_app(std::string("tone STUDIO"));
  ASSERT_TRUE(by_title) << by_title.message();
  EXPECT_EQ(by_title->pid, ref_.pid);
  EXPECT_EQ(by_title->title, "Tone Studio");
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(data);
  EXPECT_EQ(app_display_name(ref_.pid), before);

  auto missing = resolve_target_app(std::string("Nothing Here"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "no app called Nothing Here has a window open");
  EXPECT_FALSE(screen_locked());

  // logind says our session is locked.
  testing::PrivateBus system(testing::PrivateBus::Stands::kSystem);
  ASSERT_TRUE(system.running());
  ProcessCommand mock;
  mock.program = "/usr/bin/python3";
  mock.args = {"-m", "dbusmock", "--template", "logind"};
  mock.env = {{"DBUS_SESSION_BUS_ADDRESS", system.address()}};
  auto logind = process_start(mock, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  ASSERT_TRUE(logind);
  ProcessCommand add;
  add.program = "/usr/bin/python3";
  add.args = {
      "-c",
      "import dbus,time\n"
      "for i in range(100):\n"
      "  try:\n"
      "    b=dbus.SessionBus(); o=b.get_object('org.freedesktop.login1','/org/freedesktop/login1'); break\n"
      "  except Exception: time.sleep(0.1)\n"
      "for i in range(100):\n"
      "  try:\n"
      "    o.AddSession('c7','seat0',dbus.UInt32(1000),'person',True,dbus_interface='org.freedesktop.DBus.Mock'); "
      "break\n"
      "  except Exception: time.sleep(0.1)\n"
      "s=b.get_object('org.freedesktop.login1','/org/freedesktop/login1/session/c7')\n"
      "s.SetLockedHint(True,dbus_interface='org.freedesktop.login1.Session')\n"};
  add.env = {{"DBUS_SESSION_BUS_ADDRESS", system.address()}};
  add.timeout = 30s;
  auto added = process_run(add);
  ASSERT_TRUE(added && added->success()) << (added ? added->err : added.message());
  ::setenv("XDG_SESSION_ID", "c7", 1);
  std::this_thread::sleep_for(1100ms);  // past the kept answer
  EXPECT_TRUE(screen_locked());
  EXPECT_TRUE(focused_is_password());
  auto locked = resolve_target_app(name);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.message(), "The screen is locked: AT-SPI can't read apps. Use screenshot.");
  logind->kill_and_wait();
  ::unsetenv("XDG_SESSION_ID");
}

TEST_F(UiReaderTest, TheAppInFrontAndItsFocusedField) {
  std::optional<uint32_t> window;
  for (uint32_t w : collect_visible_windows()) {
    if (window_process_id(w) == ref_.pid) window = w;
  }
  ASSERT_TRUE(window);
  EXPECT_FALSE(is_popup_window(*window));
  EXPECT_EQ(window_title_of(*window), "Quelt UI test");
  xcb_connection_t* c = xcb_connect(xvfb_.display().c_str(), nullptr);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  std::this_thread::sleep_for(300ms);

  auto path = process_image_path(ref_.pid);
  ASSERT_TRUE(path);
  EXPECT_EQ(foreground_window(), window);
  EXPECT_EQ(front_app_name(), app_name_from_exe(*path));
  EXPECT_EQ(focused_app(), app_name_from_exe(*path));
  EXPECT_EQ(app_at_point(20, 20), app_name_from_exe(*path));
  auto front = resolve_target_app(std::nullopt);
  ASSERT_TRUE(front) << front.message();
  EXPECT_EQ(front->pid, ref_.pid);

  auto focus = front_text_focus();
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->pid, ref_.pid);
  EXPECT_EQ(focus->window_title, "Quelt UI test");
  EXPECT_EQ(focus->role, "textfield");
  EXPECT_TRUE(focus->editable);
  EXPECT_EQ(focused_accepts_text(), 1);
  EXPECT_FALSE(focused_is_password());

  // Typing into the password field moves the focus there.
  auto s = read();
  const UiNode* secret = find(s.windows[0], [](const UiNode& n) { return n.role == "passwordfield"; });
  ASSERT_TRUE(secret && secret->ref);
  EXPECT_EQ(uia_set_value(s.elements[*secret->ref], "swordfish"), UiResult{});
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(focused_is_password());
  focus = front_text_focus();
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->role, "passwordfield");
  EXPECT_FALSE(focus->value);
}

TEST(UiRoles, TheTableOfNames) {
  EXPECT_EQ(ui_role_name(50000, false), "button");
  EXPECT_EQ(ui_role_name(50004, false), "textfield");
  EXPECT_EQ(ui_role_name(50004, true), "passwordfield");
  EXPECT_EQ(ui_role_name(50028, false), "table");
  EXPECT_EQ(ui_role_name(50036, false), "table");
  EXPECT_EQ(ui_role_name(50039, false), "pane");
  EXPECT_EQ(ui_role_name(50040, false), "toolbar");
  EXPECT_EQ(ui_role_name(50041, false), "custom");
  EXPECT_EQ(ui_role_name(49999, false), "custom");
}

}  // namespace
}  // namespace quelt
