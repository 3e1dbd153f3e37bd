// The desktop's monitors, windows and pointer as the capture pipeline reads
// them, against an Xvfb server of the test's own.
#include "desktop/desktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture/video_source.h"
#include "desktop/cursor.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using testing::XClient;
using testing::Xvfb;

TEST(X11Desktop, MonitorsAreTheDisplays) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  auto desktop = x11_capture_platform(x.display());
  auto one = desktop->list_outputs();
  ASSERT_TRUE(one.ok()) << one.message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].name, "screen");
  EXPECT_EQ((*one)[0].width, 1920);
  ASSERT_TRUE(x.xrandr({"--setmonitor", "A", "960/254x1080/286+0+0", "screen"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "B", "960/254x1080/286+960+0", "none"}));
  auto two = desktop->list_monitors();
  monitors_sort(two);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (MonitorEntry{"A", {0, 0, 960, 1080}}));
  EXPECT_EQ(two[1], (MonitorEntry{"B", {960, 0, 1920, 1080}}));
  auto outs = desktop->list_outputs();
  ASSERT_TRUE(outs.ok());
  EXPECT_EQ(outs->size(), 2u);
}

// A process other than this one, to own a test window.
struct OtherProgram {
  pid_t pid = -1;
  OtherProgram() {
    char sleep_cmd[] = "sleep", secs[] = "60";
    char* argv[] = {sleep_cmd, secs, nullptr};
    if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) pid = -1;
  }
  ~OtherProgram() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(X11Desktop, WindowListHoldsOrdinaryWindowsOfOtherPrograms) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  XClient client(x.display());
  OtherProgram other;
  ASSERT_GT(other.pid, 0);
  const uint32_t them = static_cast<uint32_t>(other.pid), us = static_cast<uint32_t>(::getpid());
  const xcb_atom_t normal = client.atom("_NET_WM_WINDOW_TYPE_NORMAL");
  struct Win {
    const char* what;
    int16_t x, y;
    uint16_t w, h;
    std::string title;
    uint32_t pid;
    xcb_atom_t type;
    bool listed;
    xcb_window_t id = 0;
  };
  std::vector<Win> wins = {
      {"an editor with a frame", 100, 120, 401, 300, "  Notes \xe2\x9c\x93", them, normal, true},
      {"exactly 100 by 100", 700, 100, 100, 100, "small", them, normal, true},
      {"99 wide", 900, 100, 99, 100, "narrow", them, normal, false},
      {"ours", 100, 500, 300, 300, "own window", us, normal, false},
      {"a utility window", 500, 500, 300, 300, "palette", them, client.atom("_NET_WM_WINDOW_TYPE_UTILITY"), false},
      {"a title of spaces", 900, 500, 300, 300, "   ", them, normal, false},
  };
  std::vector<uint32_t> stacking;
  for (auto& w : wins) {
    w.id = client.window(w.x, w.y, w.w, w.h, 0x808080);
    client.set_text(w.id, "_NET_WM_NAME", "UTF8_STRING", w.title);
    client.set_u32(w.id, "_NET_WM_PID", XCB_ATOM_CARDINAL, {w.pid});
    client.set_u32(w.id, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {w.type});
    stacking.push_back(w.id);
  }
  // The frame a window manager would draw: left 2, right 2, top 20, bottom 2.
  client.set_u32(wins[0].id, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, {2, 2, 20, 2});
  // A minimised window is neither listed nor bounded.
  auto hidden = client.window(300, 300, 300, 300, 0x808080);
  client.set_text(hidden, "_NET_WM_NAME", "UTF8_STRING", "hidden");
  client.unmap(hidden);
  stacking.push_back(hidden);
  // Bottom to top, as a window manager keeps it.
  client.set_u32(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, stacking);

  auto desktop = x11_capture_platform(x.display());
  auto list = desktop->list_windows();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  const WindowEntry& small = (*list)[0];  // front to back: the later window first
  const WindowEntry& editor = (*list)[1];
  EXPECT_EQ(small.id, wins[1].id);
  EXPECT_EQ(small.width, 100u);
  EXPECT_EQ(editor.id, wins[0].id);
  EXPECT_EQ(editor.title, "  Notes \xe2\x9c\x93");
  EXPECT_EQ(editor.app, "sleep");
  EXPECT_FALSE(editor.bundle);
  EXPECT_EQ(editor.x, 98);
  EXPECT_EQ(editor.y, 100);
  EXPECT_EQ(editor.points_width, 405);
  EXPECT_EQ(editor.width, 404u);
  EXPECT_EQ(editor.points_height, 322);

  auto b = desktop->window_bounds(wins[0].id);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (WindowRect{98, 100, 503, 422}));
  client.move_resize(wins[0].id, 300, 200, 500, 400);
  EXPECT_EQ(desktop->window_bounds(wins[0].id), (WindowRect{298, 180, 802, 602}));
  EXPECT_FALSE(desktop->window_bounds(hidden));
  EXPECT_FALSE(desktop->window_bounds(0x7fffff));  // no such window
}

class NoVideo : public VideoSource {
 public:
  std::vector<DisplayDesc> selected_displays() override { return {}; }
  void request_keyframe(std::optional<uint8_t>) override {}
  Result<std::vector<DisplayDesc>> open_capture(const CaptureTarget&) override { return make_error("none"); }
  Result<std::vector<DisplayDesc>> all_displays() override { return make_error("none"); }
  void set_bitrate(uint32_t) override {}
  void set_frame_rate(uint32_t) override {}
  Result<std::vector<WindowEntry>> list_windows() override { return make_error("none"); }
  std::shared_ptr<const LosslessPicture> lossless_source(uint8_t) override { return nullptr; }
  std::optional<uint64_t> frame_count(uint8_t) override { return std::nullopt; }
  std::optional<ScaledPicture> screenshot(uint32_t, Box) override { return std::nullopt; }
  void set_lossless(bool) override {}
};

TEST(X11Cursor, ShapeSetByAClientIsReadBackOncePerChange) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  XClient client(x.display());
  client.set_test_cursor(500, 400);
  auto cursor = x11_cursor_source(x.display());
  NoVideo video;
  auto snap = cursor->poll(video);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->x, 500);
  EXPECT_EQ(snap->y, 400);
  EXPECT_TRUE(snap->visible);
  ASSERT_TRUE(snap->picture);
  ASSERT_EQ(snap->width, 16u);
  ASSERT_EQ(snap->height, 16u);
  EXPECT_EQ(snap->hot_x, 3u);
  EXPECT_EQ(snap->hot_y, 4u);
  auto at = [&](uint32_t px, uint32_t py) {
    const uint8_t* p = snap->picture->data() + (py * 16 + px) * 4;
    return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(at(0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));   // red, R G B A
  EXPECT_EQ(at(15, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // blue
  EXPECT_EQ(at(7, 15), (std::array<uint8_t, 4>{0, 0, 0, 0}));      // outside the mask
  // Same shape: position only.
  client.warp(10, 20);
  auto again = cursor->poll(video);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->picture);
  EXPECT_EQ(again->x, 10);
  // A new shape comes once more.
  client.set_test_cursor(30, 30);
  auto changed = cursor->poll(video);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->picture);
}

TEST(X11Cursor, PremultipliedPixelsComeOutStraight) {
  const uint32_t argb[] = {0x80400000, 0xff00ff00, 0x00000000, 0x01010101};
  auto rgba = cursor_argb_to_rgba(argb, 4);
  auto bgra = cursor_argb_to_bgra(argb, 4);
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4), (std::vector<uint8_t>{128, 0, 0, 128}));
  EXPECT_EQ(std::vector<uint8_t>(bgra.begin(), bgra.begin() + 4), (std::vector<uint8_t>{0, 0, 128, 128}));
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 4, rgba.begin() + 8), (std::vector<uint8_t>{0, 255, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 8, rgba.begin() + 12), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(rgba.begin() + 12, rgba.end()), (std::vector<uint8_t>{255, 255, 255, 1}));
}

}  // namespace
}  // namespace quelt
