#include "messages/free_records.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quelt::messages {
namespace {

json::Any free_json(const std::string& text) {
  auto parsed = json::Any::from_text(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : json::Any();
}

// A browser's stroke and our own read alike; what doesn't fit is left out, never the stroke.
TEST(FreeRecords, StrokesAreReadWithToleranceAndWrittenAsViewersSendThem) {
  struct Case {
    const char* text;
    std::optional<std::string> id;  // none: not a stroke
    uint64_t stream;
    std::optional<std::string> color;
    std::vector<std::pair<float, float>> points;
  };
  const Case cases[] = {
      {R"({"id":"a1","stream":2,"color":"#32d74b","points":[[0.5,0.25],[1,0]]})",
       R"("a1")",
       2,
       "#32d74b",
       {{0.5f, 0.25f}, {1.f, 0.f}}},
      {R"({"id":7,"points":[[0.1,0.2],"x",[0.3],[null,1],[0.4,0.5,9]]})",
       "7",
       0,
       std::nullopt,
       {{0.1f, 0.2f}, {0.4f, 0.5f}}},
      {R"({"stream":-3,"color":5,"points":{"0":[1,1]}})", "null", 0, std::nullopt, {}},
      {R"([1,2])", std::nullopt, 0, std::nullopt, {}},
      {R"("a stroke")", std::nullopt, 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = stroke_read(free_json(c.text));
    ASSERT_EQ(got.has_value(), c.id.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->id, *c.id) << c.text;
    EXPECT_EQ(got->stream, c.stream) << c.text;
    EXPECT_EQ(got->color, c.color) << c.text;
    EXPECT_EQ(got->points, c.points) << c.text;
  }

  const auto written = stroke_write("me-3", 1, "#ffd60a", {{0.123456f, 1.f}, {std::nanf(""), 0.5f}});
  EXPECT_EQ(written.text(), R"({"id":"me-3","stream":1,"color":"#ffd60a","points":[[0.1235,1.0],[null,0.5]]})");
  auto back = stroke_read(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, R"("me-3")");
  EXPECT_EQ(back->points.size(), 1u);  // the point with a null coordinate is left out
}

TEST(FreeRecords, NowPlayingShowsOnlyATitledRecord) {
  auto shown = now_playing_read(free_json(R"({"title":"Song","artist":"Band","playing":true,"artwork":"…"})"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Song");
  EXPECT_EQ(shown->artist, "Band");
  EXPECT_TRUE(shown->playing);
  shown = now_playing_read(free_json(R"({"title":"Talk","artist":4,"playing":"yes"})"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->artist, "");
  EXPECT_FALSE(shown->playing);
  for (const char* text : {R"({"artist":"Band"})", R"({"title":3})", R"(null)", R"(["Song"])"}) {
    EXPECT_FALSE(now_playing_read(free_json(text))) << text;
  }
}

}  // namespace
}  // namespace quelt::messages
