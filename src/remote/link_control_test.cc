#include "remote/link_control.h"

#include <gtest/gtest.h>

#include <vector>

#include "rate/demand.h"
#include "testing/log_capture.h"

namespace quelt::remote {
namespace {

using namespace std::chrono_literals;
using rate::Instant;

class FakeChannel : public DatagramChannel {
 public:
  uint64_t buffered_amount() const override { return buffered; }
  bool offer(std::span<const uint8_t> bytes) override {
    if (!accept) return false;
    sent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  uint64_t buffered = 0;
  bool accept = true;
  std::vector<std::vector<uint8_t>> sent;
};

// A video fragment: kind 1, flags and display, fragment count, frame number.
std::vector<uint8_t> fragment(uint8_t display, uint8_t flags, uint32_t frame, uint16_t count, size_t size = 20) {
  std::vector<uint8_t> d(size, 0);
  d[0] = 1;
  d[1] = static_cast<uint8_t>((display << 4) | (flags & 0x0F));
  d[4] = static_cast<uint8_t>(count);
  d[5] = static_cast<uint8_t>(count >> 8);
  for (int i = 0; i < 4; ++i) d[8 + i] = static_cast<uint8_t>(frame >> (8 * i));
  return d;
}
constexpr uint8_t kKey = 1;

struct Harness {
  explicit Harness(uint32_t target = 0, bool rtp = false) : target_bps(target), control(rtp, t0, env()) {}
  BridgeLinkEnv env() {
    BridgeLinkEnv e;
    e.target_bitrate = [this] { return target_bps; };
    e.net_stats_apply = [this](const messages::Report& r) { reports.push_back(r); };
    e.send_datagram = [this](std::span<const uint8_t> d) { session.emplace_back(d.begin(), d.end()); };
    e.demand = &demand;
    e.masks = &board;
    e.peer_id = 9;
    e.peer_text = "10.0.0.7";
    e.session_number = 77;
    return e;
  }
  void down(const std::vector<uint8_t>& d, Instant at) { control.downlink_datagram(d, &channel, at); }

  Instant t0 = rate::Clock::now();
  uint32_t target_bps;
  rate::VideoDemandMap demand;
  rate::FlowMaskBoard board;
  std::vector<messages::Report> reports;
  std::vector<std::vector<uint8_t>> session;
  FakeChannel channel;
  BridgeLinkControl control;
};

TEST(LinkBudget, FollowsTheTargetWithinItsBounds) {
  struct Case {
    uint32_t target;
    uint64_t budget;
  };
  const Case cases[] = {{0, 262'144},          {1'000'000, 32'768},   {2'184'536, 32'768},   {8'000'000, 120'000},
                        {17'476'280, 262'144}, {17'476'270, 262'143}, {100'000'000, 262'144}};
  for (const auto& c : cases) {
    Harness h(c.target);
    EXPECT_EQ(h.control.budget(), c.budget) << c.target;
  }
}

TEST(LinkDownlink, NothingCountsBeforeAChannel) {
  Harness h;
  h.control.downlink_datagram(fragment(0, kKey, 1, 1), nullptr, h.t0);
  h.control.downlink_datagram(std::vector<uint8_t>{2, 0, 0}, nullptr, h.t0);
  EXPECT_EQ(h.control.dropped_packets(), 0u);
  EXPECT_EQ(h.control.display(0).mode, DisplayMode::kUnset);
}

TEST(LinkDownlink, FirstFragmentsDecideWholeFramesAtTheEdges) {
  // Target 0: budget 262,144.
  struct Case {
    uint8_t flags;
    uint16_t count;
    uint64_t queued;
    bool sent;
  };
  const Case cases[] = {
      {kKey, 1, 131'071, true}, {kKey, 1, 131'072, false},  // keyframes: under half the budget
      {0, 40, 212'144, true},   {0, 40, 212'145, false},    // deltas: their size fits
      {0, 200, 65'535, true},   {0, 200, 65'536, false},    // or the queue is under a quarter
  };
  for (const auto& c : cases) {
    Harness h;
    h.channel.buffered = c.queued;
    h.down(fragment(1, c.flags, 5, c.count), h.t0);
    EXPECT_EQ(h.channel.sent.size(), c.sent ? 1u : 0u) << c.queued;
    EXPECT_EQ(h.control.display(1).mode, c.sent ? DisplayMode::kSend : DisplayMode::kDrop);
    // The frame's further fragments follow the decision whatever the queue.
    h.channel.buffered = c.sent ? 600'000 : 0;
    h.down(fragment(1, c.flags, 5, c.count), h.t0);
    EXPECT_EQ(h.channel.sent.size(), c.sent ? 2u : 0u) << c.queued;
    EXPECT_EQ(h.control.dropped_packets(), c.sent ? 0u : 2u);
    EXPECT_EQ(h.control.dropped_frames(), c.sent ? 0u : 1u);
  }
}

TEST(LinkDownlink, ADroppedDisplayWaitsForAKeyframeAndAsksForOneAtMostTwiceASecond) {
  Harness h;
  h.channel.buffered = 200'000;
  h.down(fragment(2, 0, 1, 200), h.t0);  // dropped
  ASSERT_EQ(h.control.display(2).mode, DisplayMode::kDrop);
  EXPECT_TRUE(h.session.empty());  // the queue is above a quarter
  h.channel.buffered = 0;
  // Deltas stay dropped however empty the channel; the request waits 500 ms.
  h.down(fragment(2, 0, 2, 1), h.t0 + 100ms);
  EXPECT_TRUE(h.channel.sent.empty());
  EXPECT_TRUE(h.session.empty());
  h.down(fragment(2, 0, 3, 1), h.t0 + 500ms);
  ASSERT_EQ(h.session.size(), 1u);
  EXPECT_EQ(h.session[0], (std::vector<uint8_t>{4, 2}));
  // Another display's drop shares the interval.
  h.channel.buffered = 200'000;
  h.down(fragment(0, 0, 1, 200), h.t0 + 600ms);
  h.channel.buffered = 0;
  h.down(fragment(0, 0, 2, 1), h.t0 + 900ms);
  EXPECT_EQ(h.session.size(), 1u);
  h.down(fragment(0, 0, 3, 1), h.t0 + 1000ms);
  ASSERT_EQ(h.session.size(), 2u);  // one request per interval, lowest display first
  EXPECT_EQ(h.session[1], (std::vector<uint8_t>{4, 0}));
  // The keyframe passes and the display sends again.
  h.down(fragment(2, kKey, 9, 3), h.t0 + 1100ms);
  EXPECT_EQ(h.control.display(2).mode, DisplayMode::kSend);
  EXPECT_EQ(h.channel.sent.size(), 1u);
  // The dropped frames went to the shared rate once, a second after the start.
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].frames, 1u);
  EXPECT_EQ(h.reports[0].dropped, 6u);  // three frames of each display
}

TEST(LinkDownlink, OtherDatagramsGoUnlessTheQueueIsHuge) {
  for (uint64_t queued : {524'287ull, 524'288ull}) {
    Harness h;
    h.channel.buffered = queued;
    const bool sent = queued == 524'287;
    h.down(fragment(0, 0x08, 4, 1), h.t0);           // a resend: flag bit 3
    h.down(std::vector<uint8_t>{2, 1, 2, 3}, h.t0);  // audio
    EXPECT_EQ(h.channel.sent.size(), sent ? 2u : 0u) << queued;
    EXPECT_EQ(h.control.flow().records.size(), sent ? 1u : 0u) << queued;
    EXPECT_EQ(h.control.display(0).mode, DisplayMode::kUnset);
  }
}

TEST(LinkDownlink, ARefusedOfferCountsNowhere) {
  Harness h;
  h.channel.accept = false;
  h.down(fragment(0, kKey, 1, 1), h.t0);
  EXPECT_EQ(h.control.dropped_packets(), 0u);
  EXPECT_TRUE(h.control.flow().records.empty());
}

TEST(LinkTick, StandingQueueIsTakenOffUnlessTheBufferIsHuge) {
  Harness h(8'000'000);  // budget 120,000; 400 ms = 400,000 bytes
  h.channel.buffered = 200'000;
  h.down(std::vector<uint8_t>{2, 0}, h.t0);
  h.control.link_tick(&h.channel, true, h.t0 + 1s);
  EXPECT_EQ(h.control.standing_queue(), 131'072u);
  // 200,000 - 131,072 = 68,928 queued: a 40-fragment delta (50,000) fits.
  h.down(fragment(0, 0, 1, 40), h.t0 + 1s);
  EXPECT_EQ(h.control.display(0).mode, DisplayMode::kSend);
  // 300,000 counts in full.
  h.channel.buffered = 300'000;
  h.down(fragment(0, kKey, 2, 1), h.t0 + 1s);
  EXPECT_EQ(h.control.display(0).mode, DisplayMode::kDrop);
}

TEST(LinkTick, CapsFallOnLossWithAFloorRiseAfterThreeClearSecondsAndLift) {
  testing::LogCapture log;
  spdlog::default_logger()->set_level(spdlog::level::debug);
  Harness h(8'000'000);
  Instant t = h.t0;
  // A lossy second that carried 25,000 bytes: 200,000 b/s, capped at the floor.
  h.channel.buffered = 600'000;
  h.down(std::vector<uint8_t>{2, 0}, t);  // dropped: the queue is huge
  h.channel.buffered = 0;
  std::vector<uint8_t> big(25'000 - 1, 0);
  big[0] = 2;
  h.down(big, t);
  h.down(std::vector<uint8_t>{2}, t);
  t += 1s;
  h.control.link_tick(&h.channel, true, t);
  ASSERT_EQ(h.control.link_cap(), 250'000u);
  EXPECT_EQ(h.demand.smallest(), 250'000u);
  EXPECT_NE(log.text().find("debug remote peer (10.0.0.7): link carries ~0.2 Mbps of video"), std::string::npos);

  // A lossy second at 4.8 Mb/s lowers no further than 0.85 of the cap.
  h.channel.buffered = 600'000;
  h.down(std::vector<uint8_t>{2, 0}, t);
  h.channel.buffered = 0;
  std::vector<uint8_t> more(600'000, 2);
  h.down(more, t);
  t += 1s;
  h.control.link_tick(&h.channel, true, t);
  EXPECT_EQ(h.control.link_cap(), 250'000u);  // min(4,080,000, 212,500) raised to the floor

  // Clear seconds: the third raises by 15 %, then each one, until lifted.
  uint32_t cap = 250'000;
  int ticks = 0;
  while (h.control.link_cap()) {
    t += 1s;
    h.control.link_tick(&h.channel, true, t);
    ++ticks;
    if (ticks < 3) {
      EXPECT_EQ(h.control.link_cap(), cap);
      continue;
    }
    if (!h.control.link_cap()) break;
    cap = static_cast<uint32_t>(1.15 * cap);
    EXPECT_EQ(h.control.link_cap(), cap) << ticks;
    EXPECT_EQ(h.demand.smallest(), cap);
  }
  EXPECT_GE(1.15 * cap, 100'000'000.0);
  EXPECT_EQ(h.demand.size(), 0u);
  EXPECT_NE(log.text().find("debug remote peer (10.0.0.7): link cap lifted"), std::string::npos);
}

TEST(LinkTick, BackedUpWithoutLossCapsAtTheCarriedRate) {
  Harness h(8'000'000);  // half the budget: 60,000
  h.channel.buffered = 0;
  std::vector<uint8_t> sent(100'000, 2);
  h.down(sent, h.t0);
  h.channel.buffered = 70'000;
  h.control.link_tick(&h.channel, true, h.t0 + 1s);
  // Delivered 100,000 - 70,000 = 30,000 bytes: 240,000 b/s × 0.85, floored.
  EXPECT_EQ(h.control.link_cap(), 250'000u);
}

TEST(LinkAcks, TheFirstAckRemovesTheCapAndStopsLinkTicksAndReports) {
  Harness h(8'000'000);
  EXPECT_TRUE(h.control.link_tick_enabled());
  h.channel.buffered = 600'000;
  h.down(std::vector<uint8_t>{2, 0}, h.t0);
  h.control.link_tick(&h.channel, true, h.t0 + 1s);
  ASSERT_TRUE(h.control.link_cap());
  ASSERT_EQ(h.demand.size(), 1u);
  h.control.on_frame_ack(0, 0us, 1, h.t0 + 1s);
  EXPECT_TRUE(h.control.acks_seen());
  EXPECT_FALSE(h.control.link_tick_enabled());
  EXPECT_EQ(h.demand.size(), 0u);
  EXPECT_TRUE(h.control.link_cap());  // still shown in drop summaries
  h.channel.buffered = 200'000;
  h.down(fragment(0, 0, 2, 200), h.t0 + 3s);
  EXPECT_EQ(h.control.dropped_frames(), 0u);
  EXPECT_TRUE(h.reports.empty());

  Harness rtp(0, true);
  EXPECT_FALSE(rtp.control.link_tick_enabled());
}

TEST(LinkTick, NoVideoWantedRemovesTheCapAndTheDrainForgets) {
  Harness h(8'000'000);
  h.channel.buffered = 600'000;
  h.down(std::vector<uint8_t>{2, 0}, h.t0);
  h.control.link_tick(&h.channel, true, h.t0 + 1s);
  ASSERT_TRUE(h.control.link_cap());
  h.control.link_tick(&h.channel, false, h.t0 + 2s);
  EXPECT_FALSE(h.control.link_cap());
  EXPECT_EQ(h.demand.size(), 0u);

  h.channel.buffered = 0;
  h.down(fragment(0, kKey, 3, 1), h.t0 + 2s);
  EXPECT_TRUE(h.control.drain_tick_enabled());
  h.channel.buffered = 20;
  h.control.drain_tick(&h.channel, true, h.t0 + 2s + 8ms);
  EXPECT_TRUE(h.control.drain_tick_enabled());
  h.control.drain_tick(&h.channel, false, h.t0 + 2s + 16ms);
  EXPECT_FALSE(h.control.drain_tick_enabled());
}

TEST(LinkDownlink, DropsAreSummedUpEveryFiveSeconds) {
  testing::LogCapture log;
  Harness h;
  h.channel.buffered = 600'000;
  h.down(std::vector<uint8_t>{2, 0}, h.t0 + 1s);
  h.down(std::vector<uint8_t>{2, 0}, h.t0 + 4s);
  EXPECT_EQ(log.text().find("bridge dropped"), std::string::npos);
  h.down(std::vector<uint8_t>{2, 0}, h.t0 + 5s);
  EXPECT_NE(log.text().find("info remote peer (10.0.0.7): bridge dropped 3 packets (link backed up; 0 KB in flight, "
                            "link cap none)"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(h.control.dropped_packets(), 0u);
}

TEST(LinkEnd, TheSessionsMasksAreWithdrawn) {
  Harness h;
  h.channel.buffered = 0;
  h.down(fragment(0, kKey, 1, 1), h.t0);
  h.control.end();
  EXPECT_EQ(h.board.sessions(), 0u);
}

}  // namespace
}  // namespace quelt::remote
