#include "viewer/assembler.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quelt::viewer {
namespace {

using namespace std::chrono_literals;

// Real datagrams from the host's fragmenter, 40 payload bytes each.
struct Frame {
  std::vector<Bytes> datagrams;
  Bytes data;
};
Frame make_frame(uint32_t number, bool key, size_t bytes = 100, uint8_t extra_flags = 0) {
  Frame f;
  f.data.resize(bytes);
  std::iota(f.data.begin(), f.data.end(), static_cast<uint8_t>(number * 7));
  uint8_t flags = static_cast<uint8_t>((key ? frame_flags::kKeyframe : 0) | extra_flags);
  auto d = proto_fragment_frame(f.data, 0, number, flags, 1000 + number, kFragmentHeaderSize + 40);
  EXPECT_TRUE(d);
  f.datagrams = std::move(*d);
  return f;
}

struct Fixture : ::testing::Test {
  Instant t0 = Instant{} + 1000s;
  Instant now = t0;
  FrameAssembler a{t0};

  void push(const Bytes& datagram) {
    auto h = proto_fragment_header_read(datagram);
    ASSERT_TRUE(h);
    a.push_fragment(*h, datagram, now);
  }
  void push_all(const Frame& f, std::initializer_list<size_t> skip = {}) {
    for (size_t i = 0; i < f.datagrams.size(); ++i) {
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) push(f.datagrams[i]);
    }
  }
  std::vector<uint32_t> delivered() {
    std::vector<uint32_t> out;
    for (auto& d : a.take_delivered()) out.push_back(d.frame);
    return out;
  }
  int keyframe_requests(const std::vector<AssemblerEvent>& ev) {
    return static_cast<int>(std::count(ev.begin(), ev.end(), AssemblerEvent(KeyframeRequest{})));
  }
  void advance(std::chrono::milliseconds d) { now += d; }
};

TEST_F(Fixture, NothingUntilAKeyframeAndRequestsBackOff) {
  Frame d1 = make_frame(1, false);
  push_all(d1);
  auto ev = a.take_events();
  EXPECT_EQ(ev, (std::vector<AssemblerEvent>{KeyframeRequest{}, Ack{1}}));
  EXPECT_EQ(a.dropped(), 1u);
  // Further refused frames ask again only as the back-off allows: it starts at
  // 250 ms and doubles with each request sent, up to 1 s.
  std::vector<int> sent_at;
  for (int ms = 10; ms <= 4000; ms += 10) {
    now = t0 + std::chrono::milliseconds(ms);
    push_all(make_frame(static_cast<uint32_t>(1 + ms / 10), false));
    if (keyframe_requests(a.take_events()) > 0) sent_at.push_back(ms);
  }
  ASSERT_GE(sent_at.size(), 4u);
  EXPECT_EQ(sent_at[0], 500);
  EXPECT_EQ(sent_at[1], 1500);
  EXPECT_EQ(sent_at[2], 2500);
  EXPECT_EQ(sent_at[3], 3500);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(Fixture, FirstRequestOnlyAfterOneSecondOfSilence) {
  now = t0 + 1000ms;
  a.poll(0ms, now);
  EXPECT_TRUE(a.take_events().empty());
  now = t0 + 1010ms;
  a.poll(0ms, now);
  EXPECT_EQ(a.take_events(), std::vector<AssemblerEvent>{KeyframeRequest{}});
  a.reset(now);
  now += 1010ms;
  a.poll(0ms, now);
  EXPECT_EQ(keyframe_requests(a.take_events()), 1);
}

TEST_F(Fixture, PlainModeDeliversInOrderAndDropsAfterAGap) {
  Frame k1 = make_frame(1, true, 200), d2 = make_frame(2, false), d3 = make_frame(3, false), d4 = make_frame(4, false);
  push_all(k1);
  push_all(d2);
  push(d3.datagrams[0]);  // 3 stays incomplete
  push_all(d4);
  auto got = a.take_delivered();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, k1.data);
  EXPECT_TRUE(got[0].keyframe);
  EXPECT_EQ(got[0].timestamp, 1001u);
  EXPECT_EQ(got[1].frame, 2u);
  auto ev = a.take_events();
  EXPECT_EQ(ev, (std::vector<AssemblerEvent>{Delivered{}, Delivered{}, KeyframeRequest{}, Ack{4}}));
  EXPECT_EQ(a.pending_count(), 0u);  // 3 was discarded when 4 completed
  EXPECT_TRUE(a.waiting_keyframe());
}

TEST_F(Fixture, ReorderedAndDuplicatedFragmentsStillMakeTheFrame) {
  Frame k = make_frame(5, true, 300);
  for (size_t i = k.datagrams.size(); i-- > 0;) {
    push(k.datagrams[i]);
    push(k.datagrams[i]);
  }
  auto got = a.take_delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, k.data);
}

TEST_F(Fixture, ChecksumMismatchIsNeverDelivered) {
  Frame k = make_frame(1, true);
  k.datagrams.back().back() ^= 0xff;
  push_all(k);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(a.take_events(), (std::vector<AssemblerEvent>{KeyframeRequest{}, Ack{1}}));
  EXPECT_EQ(a.dropped(), 1u);
}

TEST_F(Fixture, ZeroCountAndEmptyFragment) {
  FragmentHeader h;
  h.flags = frame_flags::kKeyframe;
  h.count = 0;
  h.sequence = 9;
  h.checksum = fletcher16({});
  Bytes datagram(kFragmentHeaderSize);
  proto_fragment_header_write(h, datagram);
  datagram[0] = 1;
  a.push_fragment(h, datagram, now);
  auto got = a.take_delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].data.empty());
  // An out-of-range index is ignored.
  h.sequence = 10;
  h.count = 2;
  h.index = 5;
  a.push_fragment(h, datagram, now);
  EXPECT_TRUE(a.take_delivered().empty());
}

struct NackFixture : Fixture {
  void SetUp() override { a.set_nack(true); }
};

TEST_F(NackFixture, GapIsRepairedThenFramesFlowInOrder) {
  Frame k1 = make_frame(1, true), d2 = make_frame(2, false, 120), d3 = make_frame(3, false), d4 = make_frame(4, false);
  push_all(k1);
  push_all(d2, {1});
  push_all(d3);
  push_all(d4);
  EXPECT_EQ(delivered(), std::vector<uint32_t>{1});
  EXPECT_EQ(a.ready_count(), 2u);
  a.take_events();
  advance(10ms);
  a.poll(5ms, now);
  // Fragment 1 of 2 lies below the highest index that arrived: due after 60 ms.
  EXPECT_TRUE(a.take_events().empty());
  advance(60ms);
  a.poll(5ms, now);
  EXPECT_EQ(a.take_events(), (std::vector<AssemblerEvent>{Nack{2, {1}}}));
  advance(100ms);
  a.poll(5ms, now);  // not again within 250 ms
  EXPECT_TRUE(a.take_events().empty());
  push(d2.datagrams[1]);
  EXPECT_EQ(delivered(), (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_FALSE(a.waiting_keyframe());
}

TEST_F(NackFixture, AKeyframeSkipsWhatIsStillMissing) {
  push_all(make_frame(6, true));
  push_all(make_frame(7, false), {0});
  push_all(make_frame(9, false));
  push_all(make_frame(10, true));
  EXPECT_EQ(delivered(), (std::vector<uint32_t>{6, 10}));
  EXPECT_EQ(a.pending_count(), 0u);
  EXPECT_EQ(a.ready_count(), 0u);
  a.take_events();
  push_all(make_frame(8, false));  // below the skip: ignored
  EXPECT_EQ(a.pending_count(), 0u);
}

TEST_F(NackFixture, WholeFramesAreAskedForAndAStallGivesUp) {
  push_all(make_frame(1, true));
  push_all(make_frame(4, false));  // 2 and 3 never seen
  a.take_events();
  advance(10ms);
  a.poll(20ms, now);
  EXPECT_EQ(a.take_events(), (std::vector<AssemblerEvent>{Nack{2, {}}, Nack{3, {}}}));
  advance(100ms);
  a.poll(20ms, now);
  EXPECT_TRUE(a.take_events().empty());  // asked less than 250 ms ago
  // The stall limit is max(3 x 100 ms, 250 ms) = 300 ms from the first poll that saw the gap.
  now = t0 + 310ms;
  a.poll(100ms, now);
  EXPECT_EQ(keyframe_requests(a.take_events()), 0);
  now = t0 + 320ms;
  a.poll(100ms, now);
  auto ev = a.take_events();
  EXPECT_EQ(keyframe_requests(ev), 1);
  EXPECT_TRUE(a.waiting_keyframe());
  EXPECT_EQ(a.ready_count(), 0u);
  push_all(make_frame(3, false));  // given up on: ignored
  EXPECT_EQ(a.pending_count(), 0u);
}

TEST_F(NackFixture, HostNoticeForTheNextFrameGivesUpAtOnce) {
  push_all(make_frame(1, true));
  a.take_events();
  a.frame_unavailable(5, now);  // not the next frame: nothing
  EXPECT_TRUE(a.take_events().empty());
  a.frame_unavailable(2, now);
  EXPECT_EQ(keyframe_requests(a.take_events()), 1);
  EXPECT_TRUE(a.waiting_keyframe());
}

TEST_F(NackFixture, AnIncompleteKeyframeIsRepairedThenAbandonedAfterFourSeconds) {
  Frame k = make_frame(3, true, 200);
  push_all(k, {4});
  a.take_events();
  advance(300ms);
  a.poll(0ms, now);
  EXPECT_EQ(a.take_events(), (std::vector<AssemblerEvent>{Nack{3, {4}}}));
  now = t0 + 4000ms;
  a.poll(0ms, now);  // exactly 4 s still counts
  EXPECT_EQ(a.pending_count(), 1u);
  now = t0 + 4010ms;
  a.take_events();
  a.poll(0ms, now);
  EXPECT_EQ(a.pending_count(), 0u);
  EXPECT_EQ(keyframe_requests(a.take_events()), 1);
}

TEST_F(Fixture, MemoryStaysBoundedWhateverTheHostSends) {
  // Thousands of frames that never complete.
  for (uint32_t n = 1; n < 5000; ++n) push(make_frame(n, false, 100).datagrams[0]);
  EXPECT_LE(a.pending_count(), 128u);
  a.set_nack(true);
  a.reset(now);
  for (uint32_t n = 1; n < 2000; ++n) push_all(make_frame(n, false, 30));  // deltas parked, no keyframe
  EXPECT_LE(a.ready_count(), 301u);
}

TEST(AssemblerDatagrams, EventsBecomeTheirDatagrams) {
  EXPECT_EQ(assembler_event_datagram(Ack{0x01020304}, 2), (Bytes{8, 2, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(assembler_event_datagram(KeyframeRequest{}, 3), (Bytes{4, 3}));
  EXPECT_EQ(assembler_event_datagram(Nack{7, {1, 2}}, 1), (Bytes{10, 1, 2, 0, 7, 0, 0, 0, 1, 0, 2, 0}));
  EXPECT_EQ(assembler_event_datagram(Nack{7, {}}, 0), (Bytes{10, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_TRUE(assembler_event_datagram(Delivered{}, 0).empty());
}

}  // namespace
}  // namespace quelt::viewer
