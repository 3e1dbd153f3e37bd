#include "video/codec_choice.h"

#include <gtest/gtest.h>

#include "video/test_backend.h"

namespace quelt {
namespace {

using testing::RecordingHost;
using testing::video_jobs_drain;

TEST(CodecChoice, NamesCompareExactly) {
  EXPECT_TRUE(codec_list_has({"h264", "hevc"}, "hevc"));
  EXPECT_FALSE(codec_list_has({"h264", "hevc-rext"}, "hevc"));
  EXPECT_FALSE(codec_list_has({"HEVC"}, "hevc"));
  EXPECT_FALSE(codec_list_has({}, "hevc"));
}

TEST(CodecChoice, DecisionAcrossViewerMixes) {
  const CodecViewer able{1, true, false}, unable{2, false, false}, pinned{3, true, true};
  struct Case {
    bool setting, backend;
    std::vector<CodecViewer> viewers;
    bool want;
  };
  const Case cases[] = {
      {true, true, {able, able}, true},    {true, true, {able, able, unable}, false},
      {true, true, {able, pinned}, false}, {false, true, {able, able}, false},
      {true, false, {able}, false},        {true, true, {able}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec_want_hevc(c.setting, c.backend, c.viewers), c.want) << c.setting << c.backend << c.viewers.size();
  }
}

size_t codec_messages(RecordingHost& h, std::string* last = nullptr) {
  size_t n = 0;
  for (const auto& m : h.messages()) {
    if (auto* c = std::get_if<messages::server::Codec>(&m)) {
      ++n;
      if (last) *last = c->codec;
    }
  }
  return n;
}

TEST(CodecChoice, SwitchesWhenEveryViewerCanFollow) {
  RecordingHost h;
  *h.hevc_setting = true;
  h.backend->hevc_able = true;
  codec_register_viewer(*h.video, 1, true, false);
  codec_register_viewer(*h.video, 2, true, false);
  video_jobs_drain(*h.video);
  std::string last;
  EXPECT_TRUE(codec_is_hevc(*h.video));
  EXPECT_EQ(codec_messages(h, &last), 1u);
  EXPECT_EQ(last, "hevc");

  codec_register_viewer(*h.video, 3, false, false);
  video_jobs_drain(*h.video);
  EXPECT_FALSE(codec_is_hevc(*h.video));
  EXPECT_EQ(codec_messages(h, &last), 2u);
  EXPECT_EQ(last, "h264");
  {
    std::lock_guard l(h.backend->mu);
    EXPECT_EQ(h.backend->keyframes_all, 2);
  }

  codec_unregister_viewer(*h.video, 3);
  video_jobs_drain(*h.video);
  EXPECT_TRUE(codec_is_hevc(*h.video));

  // The last viewers leave: the decision stays.
  codec_unregister_viewer(*h.video, 1);
  codec_unregister_viewer(*h.video, 2);
  video_jobs_drain(*h.video);
  EXPECT_TRUE(codec_is_hevc(*h.video));
  EXPECT_EQ(codec_messages(h), 3u);

  // A viewer that must be served H.264 brings everybody back.
  codec_register_viewer(*h.video, 4, true, true);
  video_jobs_drain(*h.video);
  EXPECT_FALSE(codec_is_hevc(*h.video));
  codec_unregister_viewer(*h.video, 4);
  video_jobs_drain(*h.video);
}

TEST(CodecChoice, ThisMachineStaysOnH264) {
  RecordingHost h;
  *h.hevc_setting = true;  // the backend can't: never a switch, never a message
  codec_register_viewer(*h.video, 10, true, false);
  video_jobs_drain(*h.video);
  EXPECT_FALSE(codec_is_hevc(*h.video));
  EXPECT_EQ(codec_messages(h), 0u);
  std::lock_guard l(h.backend->mu);
  EXPECT_TRUE(h.backend->hevc_calls.empty());
  codec_unregister_viewer(*h.video, 10);
}

}  // namespace
}  // namespace quelt
