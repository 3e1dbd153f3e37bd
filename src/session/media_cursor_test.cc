#include "session/media_cursor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <mutex>

#include "session/session_testing.h"
#include "session/shared.h"
#include "testing/log_capture.h"
#include "video/video_services.h"

namespace quelt::session {
namespace {

using testing::SessionHarness;
using namespace std::chrono_literals;

uint32_t u32_at(std::span<const uint8_t> d, size_t at) {
  return uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 | uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24;
}
float f32_at(std::span<const uint8_t> d, size_t at) { return std::bit_cast<float>(u32_at(d, at)); }

TEST(CursorDatagram, CarriesTheStateInSixteenBytesWithTheMoverBitForItsOwnSessionOnly) {
  CursorState s;
  s.mover = 5;
  s.x = 0.25f;
  s.y = 0.75f;
  s.serial = 0x01020304;
  s.display = 1;
  s.visible = true;
  s.in_video = false;
  struct Case {
    uint64_t session;
    CursorState state;
    uint8_t display, flags;
  };
  CursorState off = s;
  off.display = 255;
  off.x = off.y = 0;
  off.visible = false;
  off.in_video = true;
  off.mover = 0;
  const Case cases[] = {
      {5, s, 1, 0b011},      // this viewer moved it
      {6, s, 1, 0b001},      // another one did
      {5, off, 255, 0b100},  // on no display, drawn into the video, nobody moved it
  };
  for (const auto& c : cases) {
    auto d = cursor_datagram_for(c.state, c.session);
    ASSERT_EQ(d.size(), 16u);
    EXPECT_EQ(d[0], 9);
    EXPECT_EQ(d[1], c.display);
    EXPECT_EQ(d[2], c.flags) << c.session;
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(u32_at(d, 4), c.state.serial);
    EXPECT_EQ(f32_at(d, 8), c.state.x);
    EXPECT_EQ(f32_at(d, 12), c.state.y);
  }
}

TEST(CursorDatagram, GoesOnlyToAnAdmittedViewerWithVideoOnThatAskedForThePointerAndIsNotWaitingForItsApp) {
  struct Case {
    bool cursor_on, admitted, video_on, app_only, app_ready, wanted;
  };
  const Case cases[] = {
      {true, true, true, false, false, true},   {false, true, true, false, false, false},
      {true, false, true, false, false, false}, {true, true, false, false, false, false},
      {true, true, true, true, false, false},   {true, true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SessionShared shared;
    shared.cursor_on = c.cursor_on;
    shared.admitted = c.admitted;
    shared.video_on = c.video_on;
    shared.app_gate.app_only = c.app_only;
    shared.app_gate.app_ready = c.app_ready;
    EXPECT_EQ(cursor_wanted(shared), c.wanted) << c.cursor_on << c.admitted << c.video_on << c.app_only << c.app_ready;
    // Not wanted: nothing is tried, so no error even without a connection.
    if (!c.wanted) {
      auto sent = cursor_forward(shared);
      ASSERT_TRUE(sent);
      EXPECT_EQ(*sent, 0u);
    }
  }
}

// The next pointer datagram a viewer receives (other kinds are skipped).
wt::Task<std::vector<uint8_t>> next_cursor(wt::Session& s) {
  for (;;) {
    auto d = co_await s.recv_datagram();
    if (!d) co_return std::vector<uint8_t>{};
    if (!d->empty() && (*d)[0] == 9) co_return std::move(*d);
  }
}

wt::Task<bool> say(wt::BidiStream& control, std::string json) {
  auto sent = co_await control_send_text(control.send, json);
  co_return static_cast<bool>(sent);
}

struct Joined {
  std::optional<wt::Session> session;
  std::optional<wt::BidiStream> control;
};

wt::Task<Joined> join_with_cursor(SessionHarness& h) {
  Joined j;
  auto s = co_await wt::connect(h.io(), h.client());
  if (!s) co_return j;
  auto control = co_await testing::open_control(*s, testing::kOwnerToken, R"(,"cursor":true)");
  if (!control) co_return j;
  j.session = *s;
  j.control = std::move(*control);
  co_return j;
}

TEST(SessionCursor, EveryChangeReachesEachViewerAndOnlyTheMoverSeesItsBit) {
  quelt::testing::LogCapture log;
  std::mutex mu;
  std::vector<uint64_t> ids;
  SessionHarness h({}, 4, [&](const std::shared_ptr<SessionShared>& shared) {
    std::lock_guard lock(mu);
    ids.push_back(shared->session_id);
    return media_none(shared);
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return ids.size();
  };
  Joined a = h.run(join_with_cursor(h));
  ASSERT_TRUE(a.session);
  ASSERT_TRUE(SessionHarness::wait_until([&] { return count() == 1 && h.list().size() == 1; }));
  Joined b = h.run(join_with_cursor(h));
  ASSERT_TRUE(b.session);
  ASSERT_TRUE(SessionHarness::wait_until([&] { return count() == 2 && h.list().size() == 2; }));
  const uint64_t id_a = ids[0];

  CursorState s;
  s.mover = id_a;
  s.x = 0.5f;
  s.y = 0.125f;
  s.serial = 41;
  s.display = 0;
  s.visible = true;
  s.in_video = false;
  h.services().video_services->cursor.publish(s);
  auto got_a = h.run(next_cursor(*a.session));
  auto got_b = h.run(next_cursor(*b.session));
  ASSERT_EQ(got_a.size(), 16u);
  ASSERT_EQ(got_b.size(), 16u);
  EXPECT_EQ(got_a[2], 0b011);
  EXPECT_EQ(got_b[2], 0b001);
  EXPECT_EQ(u32_at(got_a, 4), 41u);
  EXPECT_EQ(f32_at(got_b, 8), 0.5f);
  EXPECT_EQ(f32_at(got_b, 12), 0.125f);

  // B pauses its video: the next change passes it by; once it resumes, the
  // one after that reaches it.
  ASSERT_TRUE(h.run(say(*b.control, R"({"t":"video","on":false})")));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return log.text().find("video paused") != std::string::npos; }));
  s.serial = 42;
  h.services().video_services->cursor.publish(s);
  EXPECT_EQ(u32_at(h.run(next_cursor(*a.session)), 4), 42u);
  ASSERT_TRUE(h.run(say(*b.control, R"({"t":"video","on":true})")));
  ASSERT_TRUE(SessionHarness::wait_until([&] { return log.text().find("video resumed") != std::string::npos; }));
  s.serial = 43;
  s.mover = 0;
  h.services().video_services->cursor.publish(s);
  auto after = h.run(next_cursor(*b.session));
  ASSERT_EQ(after.size(), 16u);
  EXPECT_EQ(u32_at(after, 4), 43u);
  EXPECT_EQ(after[2], 0b001);
  a.session->close(0, "done");
  b.session->close(0, "done");
  EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; }));
}

}  // namespace
}  // namespace quelt::session
