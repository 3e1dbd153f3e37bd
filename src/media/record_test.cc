#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/now_playing.h"

namespace quelt::media {
namespace {

constexpr int64_t kEpoch = 116'444'736'000'000'000;

MediaSnapshot track() {
  MediaSnapshot s;
  s.app_id = "org.mpris.MediaPlayer2.mpv";
  s.title = "Song";
  s.artist = "Band";
  s.album = "Album";
  s.playing = true;
  s.rate = 1.5;
  s.start = 0;
  s.end = 200'000'000;  // 20 s
  s.position = 50'000'000;
  s.updated = kEpoch + 12'345'678;
  return s;
}

TEST(NowPlayingRecord, KeysInOrder) {
  auto s = track();
  auto id = now_playing_artwork_id(s);
  EXPECT_EQ(now_playing_record(s), R"({"playing":true,"rate":1.5,"artworkId":")" + id +
                                       R"(","title":"Song","artist":"Band","album":"Album","duration":20.0,)"
                                       R"("elapsed":5.0,"at":1234})");
}

TEST(NowPlayingRecord, Cases) {
  struct Case {
    const char* what;
    std::function<void(MediaSnapshot&)> change;
    std::function<void(const nlohmann::ordered_json&)> check;
  };
  const Case cases[] = {
      {"nothing playing without title and artist",
       [](MediaSnapshot& s) {
         s.title.clear();
         s.artist.clear();
       },
       [](const auto& r) { EXPECT_EQ(r.dump(), R"({"artworkId":""})"); }},
      {"only an artist is enough", [](MediaSnapshot& s) { s.title.clear(); },
       [](const auto& r) {
         EXPECT_FALSE(r.contains("title"));
         EXPECT_EQ(r["artist"], "Band");
       }},
      {"paused: rate 0.0", [](MediaSnapshot& s) { s.playing = false; },
       [](const auto& r) {
         EXPECT_EQ(r["playing"], false);
         EXPECT_EQ(r["rate"].dump(), "0.0");
       }},
      {"no rate: 1.0", [](MediaSnapshot& s) { s.rate.reset(); },
       [](const auto& r) { EXPECT_EQ(r["rate"].dump(), "1.0"); }},
      {"rate 0 or less: 1.0", [](MediaSnapshot& s) { s.rate = -2; },
       [](const auto& r) { EXPECT_EQ(r["rate"].dump(), "1.0"); }},
      {"infinite rate: null", [](MediaSnapshot& s) { s.rate = HUGE_VAL; },
       [](const auto& r) { EXPECT_TRUE(r["rate"].is_null()); }},
      {"position before the start", [](MediaSnapshot& s) { s.position = -5; },
       [](const auto& r) { EXPECT_EQ(r["elapsed"].dump(), "0.0"); }},
      {"position after the end", [](MediaSnapshot& s) { s.position = 900'000'000; },
       [](const auto& r) { EXPECT_EQ(r["elapsed"], r["duration"]); }},
      {"no timeline", [](MediaSnapshot& s) { s.end = s.start; },
       [](const auto& r) { EXPECT_FALSE(r.contains("duration") || r.contains("elapsed") || r.contains("at")); }},
      {"update before 1970: no at", [](MediaSnapshot& s) { s.updated = kEpoch; },
       [](const auto& r) {
         EXPECT_FALSE(r.contains("at"));
         EXPECT_TRUE(r.contains("elapsed"));
       }},
      {"empty album left out", [](MediaSnapshot& s) { s.album.clear(); },
       [](const auto& r) { EXPECT_FALSE(r.contains("album")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = track();
    c.change(s);
    c.check(nlohmann::ordered_json::parse(now_playing_record(s)));
  }
}

TEST(NowPlayingRecord, ArtworkIdNamesAppAndTrack) {
  auto a = track(), b = track();
  EXPECT_EQ(now_playing_artwork_id(a), now_playing_artwork_id(b));
  EXPECT_EQ(now_playing_artwork_id(a).size(), 16u);
  b.playing = false;
  b.position = 7;
  EXPECT_EQ(now_playing_artwork_id(a), now_playing_artwork_id(b));
  b.album = "Other";
  EXPECT_NE(now_playing_artwork_id(a), now_playing_artwork_id(b));
  // The separators keep "ab"+"c" apart from "a"+"bc".
  auto c = track(), d = track();
  c.title = "ab", c.artist = "c";
  d.title = "a", d.artist = "bc";
  EXPECT_NE(now_playing_artwork_id(c), now_playing_artwork_id(d));
}

TEST(NowPlayingRecord, HelperLines) {
  EXPECT_FALSE(now_playing_parse_line("not json"));
  EXPECT_EQ(*now_playing_parse_line(R"({"title":null,"x":1})"), R"({"artworkId":""})");
  EXPECT_EQ(*now_playing_parse_line("[1]"), R"({"artworkId":""})");
  EXPECT_EQ(*now_playing_parse_line(R"({"artist":"A","z":1,"a":2})"), R"({"artist":"A","z":1,"a":2})");
}

}  // namespace
}  // namespace quelt::media
