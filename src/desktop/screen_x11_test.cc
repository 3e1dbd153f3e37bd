// Capture sessions against an Xvfb server of the test's own, drawn on by the
// test's own X client.
#include "desktop/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include "capture/capture_thread.h"
#include "desktop/shm_image_x11.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::XClient;
using testing::Xvfb;

// The B, G, R bytes of one pixel of the session's kept image, as 0xRRGGBB.
uint32_t pixel(ScreenSession& s, uint64_t x, uint64_t y) {
  auto img = s.image();
  const uint8_t* p = img.data + y * img.pitch + x * 4;
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> as_set(const std::vector<DamageRect>& rects) {
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> out;
  for (auto& r : rects) out.insert({r.left, r.top, r.right, r.bottom});
  return out;
}

// Acquires until something new arrives (or about two seconds pass).
ScreenSession::Acquired next_change(ScreenSession& s) {
  for (int i = 0; i < 20; ++i) {
    auto a = s.acquire(100ms);
    EXPECT_TRUE(a.ok()) << a.message();
    if (!a.ok() || a->new_image) return a.ok() ? *a : ScreenSession::Acquired{};
  }
  return {};
}

TEST(X11Screen, CapturedPixelsAndDamageRectanglesMatchWhatWasDrawn) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  XClient client(x.display());
  ASSERT_TRUE(client.ok());
  auto bg = client.window(0, 0, 1920, 1080, 0x000000);
  client.fill(bg, 100, 200, 300, 150, 0x123456);

  auto s = x11_screen_open(x.display(), "screen");
  ASSERT_TRUE(s.ok()) << s.message();
  ScreenSession& screen = **s;
  EXPECT_EQ(screen.width(), 1920u);
  EXPECT_EQ(screen.height(), 1080u);
  // The first picture of a session is whole, with no rectangles.
  auto first = screen.acquire(100ms);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->new_image);
  EXPECT_FALSE(first->rects);
  ASSERT_TRUE(screen.copy_whole().ok());
  EXPECT_EQ(pixel(screen, 100, 200), 0x123456u);
  EXPECT_EQ(pixel(screen, 399, 349), 0x123456u);
  EXPECT_EQ(pixel(screen, 400, 349), 0u);
  EXPECT_EQ(pixel(screen, 99, 200), 0u);

  // Nothing drawn: nothing new.
  auto still = screen.acquire(150ms);
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->new_image);

  struct Case {
    std::vector<std::array<int, 4>> drawn;  // x, y, w, h
  };
  const Case cases[] = {
      {{{500, 600, 40, 30}}},
      {{{0, 0, 1, 1}, {1900, 1070, 20, 10}}},
      {{{10, 10, 16, 16}, {1000, 900, 64, 2}}},
  };
  uint32_t colour = 0x00a0ff;
  for (const auto& c : cases) {
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> want;
    for (auto& d : c.drawn) {
      client.fill(bg, static_cast<int16_t>(d[0]), static_cast<int16_t>(d[1]), static_cast<uint16_t>(d[2]),
                  static_cast<uint16_t>(d[3]), colour);
      want.insert({d[0], d[1], d[0] + d[2], d[1] + d[3]});
    }
    auto got = next_change(screen);
    ASSERT_TRUE(got.new_image);
    ASSERT_TRUE(got.rects);
    EXPECT_EQ(as_set(*got.rects), want);
    EXPECT_TRUE(capture_copy_is_partial(*got.rects, 1920, 1080));
    ASSERT_TRUE(screen.copy_rects(*got.rects).ok());
    for (auto& d : c.drawn) {
      EXPECT_EQ(pixel(screen, d[0], d[1]), colour);
      EXPECT_EQ(pixel(screen, d[0] + d[2] - 1, d[1] + d[3] - 1), colour);
    }
    EXPECT_EQ(pixel(screen, 100, 200), 0x123456u);  // kept from the earlier copy
    colour += 0x101010;
  }
}

TEST(X11Screen, EachMonitorIsCapturedInItsOwnCoordinates) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  ASSERT_TRUE(x.xrandr({"--setmonitor", "A", "960/254x1080/286+0+0", "screen"}));
  ASSERT_TRUE(x.xrandr({"--setmonitor", "B", "960/254x1080/286+960+0", "none"}));
  XClient client(x.display());
  auto bg = client.window(0, 0, 1920, 1080, 0x000000);
  auto s = x11_screen_open(x.display(), "B");
  ASSERT_TRUE(s.ok()) << s.message();
  ScreenSession& b = **s;
  EXPECT_EQ(b.width(), 960u);
  EXPECT_EQ(b.left(), 960);
  ASSERT_TRUE(b.acquire(10ms).ok());
  ASSERT_TRUE(b.copy_whole().ok());
  // A change on A is not B's.
  client.fill(bg, 100, 100, 50, 50, 0xffffff);
  auto none = b.acquire(200ms);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->new_image);
  // One across the edge is clipped to B.
  client.fill(bg, 950, 300, 20, 10, 0x00ff00);
  auto got = next_change(b);
  ASSERT_TRUE(got.rects);
  EXPECT_EQ(as_set(*got.rects), (std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>{{0, 300, 10, 310}}));
  ASSERT_TRUE(b.copy_rects(*got.rects).ok());
  EXPECT_EQ(pixel(b, 0, 300), 0x00ff00u);
  EXPECT_EQ(pixel(b, 10, 300), 0u);

  EXPECT_EQ(x11_screen_open(x.display(), "C").message(), "C isn't attached");
  // B goes away while captured: the session ends with an error, nothing worse.
  ASSERT_TRUE(x.xrandr({"--delmonitor", "B"}));
  std::optional<std::string> ended;
  for (int i = 0; i < 30 && !ended; ++i) {
    auto a = b.acquire(100ms);
    if (!a.ok()) ended = a.message();
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, "B isn't attached any more");
}

TEST(X11Screen, AServerThatGoesAwayEndsTheSession) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  auto s = x11_screen_open(x.display(), "screen");
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE((*s)->acquire(10ms).ok());
  ASSERT_TRUE((*s)->copy_whole().ok());
  x.stop();
  std::optional<std::string> ended;
  for (int i = 0; i < 30 && !ended; ++i) {
    auto a = (*s)->acquire(100ms);
    if (!a.ok())
      ended = a.message();
    else if (a->new_image)
      ADD_FAILURE() << "a picture from a server that is gone";
  }
  ASSERT_TRUE(ended);
  EXPECT_FALSE((*s)->copy_whole().ok());
  EXPECT_FALSE((*s)->copy_rects({{0, 0, 10, 10}}).ok());
  // Whether the gone server's number answers again is the machine's matter:
  // tests beside this one start servers, in other network namespaces too. A
  // display nobody serves is NoDisplayIsReportedPlainly's.
}

TEST(X11Screen, SharedSegmentIsMarkedForRemovalOnceBothSidesHoldIt) {
  Xvfb x;
  QUELT_NEED_XVFB(x);
  auto conn = x11::Conn::open(x.display());
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(x11::shm_available(**conn));
  int id;
  {
    auto seg = x11::ShmSegment::create(**conn, 4096);
    ASSERT_TRUE(seg.ok()) << seg.message();
    id = (*seg)->id();
    shmid_ds ds{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_TRUE(ds.shm_perm.mode & SHM_DEST);
    EXPECT_EQ(ds.shm_nattch, 2u);  // this process and the server
  }
  (*conn).reset();
  // Gone once both let go.
  shmid_ds ds{};
  bool gone = false;
  for (int i = 0; i < 50 && !gone; ++i) {
    gone = ::shmctl(id, IPC_STAT, &ds) != 0;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST(X11Screen, NoDisplayIsReportedPlainly) {
  EXPECT_EQ(x11_display_check(std::string("")).message(), "DISPLAY is not set");
  auto r = x11_display_check(std::string(":999"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "can't open display :999: the X server can't be reached");
}

}  // namespace
}  // namespace quelt
