#include "video/sharp_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/test_backend.h"

namespace quelt {
namespace {

using testing::RecordingHost;
using testing::video_jobs_drain;

TEST(SharpText, EvaluationTable) {
  const SharpWish off{0, 0}, on{1, 0}, off_rext{0, 1}, on_rext{1, 1};
  struct Case {
    std::vector<SharpWish> wishes;
    bool hevc, backend_422;
    SharpDecision want;
  };
  const Case cases[] = {
      {{}, true, true, {false, false}},
      {{off, off_rext}, true, true, {false, false}},
      {{off, on}, false, false, {true, false}},
      {{on_rext, off_rext}, true, true, {true, true}},
      {{on_rext, off}, true, true, {true, false}},        // one viewer without range extensions
      {{on_rext, off_rext}, false, true, {true, false}},  // H.264 in use
      {{on_rext, off_rext}, true, false, {true, false}},  // the backend can't
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sharp_decide(c.wishes, c.hevc, c.backend_422), c.want) << c.wishes.size() << c.hevc << c.backend_422;
  }
  EXPECT_EQ(sharp_mode_name(false, true), "off");
  EXPECT_EQ(sharp_mode_name(true, false), "sharp");
  EXPECT_EQ(sharp_mode_name(true, true), "4:2:2");
}

std::vector<std::string> sharp_modes(RecordingHost& h) {
  std::vector<std::string> out;
  for (const auto& m : h.messages())
    if (auto* s = std::get_if<messages::server::Sharp>(&m)) out.push_back(s->mode);
  return out;
}

TEST(SharpText, WishesTurnTheModeOnAndOff) {
  const quelt::testing::ScopedTestMode test_mode;
  RecordingHost h;
  sharp_set_wish(*h.video, 41, 1);  // before registration: nothing
  video_jobs_drain(*h.video);
  EXPECT_EQ(sharp_get(*h.video, 41), 0);
  sharp_register_viewer(*h.video, 41, true);
  sharp_register_viewer(*h.video, 42, true);
  sharp_set_wish(*h.video, 41, 1);
  video_jobs_drain(*h.video);
  EXPECT_EQ(sharp_get(*h.video, 41), 1);
  EXPECT_TRUE(sharp_current(*h.video).on);
  EXPECT_FALSE(sharp_current(*h.video).chroma_422);  // 4:2:2 needs HEVC and a backend for it
  sharp_set_wish(*h.video, 41, 1);                   // again: unchanged, nothing sent
  video_jobs_drain(*h.video);
  EXPECT_EQ(sharp_modes(h), (std::vector<std::string>{"sharp"}));

  sharp_forget_session(*h.video, 41);
  video_jobs_drain(*h.video);
  EXPECT_FALSE(sharp_current(*h.video).on);
  EXPECT_EQ(sharp_modes(h), (std::vector<std::string>{"sharp", "off"}));
  {
    std::lock_guard l(h.backend->mu);
    EXPECT_EQ(h.backend->lossless, (std::vector<bool>{true, false}));
  }
  EXPECT_EQ(*h.bitrate_forced, 2);
  auto records = testmode_records("sharp");
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].dump(), R"({"on":true,"rext":false})");
  EXPECT_EQ(records.back().dump(), R"({"on":false,"rext":false})");
  sharp_forget_session(*h.video, 42);
  video_jobs_drain(*h.video);
}

}  // namespace
}  // namespace quelt
