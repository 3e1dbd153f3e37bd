#include "session/wt_send.h"

#include "testmode/input.h"

#include <gtest/gtest.h>

#include "proto/framing.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "webtransport/webtransport.h"

namespace quelt::session {
namespace {

class FakeConn : public DatagramConn {
 public:
  std::optional<size_t> max;
  int fail_at = -1;  // index of the send that fails
  int full_at = -1;  // index of the send the queue has no room for
  int tries = 0;
  std::vector<std::vector<uint8_t>> sent;
  std::optional<size_t> max_datagram_payload() const override { return max; }
  Result<void> send_datagram(std::span<const uint8_t> d) override {
    if (static_cast<int>(sent.size()) == fail_at) return make_error("the session ended");
    if (tries++ == full_at) return make_error(std::string(wt::kDatagramQueueFull));
    sent.emplace_back(d.begin(), d.end());
    return {};
  }
};

EncodedFrame frame_of(size_t n, bool key = true) {
  EncodedFrame f;
  f.data.resize(n);
  for (size_t i = 0; i < n; ++i) f.data[i] = static_cast<uint8_t>(i * 7);
  f.keyframe = key;
  f.stream = 1;
  f.timestamp_us = 1234;
  return f;
}

TEST(WtDatagramSize, PrefixOfTheQuarterStreamId) {
  EXPECT_EQ(wt_datagram_size(1200, 0), 1199u);
  EXPECT_EQ(wt_datagram_size(1200, 300), 1198u);
  EXPECT_EQ(wt_datagram_size(1200, 70000), 1196u);
  EXPECT_EQ(wt_datagram_size(1200, uint64_t{1} << 33), 1192u);
  EXPECT_EQ(wt_datagram_size(std::nullopt, 0), 1200u);
}

// A full queue drops one fragment, as the network may: the frame goes on,
// the store keeps every fragment for the viewer's resend request, and only
// the session's end is an error.
TEST(WtSendFrame, AFullQueueDropsAFragmentAndTheRestGoOut) {
  FakeConn conn;
  conn.full_at = 1;
  uint32_t counter = 5;
  size_t stored = 0;
  RetransmitPut put = [&](uint8_t, uint32_t, std::vector<std::vector<uint8_t>> d) { stored = d.size(); };
  auto r = wt_send_frame(conn, frame_of(3000), counter, &put);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(conn.sent.size() + 1, stored);
  ASSERT_GE(stored, 3u);
  size_t total = 0;
  for (auto& d : conn.sent) total += d.size();
  EXPECT_EQ(r->bytes, total);
  FakeConn ended;
  ended.fail_at = 1;
  EXPECT_FALSE(wt_send_frame(ended, frame_of(3000), counter, &put));
}

TEST(WtSendFrame, CutsSendsStoresAndNumbers) {
  FakeConn conn;
  uint32_t counter = 0xFFFFFFFF;
  std::vector<std::tuple<uint8_t, uint32_t, size_t>> stored;
  RetransmitPut put = [&](uint8_t s, uint32_t q, std::vector<std::vector<uint8_t>> d) {
    stored.emplace_back(s, q, d.size());
  };
  auto r = wt_send_frame(conn, frame_of(3000), counter, &put);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->sequence, 0xFFFFFFFFu);
  EXPECT_EQ(counter, 0u);  // wraps
  size_t total = 0;
  for (auto& d : conn.sent) {
    EXPECT_LE(d.size(), 1200u);
    total += d.size();
  }
  EXPECT_EQ(r->bytes, total);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::get<0>(stored[0]), 1);
  EXPECT_EQ(std::get<2>(stored[0]), conn.sent.size());
  auto h = proto_fragment_header_read(conn.sent[0]);
  ASSERT_TRUE(h);
}

TEST(WtSendFrame, AFailedSendStopsAndStoresNothing) {
  FakeConn conn;
  conn.max = 500;
  conn.fail_at = 1;
  uint32_t counter = 7;
  int puts = 0;
  RetransmitPut put = [&](uint8_t, uint32_t, std::vector<std::vector<uint8_t>>) { ++puts; };
  auto r = wt_send_frame(conn, frame_of(2000), counter, &put);
  ASSERT_FALSE(r);
  EXPECT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(puts, 0);
  EXPECT_EQ(counter, 8u);  // the number is used up
}

// What the hook saw: the frame's timestamp, its number, and how many
// datagrams the connection held by then.
struct HookSeen {
  uint64_t timestamp;
  uint32_t sequence;
  size_t sent;
};
std::vector<HookSeen> g_hook_seen;
const FakeConn* g_hook_conn = nullptr;

TEST(WtSendFrame, TheHookHearsOfEachWholeFrameAfterItsLastDatagram) {
  FakeConn conn;
  conn.max = 500;
  g_hook_conn = &conn;
  g_hook_seen.clear();
  wt_send_set_hook([](const EncodedFrame& f, uint32_t seq) {
    g_hook_seen.push_back({f.timestamp_us, seq, g_hook_conn->sent.size()});
  });
  uint32_t counter = 41;
  ASSERT_TRUE(wt_send_frame(conn, frame_of(2000), counter, nullptr));
  const size_t first = conn.sent.size();
  ASSERT_GT(first, 1u);
  ASSERT_EQ(g_hook_seen.size(), 1u);
  EXPECT_EQ(g_hook_seen[0].timestamp, 1234u);
  EXPECT_EQ(g_hook_seen[0].sequence, 41u);
  EXPECT_EQ(g_hook_seen[0].sent, first);  // told only once every datagram went

  // A frame that failed halfway never went out whole: not told.
  conn.fail_at = static_cast<int>(first) + 1;
  ASSERT_FALSE(wt_send_frame(conn, frame_of(2000), counter, nullptr));
  EXPECT_EQ(g_hook_seen.size(), 1u);

  // Unset: nothing more is heard.
  wt_send_set_hook(nullptr);
  conn.fail_at = -1;
  ASSERT_TRUE(wt_send_frame(conn, frame_of(100), counter, nullptr));
  EXPECT_EQ(g_hook_seen.size(), 1u);
  g_hook_conn = nullptr;
}

TEST(WtSendFrame, TestModeDropsAndCorruptsOnlyInTestMode) {
  FakeConn conn;
  uint32_t counter = 0;
  testmode_drop_frames() = 2;
  testmode_corrupt_next_frame() = true;
  // Test mode is off: neither fault applies.
  auto plain = wt_send_frame(conn, frame_of(100), counter, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_GT(plain->bytes, 0u);
  EXPECT_EQ(testmode_drop_frames(), 2u);

  const quelt::testing::ScopedTestMode test_mode;
  for (int i = 0; i < 2; ++i) {
    auto dropped = wt_send_frame(conn, frame_of(100), counter, nullptr);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->bytes, 0u);
  }
  EXPECT_EQ(testmode_drop_frames(), 0u);
  EXPECT_EQ(counter, 3u);

  conn.sent.clear();
  auto corrupted = wt_send_frame(conn, frame_of(2500), counter, nullptr);
  ASSERT_TRUE(corrupted);
  FakeConn clean;
  uint32_t again = 3;
  ASSERT_TRUE(wt_send_frame(clean, frame_of(2500), again, nullptr));
  ASSERT_EQ(conn.sent.size(), clean.sent.size());
  for (size_t i = 0; i + 1 < conn.sent.size(); ++i) EXPECT_EQ(conn.sent[i], clean.sent[i]);
  auto a = conn.sent.back(), b = clean.sent.back();
  EXPECT_EQ(a.back(), static_cast<uint8_t>(~b.back()));
  a.pop_back();
  b.pop_back();
  EXPECT_EQ(a, b);
  EXPECT_FALSE(testmode_corrupt_next_frame());
}

}  // namespace
}  // namespace quelt::session
