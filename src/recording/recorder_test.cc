#include "recording/recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "recording/test_support.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

using testing::TempDir;

Result<void> sink_all(Recorder& r, const std::vector<EncodedFrame>& frames) {
  for (const auto& f : frames)
    if (auto s = recorder_sink_frame(r, f); !s) return s;
  return {};
}

std::vector<std::filesystem::path> files_of(Recorder& r) {
  std::lock_guard lock(r.state->mu);
  return r.state->files;
}

TEST(Recorder, NamesFollowTheStem) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "Front/Desk's PC");
  EXPECT_TRUE(std::regex_match(r->stem, std::regex(R"(Quelt \d{4}-\d\d-\d\d \d\d-\d\d Front Desk s PC)"))) << r->stem;
  EXPECT_EQ(r->first_path, dir / (r->stem + ".mp4"));
  // A second recording of the same name before either file exists gets another name.
  auto again = recorder_new(dir.path(), "Front/Desk's PC");
  EXPECT_NE(again->first_path, r->first_path);
  EXPECT_EQ(r->part, 1u);
  EXPECT_FALSE(r->writer);
}

TEST(Recorder, WaitsForAKeyframeWithParameterSets) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "wait");
  auto frames = testing::h264_frames(320, 240, 30, {10});
  // Stream 1 only: nothing.
  for (auto f : frames) {
    f.stream = 1;
    ASSERT_TRUE(recorder_sink_frame(*r, f).ok());
  }
  EXPECT_TRUE(files_of(*r).empty());
  // Joining mid-way: frames before the keyframe at 10 are dropped.
  ASSERT_TRUE(sink_all(*r, {frames.begin() + 3, frames.end()}).ok());
  ASSERT_EQ(files_of(*r), std::vector{r->first_path});
  EXPECT_EQ(r->writer->samples().size(), 20u);
  EXPECT_TRUE(r->writer->samples().front().key);
  const auto path = r->first_path;
  recorder_close(std::move(r));
  auto probe = testing::ffprobe(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  EXPECT_EQ(probe.packets, 20u);
  EXPECT_TRUE(probe.keys.at(0));
}

TEST(Recorder, StoppedBeforeAnyPictureLeavesNoFile) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "none");
  auto state = r->state;
  auto frames = testing::h264_frames(320, 240, 5);
  for (const auto& f : frames) {
    if (f.keyframe) continue;
    ASSERT_TRUE(recorder_sink_frame(*r, f).ok());
  }
  recorder_close(std::move(r));
  EXPECT_TRUE(state->files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Recorder, SamplesLeaveOutParameterSetsAndDelimiters) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "nal");
  auto frames = testing::h264_frames(320, 240, 2);
  // The keyframe again with 3-byte start codes and an access unit delimiter in front.
  std::vector<uint8_t> data = {0, 0, 1, 0x09, 0xF0};
  uint64_t nal_bytes = 0, nals = 0;
  for (auto nal : annexb_split(frames[0].data)) {
    data.insert(data.end(), {0, 0, 1});
    data.insert(data.end(), nal.begin(), nal.end());
    if (nal_type(nal) != kNalSps && nal_type(nal) != kNalPps) {
      nal_bytes += nal.size();
      ++nals;
    }
  }
  EncodedFrame key = frames[0];
  key.data = data;
  ASSERT_TRUE(recorder_sink_frame(*r, key).ok());
  ASSERT_TRUE(r->writer);
  EXPECT_EQ(r->writer->samples().at(0).size, nal_bytes + 4 * nals);
  // The same SPS again continues the file.
  ASSERT_TRUE(recorder_sink_frame(*r, key).ok());
  EXPECT_EQ(r->writer->samples().size(), 2u);
  EXPECT_EQ(r->part, 1u);
}

TEST(Recorder, HevcIsSkippedOnceWarnedAndTheFileGoesOn) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "hevc");
  auto frames = testing::h264_frames(320, 240, 30);
  ASSERT_TRUE(sink_all(*r, {frames.begin(), frames.begin() + 10}).ok());
  for (size_t i = 10; i < 20; ++i) {
    EncodedFrame f = frames[i];
    f.hevc = true;
    ASSERT_TRUE(recorder_sink_frame(*r, f).ok());
  }
  ASSERT_TRUE(sink_all(*r, {frames.begin() + 20, frames.end()}).ok());
  EXPECT_TRUE(r->hevc_warned);
  EXPECT_TRUE(r->state->hevc_skipped);
  EXPECT_EQ(r->writer->samples().size(), 20u);
  EXPECT_EQ(files_of(*r).size(), 1u);
}

TEST(Recorder, ASizeChangeStartsAPartAndClashesMoveTheCounter) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "Front Desk");
  const std::string stem = r->stem;
  // Something else takes the first name after it was chosen, and part 2's name too.
  { std::ofstream(r->first_path) << "someone else's"; }
  { std::ofstream(dir / (stem + " part 2.mp4")) << "also not ours"; }
  auto small = testing::h264_frames(320, 240, 20);
  auto big = testing::h264_frames(480, 272, 20, {}, small.back().timestamp_us + 33'333);
  ASSERT_TRUE(sink_all(*r, small).ok());
  ASSERT_TRUE(sink_all(*r, big).ok());
  EXPECT_EQ(r->part, 2u);
  auto state = r->state;
  recorder_close(std::move(r));
  const std::vector<std::filesystem::path> expect = {dir / (stem + " (1).mp4"), dir / (stem + " part 2 (1).mp4")};
  ASSERT_EQ(state->files, expect);
  std::ifstream kept(dir / (stem + ".mp4"));
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "someone else's");
  const std::pair<uint64_t, uint64_t> sizes[] = {{320, 240}, {480, 272}};
  for (size_t i = 0; i < 2; ++i) {
    auto probe = testing::ffprobe(expect[i]);
    ASSERT_TRUE(probe.opened) << probe.error;
    EXPECT_EQ(probe.width, sizes[i].first);
    EXPECT_EQ(probe.height, sizes[i].second);
    EXPECT_EQ(probe.packets, 20u);
    EXPECT_EQ(testing::ffmpeg_decode_errors(expect[i]), "");
  }
}

TEST(Recorder, AfterLostFramesOnlyAKeyframeResumes) {
  TempDir dir;
  auto r = recorder_new(dir.path(), "lost");
  auto frames = testing::h264_frames(320, 240, 30, {20});
  ASSERT_TRUE(sink_all(*r, {frames.begin(), frames.begin() + 5}).ok());
  r->writer->waiting_for_keyframe = true;
  ASSERT_TRUE(sink_all(*r, {frames.begin() + 10, frames.end()}).ok());
  EXPECT_EQ(r->writer->samples().size(), 5u + 10u);
  EXPECT_FALSE(r->writer->waiting_for_keyframe);
  auto state = r->state;
  recorder_close(std::move(r));
  EXPECT_EQ(testing::ffmpeg_decode_errors(state->files.at(0)), "");
}

}  // namespace
}  // namespace quelt
