// Virtual devices read back through their event nodes. They need a writable
// /dev/uinput (the uinput module and the right to use it); without one the
// device tests skip, saying so.
#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <utility>

#include "platform/uinput.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;

#define NEED_UINPUT() \
  if (auto usable = uinput_check(); !usable.ok()) GTEST_SKIP() << usable.message()

// The event node of a uinput device, opened for reading.
int open_event_node(const std::string& sys_name) {
  const std::filesystem::path dir = std::filesystem::path("/sys/devices/virtual/input") / sys_name;
  for (int tries = 0; tries < 100; ++tries) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("event", 0) != 0) continue;
      const int fd = ::open(("/dev/input/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// The values of one frame read back, by (type, code).
std::map<std::pair<int, int>, int> read_frame(int fd) {
  std::map<std::pair<int, int>, int> got;
  for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
    input_event ev{};
    if (::read(fd, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev)) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    if (ev.type == EV_SYN && ev.code == SYN_REPORT) return got;
    got[{ev.type, ev.code}] = ev.value;
  }
  return got;
}

TEST(Uinput, MissingDeviceSaysWhatWouldHelp) {
  const std::string path = "/nonexistent/uinput";
  auto check = uinput_check(path);
  ASSERT_FALSE(check.ok());
  EXPECT_NE(check.message().find(path), std::string::npos);
  EXPECT_NE(check.message().find("uinput module"), std::string::npos);
  EXPECT_FALSE(UinputPen::create(100, 100, path).ok());
  EXPECT_FALSE(UinputPad::create(1, path).ok());
}

TEST(Uinput, PenFramesArriveAtTheEventNode) {
  NEED_UINPUT();
  auto pen = UinputPen::create(1920, 1080);
  ASSERT_TRUE(pen.ok()) << pen.message();
  const int fd = open_event_node((*pen)->sys_name());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE((*pen)->send({100, 200, true, false, 0, 0, 0, 0}).ok());
  auto hover = read_frame(fd);
  EXPECT_EQ((hover[{EV_KEY, BTN_TOOL_PEN}]), 1);
  EXPECT_EQ((hover[{EV_ABS, ABS_X}]), 100);
  EXPECT_EQ((hover[{EV_ABS, ABS_Y}]), 200);
  ASSERT_TRUE((*pen)->send({5000, 201, true, true, 512, 330, -90, 45}).ok());
  auto down = read_frame(fd);
  EXPECT_EQ((down[{EV_KEY, BTN_TOUCH}]), 1);
  EXPECT_EQ((down[{EV_ABS, ABS_X}]), 1919);  // kept on the screen
  EXPECT_EQ((down[{EV_ABS, ABS_PRESSURE}]), 512);
  EXPECT_EQ((down[{EV_ABS, ABS_Z}]), 330);
  EXPECT_EQ((down[{EV_ABS, ABS_TILT_X}]), -90);
  ASSERT_TRUE((*pen)->send({5000, 201, false, false, 0, 0, 0, 0}).ok());
  auto leave = read_frame(fd);
  EXPECT_EQ((leave[{EV_KEY, BTN_TOUCH}]), 0);
  EXPECT_EQ((leave[{EV_KEY, BTN_TOOL_PEN}]), 0);
  ::close(fd);
}

TEST(Uinput, PadReportsArriveAtTheEventNode) {
  NEED_UINPUT();
  auto pad = UinputPad::create(3);
  ASSERT_TRUE(pad.ok()) << pad.message();
  const int fd = open_event_node((*pad)->sys_name());
  ASSERT_GE(fd, 0);
  PadReport r;
  r.buttons = 0x1000 | 0x0001 | 0x0008;  // A, d-pad up and right
  r.left_trigger = 64;
  r.thumb_lx = 16384;
  r.thumb_ly = -32768;
  ASSERT_TRUE((*pad)->send(r).ok());
  auto got = read_frame(fd);
  EXPECT_EQ((got[{EV_KEY, BTN_A}]), 1);
  EXPECT_EQ((got[{EV_ABS, ABS_HAT0X}]), 1);
  EXPECT_EQ((got[{EV_ABS, ABS_HAT0Y}]), -1);
  EXPECT_EQ((got[{EV_ABS, ABS_Z}]), 64);
  EXPECT_EQ((got[{EV_ABS, ABS_X}]), 16384);
  EXPECT_EQ((got[{EV_ABS, ABS_Y}]), 32767);  // up-positive flipped, kept in range
  ::close(fd);
}

}  // namespace
}  // namespace quelt
