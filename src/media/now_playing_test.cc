#include "media/now_playing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "media/watcher.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::media {
namespace {

using Json = nlohmann::ordered_json;
using Receiver = Broadcast<messages::ServerMsg>::Receiver;

std::optional<Json> next_info(Receiver& rx, std::chrono::milliseconds limit = std::chrono::milliseconds(50)) {
  auto got = rx.recv_for(limit);
  if (!got.value) return std::nullopt;
  auto* np = std::get_if<messages::server::NowPlaying>(&*got.value);
  if (np == nullptr) return std::nullopt;
  return Json::parse(np->info.text());
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override { now_playing_stop(); }
  void TearDown() override { now_playing_stop(); }
  HostSender sender_ = Broadcast<messages::ServerMsg>::make(16);
  Receiver rx_ = sender_.subscribe();
};

TEST_F(PublishTest, ArtworkGoesOutOncePerId) {
  const auto g = now_playing_generation();
  now_playing_publish(R"({"playing":true,"artworkId":"a1","title":"T","artwork":"QUJD","artworkType":"image/png"})",
                      sender_, g);
  auto first = next_info(rx_);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["artwork"], "QUJD");

  now_playing_publish(R"({"playing":false,"artworkId":"a1","title":"T"})", sender_, g);
  auto second = next_info(rx_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->contains("artwork"));
  EXPECT_FALSE(second->contains("artworkType"));
  EXPECT_EQ((*second)["playing"], false);
  // The record kept for newcomers still has the picture.
  auto kept = Json::parse(now_playing_snapshot_json()->text());
  EXPECT_EQ(kept["artwork"], "QUJD");
  EXPECT_EQ(kept["artworkType"], "image/png");
  EXPECT_EQ(kept["playing"], false);

  // Another track without artwork clears it.
  now_playing_publish(R"({"playing":true,"artworkId":"b2","title":"U"})", sender_, g);
  ASSERT_TRUE(next_info(rx_));
  EXPECT_FALSE(Json::parse(now_playing_snapshot_json()->text()).contains("artwork"));
}

TEST_F(PublishTest, StoppedSourcesPublishNothing) {
  const auto g = now_playing_generation();
  now_playing_publish(R"({"artworkId":""})", sender_, g);
  ASSERT_TRUE(next_info(rx_));
  now_playing_stop();
  EXPECT_FALSE(now_playing_snapshot_json());
  now_playing_publish(R"({"playing":true,"artworkId":"x","title":"late"})", sender_, g);
  EXPECT_FALSE(next_info(rx_));
  EXPECT_FALSE(now_playing_snapshot_json());
}

TEST_F(PublishTest, TestModeHelperPublishesItsRecordUntilStopped) {
  const quelt::testing::ScopedTestMode test_mode;
  now_playing_start(sender_);
  EXPECT_TRUE(now_playing_running());
  auto info = next_info(rx_, std::chrono::seconds(5));
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["artworkId"], "test");
  EXPECT_EQ((*info)["artworkType"], "image/png");
  EXPECT_EQ((*info)["duration"], 245.0);
  EXPECT_FALSE(now_playing_reap_helper());  // still waiting on its input
  now_playing_stop();
  EXPECT_FALSE(now_playing_running());
  EXPECT_FALSE(now_playing_snapshot_json());
}

// The watcher's cycle without a bus: artwork tries and publishing on change.
TEST(WatchCycleTest, ArtworkTriesAndChanges) {
  int reads = 0;
  std::optional<Artwork> answer;
  WatchCycle cycle([&](std::string_view) {
    ++reads;
    return answer;
  });
  MprisState st;
  st.name = "org.mpris.MediaPlayer2.x";
  st.title = "Song";
  st.status = "Playing";
  st.length_us = 10'000'000;
  st.position_us = 1'000'000;
  const int64_t t0 = 133'000'000'000'000'000;

  auto snap = cycle.snapshot(st, true, t0);
  auto first = cycle.next(snap, "file:///x");
  ASSERT_TRUE(first);
  for (int i = 0; i < 8; ++i) {
    // Later readings with a moving position but no event: the anchor stands.
    st.position_us += 1'000'000;
    EXPECT_FALSE(cycle.next(cycle.snapshot(st, false, t0 + (i + 1) * 10'000'000), "file:///x")) << i;
  }
  EXPECT_EQ(reads, kArtworkTries);  // five tries for one id, then none

  // A seek event takes the position anew.
  auto moved = cycle.next(cycle.snapshot(st, true, t0 + 99), "file:///x");
  ASSERT_TRUE(moved);
  EXPECT_EQ(Json::parse(*moved)["elapsed"], 9.0);

  // A new track tries again; a picture read is published once with it.
  answer = Artwork{"PNGBYTES", "image/png"};
  st.title = "Next";
  auto next = cycle.next(cycle.snapshot(st, false, t0), "file:///y");
  ASSERT_TRUE(next);
  EXPECT_EQ(Json::parse(*next)["artworkType"], "image/png");
  EXPECT_EQ(reads, kArtworkTries + 1);
  auto after = cycle.next(cycle.snapshot(st, false, t0), "file:///y");
  ASSERT_TRUE(after);  // differs from the one with the picture
  EXPECT_FALSE(Json::parse(*after).contains("artwork"));
  EXPECT_FALSE(cycle.next(cycle.snapshot(st, false, t0), "file:///y"));
  EXPECT_EQ(reads, kArtworkTries + 1);

  // No player: the nothing-playing record, once.
  EXPECT_EQ(*cycle.next(cycle.snapshot(std::nullopt, false, t0), ""), R"({"artworkId":""})");
  EXPECT_FALSE(cycle.next(cycle.snapshot(std::nullopt, false, t0), ""));
}

}  // namespace
}  // namespace quelt::media
