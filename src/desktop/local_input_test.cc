#include "desktop/local_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/log_capture.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

// A process id no process has (above the kernel's largest).
constexpr uint32_t kNoProcess = 4'000'000'000u;

TEST(LocalInputHelper, CommandLines) {
  EXPECT_TRUE(input_hook_mode({"quelt-host", "--quelt-input-hook", "12"}));
  EXPECT_FALSE(input_hook_mode({"quelt-host", "--quelt-input-hook"}));
  EXPECT_FALSE(input_hook_mode({"quelt-host", "--quelt-input-hook", "12", "extra"}));
  EXPECT_FALSE(input_hook_mode({"quelt-host", "--other", "12"}));

  struct Case {
    const char* pid;
    const char* error;
  };
  const Case cases[] = {
      {"-1", "invalid process id"},         {"12a", "invalid process id"},        {"", "invalid process id"},
      {"+", "invalid process id"},          {"4294967296", "invalid process id"}, {"+4000000000", "no host 4000000000"},
      {"4294967295", "no host 4294967295"},
  };
  for (const auto& c : cases) {
    auto run = input_hook_run(c.pid);
    ASSERT_FALSE(run) << c.pid;
    EXPECT_EQ(run.message(), c.error) << c.pid;
  }
}

TEST(LocalInputHelper, TheBlockIsOursAlone) {
  const std::string name = input_hook_shm_name(kNoProcess);
  input_hook_shm_unlink(kNoProcess);
  // A stale block of ours, of any size, is replaced by a fresh one.
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 100), 0);
  ::close(fd);
  auto made = input_hook_shm(kNoProcess, true);
  ASSERT_TRUE(made) << made.message();
  EXPECT_EQ((*made)->last_input_ms.load(), 0u);
  EXPECT_EQ((*made)->hooks.load(), 0u);
  auto opened = input_hook_shm(kNoProcess, false);
  ASSERT_TRUE(opened);
  (*made)->block.store(1);
  EXPECT_EQ((*opened)->block.load(), 1u);

  // A block of the wrong size is refused by the helper.
  fd = ::shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 48), 0);
  EXPECT_FALSE(input_hook_shm(kNoProcess, false));

  // Another user's block: the helper won't use it, the host won't take it over.
  if (::geteuid() == 0) {
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ASSERT_EQ(::ftruncate(fd, 24), 0);
    auto theirs = input_hook_shm(kNoProcess, false);
    ASSERT_FALSE(theirs);
    EXPECT_NE(theirs.message().find("isn't ours"), std::string::npos);
    auto take = input_hook_shm(kNoProcess, true);
    ASSERT_FALSE(take);
    EXPECT_NE(take.message().find("another user"), std::string::npos);
  }
  ::close(fd);
  input_hook_shm_unlink(kNoProcess);
}

TEST(LocalInputHelper, RestartsAreSpacedThirtySeconds) {
  // No display: every helper refuses at once.
  const char* display = std::getenv("DISPLAY");
  std::string saved = display != nullptr ? display : "";
  ::unsetenv("DISPLAY");
  auto now = std::chrono::steady_clock::now();
  LocalInputWatchOptions o;
  o.program = testing::build_program("src/desktop/input_hook_test_helper").string();
  o.now = [&] { return now; };
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  LocalInputWatch watch(pid, o);
  testing::LogCapture log;
  auto starts = [&] {
    std::string t = log.text();
    size_t n = 0;
    for (size_t at = 0; (at = t.find("didn't set its hooks", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_FALSE(watch.start());
  EXPECT_EQ(watch.shm()->hooks.load(), 2u);
  EXPECT_EQ(starts(), 1u);
  now += 5s;
  EXPECT_FALSE(watch.start());
  EXPECT_EQ(starts(), 1u);  // too soon: nothing started
  now += 26s;
  EXPECT_FALSE(watch.start());
  EXPECT_EQ(starts(), 2u);
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  input_hook_shm_unlink(pid);
}

// The test's X clients: one window that counts the keys and clicks it gets,
// the host's synthetic input on the core XTest devices, and the person at
// the computer on a second master device of their own.
class LocalInputX : public ::testing::Test {
 protected:
  void SetUp() override {
    QUELT_NEED_XVFB(xvfb_);
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ProcessCommand mk;
    mk.program = "xinput";
    mk.args = {"create-master", "person"};
    mk.timeout = 10s;
    auto made = process_run(mk);
    ASSERT_TRUE(made && made->success()) << (made ? made->err : made.message());

    win_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    host_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    person_ = xcb_connect(xvfb_.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(win_) || xcb_connection_has_error(host_) ||
                 xcb_connection_has_error(person_));
    root_ = xcb_setup_roots_iterator(xcb_get_setup(win_)).data->root;
    find_person_devices();
    ASSERT_NE(person_pointer_, 0);
    ASSERT_NE(person_keyboard_, 0);

    window_ = xcb_generate_id(win_);
    const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(win_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 400, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(win_, window_);
    xcb_aux_sync();
    xcb_set_input_focus(win_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_input_xi_set_focus(win_, window_, XCB_CURRENT_TIME, person_keyboard_);
    xcb_input_xi_set_client_pointer(person_, XCB_NONE, person_pointer_);
    xcb_flush(person_);
    sync(win_);
    // Both pointers over the window.
    fake(host_, XCB_MOTION_NOTIFY, 0, 100, 100);
    fake(person_, XCB_MOTION_NOTIFY, 0, 120, 120);
    counts();
  }
  void TearDown() override {
    if (win_ != nullptr) xcb_disconnect(win_);
    if (host_ != nullptr) xcb_disconnect(host_);
    if (person_ != nullptr) xcb_disconnect(person_);
    ::unsetenv("DISPLAY");
  }

  void xcb_aux_sync() { sync(win_); }
  static void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  void find_person_devices() {
    auto* r = xcb_input_xi_query_device_reply(win_, xcb_input_xi_query_device(win_, XCB_INPUT_DEVICE_ALL), nullptr);
    if (r == nullptr) return;
    for (auto it = xcb_input_xi_query_device_infos_iterator(r); it.rem > 0; xcb_input_xi_device_info_next(&it)) {
      std::string name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
      if (name == "person pointer") person_pointer_ = it.data->deviceid;
      if (name == "person keyboard") person_keyboard_ = it.data->deviceid;
    }
    std::free(r);
  }

  void fake(xcb_connection_t* c, uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
    sync(c);
  }
  void key_and_click(xcb_connection_t* c) {
    fake(c, XCB_KEY_PRESS, 38);
    fake(c, XCB_KEY_RELEASE, 38);
    fake(c, XCB_BUTTON_PRESS, 1);
    fake(c, XCB_BUTTON_RELEASE, 1);
  }

  // Keys and clicks the window got since the last call.
  std::pair<int, int> counts() {
    std::this_thread::sleep_for(150ms);
    sync(win_);
    int keys = 0, clicks = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(win_)) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++keys;
      if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) ++clicks;
      std::free(e);
    }
    return {keys, clicks};
  }

  LocalInputWatchOptions options() {
    LocalInputWatchOptions o;
    o.program = testing::build_program("src/desktop/input_hook_test_helper").string();
    return o;
  }

  testing::Xvfb xvfb_;
  xcb_connection_t* win_ = nullptr;
  xcb_connection_t* host_ = nullptr;
  xcb_connection_t* person_ = nullptr;
  xcb_window_t root_ = 0, window_ = 0;
  xcb_input_device_id_t person_pointer_ = 0, person_keyboard_ = 0;
};

TEST_F(LocalInputX, StampsThePersonAndHoldsThemBack) {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  LocalInputWatch watch(pid, options());
  ASSERT_TRUE(watch.start());
  LocalInputShm* shm = watch.shm();
  EXPECT_EQ(shm->hooks.load(), 1u);
  EXPECT_TRUE(watch.start());  // running with its hooks: nothing new started

  // The host's own input passes unstamped.
  const uint64_t before = shm->last_input_ms.load();
  key_and_click(host_);
  EXPECT_EQ(counts(), std::make_pair(1, 1));
  EXPECT_EQ(shm->last_input_ms.load(), before);

  // The person's input is stamped.
  key_and_click(person_);
  EXPECT_EQ(counts(), std::make_pair(1, 1));
  const uint64_t stamped = shm->last_input_ms.load();
  EXPECT_GT(stamped, before);

  // Blocked: the host's keys and clicks arrive, none of the person's, whose
  // input is still stamped.
  shm->block.store(1);
  std::this_thread::sleep_for(100ms);
  key_and_click(host_);
  EXPECT_EQ(counts(), std::make_pair(1, 1));
  std::this_thread::sleep_for(5ms);
  key_and_click(person_);
  EXPECT_EQ(counts(), std::make_pair(0, 0));
  EXPECT_GT(shm->last_input_ms.load(), stamped);

  // Cleared: the person's input arrives again.
  shm->block.store(0);
  std::this_thread::sleep_for(100ms);
  key_and_click(person_);
  EXPECT_EQ(counts(), std::make_pair(1, 1));
  watch.stop_helper();
  input_hook_shm_unlink(pid);
}

TEST_F(LocalInputX, KillingTheHostEndsHelperAndGrabs) {
  ProcessCommand sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"60"};
  auto host = process_start(sleeper, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  ASSERT_TRUE(host);
  const auto host_pid = static_cast<uint32_t>(host->pid());
  LocalInputWatch watch(host_pid, options());
  ASSERT_TRUE(watch.start());
  watch.shm()->block.store(1);
  std::this_thread::sleep_for(100ms);
  key_and_click(person_);
  EXPECT_EQ(counts(), std::make_pair(0, 0));

  host->kill_and_wait();
  // The helper ends (taking the block's name along) and its grabs with it.
  const auto end = std::chrono::steady_clock::now() + 5s;
  const std::string name = input_hook_shm_name(host_pid);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < end) {
    int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    gone = fd < 0;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
  std::this_thread::sleep_for(100ms);
  key_and_click(person_);
  EXPECT_EQ(counts(), std::make_pair(1, 1));
}

}  // namespace
}  // namespace quelt
