#include "recording/recording.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "recording/host_testing.h"
#include "recording/recording_host.h"
#include "recording/test_support.h"
#include "testing/temp_dir.h"
#include "testmode/pattern.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// The test displays, counting what a recording asks of them.
class WatchedDisplays : public TestDisplays {
 public:
  WatchedDisplays() : TestDisplays(TestSize{}, 30) {}
  void request_keyframe(std::optional<uint8_t> stream) override {
    if (stream == 0) ++keyframes;
  }
  void set_pointer_in_video(bool on) override { pointer = on; }
  std::atomic<int> keyframes{0};
  std::atomic<bool> pointer{false};
};

struct FakeHost {
  std::shared_ptr<WatchedDisplays> video = std::make_shared<WatchedDisplays>();
  FrameSender frames = FrameBroadcast::make(kFrameBroadcastCapacity);
  std::shared_ptr<std::atomic<int>> holds = std::make_shared<std::atomic<int>>(0);
  // Recordings that want the pointer in the video; above 0 it is drawn there.
  std::shared_ptr<std::atomic<int>> wanters = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const RecordingHost> record;

  FakeHost() {
    auto host = std::make_shared<RecordingHost>();
    host->video = video;
    host->frames = frames;
    host->hold_capture = counting_capture_hold(holds);
    host->pointer_wanters_change = [video = video, wanters = wanters](int delta) {
      video->pointer = (*wanters += delta) > 0;
    };
    record = host;
  }
};

template <class F>
bool wait_until(F&& f, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Sends each frame once the writer has taken the one before.
void send_in_step(FakeHost& host, const Recording& rec, const std::vector<EncodedFrame>& frames) {
  for (const auto& f : frames) {
    const uint64_t seen = rec.frames_seen();
    host.frames.send(std::make_shared<const EncodedFrame>(f));
    ASSERT_TRUE(wait_until([&] { return rec.frames_seen() > seen; }));
  }
}

TEST(Recording, NeedsTheHost) {
  TempDir dir;
  auto rec = recording_start_in(nullptr, dir.path(), "x");
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.message(), "the host isn't ready yet");
  EXPECT_EQ(record_failed_text(rec.error()), "Couldn't record: the host isn't ready yet");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Recording, FolderThatCannotBeCreated) {
  FakeHost host;
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  auto rec = recording_start_in(host.record, dir / "file" / "sub", "x");
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.message().rfind("create " + (dir / "file" / "sub").string() + ": ", 0), 0u) << rec.message();
  EXPECT_EQ(*host.holds, 0);
  EXPECT_EQ(*host.wanters, 0);
}

TEST(Recording, StartGoesToTheRecordingsFolder) {
  FakeHost host;
  TempDir dir;
  testing::ScopedEnv config("QUELT_CONFIG_DIR", (dir / "config").string());
  testing::ScopedEnv home("HOME", (dir / "home").string());
  testing::ScopedEnv profile("USERPROFILE", std::nullopt);
  auto started = recording_start(host.record, "Front Desk", {});
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ((*started)->path().parent_path(), dir / "home" / "Videos" / "Quelt");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "home" / "Videos" / "Quelt"));
  // Made here, the folder is the user's alone.
  EXPECT_EQ(std::filesystem::status(dir / "home" / "Videos" / "Quelt").permissions(),
            std::filesystem::perms::owner_all);
  auto result = recording_finish(std::move(*started));
  EXPECT_TRUE(result.files.empty()) << "no picture came";
  EXPECT_FALSE(result.error);

  // One that was there keeps its mode.
  std::filesystem::create_directories(dir / "shared");
  std::filesystem::permissions(dir / "shared", std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
  auto again = recording_launch(host.record, dir / "shared", "again", [](messages::ServerMsg) { return true; });
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(std::filesystem::status(dir / "shared").permissions(),
            std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
  (void)recording_finish(std::move(*again));
}

// The test display recorded across a size change: two parts, each a valid file.
TEST(Recording, TestDisplayAcrossASizeChange) {
  FakeHost host;
  TempDir dir;
  auto started = recording_start_in(host.record, dir / "made" / "here", "Front Desk");
  ASSERT_TRUE(started.ok()) << started.message();
  std::unique_ptr<Recording> rec = std::move(*started);
  EXPECT_TRUE(recording_is_active(*rec));
  EXPECT_EQ(*host.holds, 1);
  EXPECT_EQ(host.video->keyframes, 1);
  EXPECT_TRUE(host.video->pointer);
  EXPECT_EQ(*host.wanters, 1);

  auto first = testing::h264_frames(640, 360, 60, {30});
  auto second = testing::h264_frames(800, 450, 45, {}, first.back().timestamp_us + 33'333, 100);
  // Frames of stream 1 in between are not recorded.
  auto other = testing::h264_frames(320, 240, 3);
  for (auto& f : other) f.stream = 1;
  send_in_step(host, *rec, first);
  send_in_step(host, *rec, other);
  send_in_step(host, *rec, second);

  const auto first_path = rec->path();
  RecordingResult result = recording_finish(std::move(rec));
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.hevc_skipped);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.files[0], first_path);
  EXPECT_EQ(result.files[1].filename().string(), first_path.stem().string() + " part 2.mp4");
  EXPECT_EQ(*host.holds, 0);
  EXPECT_FALSE(host.video->pointer);
  EXPECT_EQ(*host.wanters, 0);

  const std::vector<EncodedFrame>* parts[] = {&first, &second};
  const std::pair<uint64_t, uint64_t> sizes[] = {{640, 360}, {800, 450}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(result.files[i].string());
    auto probe = testing::ffprobe(result.files[i]);
    ASSERT_TRUE(probe.opened) << probe.error;
    EXPECT_EQ(probe.width, sizes[i].first);
    EXPECT_EQ(probe.height, sizes[i].second);
    ASSERT_EQ(probe.packets, parts[i]->size());
    EXPECT_NEAR(probe.duration, static_cast<double>(parts[i]->size()) / 30.0, 0.05);
    for (size_t k = 0; k < probe.packets; ++k) EXPECT_EQ(probe.keys[k], (*parts[i])[k].keyframe) << k;
    uint64_t decoded = 0;
    EXPECT_EQ(testing::ffmpeg_decode_errors(result.files[i], &decoded), "");
    EXPECT_EQ(decoded, parts[i]->size());
  }
}

// The test-mode pattern threads as the source: the recording's keyframe
// request opens the file, and a narrower encoding width starts part 2.
TEST(Recording, TestPatternThreadsEndToEnd) {
  testing::ScopedEnv size("QUELT_TEST_SIZE", std::nullopt);
  FrameSender frames = FrameBroadcast::make(kFrameBroadcastCapacity);
  auto displays = testmode_start_pattern(frames, 30, 2'000'000);
  ASSERT_TRUE(displays->open_capture(CaptureTarget::single(0)).ok());
  auto host = std::make_shared<RecordingHost>();
  host->video = displays;
  host->frames = frames;
  TempDir dir;
  auto started = recording_start_in(host, dir.path(), "pattern");
  ASSERT_TRUE(started.ok()) << started.message();
  std::unique_ptr<Recording> rec = std::move(*started);
  ASSERT_TRUE(wait_until([&] { return rec->frames_seen() >= 30; }, 60s));
  displays->set_encode_widths({320});
  const uint64_t at_change = rec->frames_seen();
  ASSERT_TRUE(wait_until([&] { return rec->frames_seen() >= at_change + 30; }, 60s));
  RecordingResult result = recording_finish(std::move(rec));
  ASSERT_EQ(result.files.size(), 2u);
  const std::pair<uint64_t, uint64_t> sizes[] = {{640, 360}, {320, 180}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(result.files[i].string());
    auto probe = testing::ffprobe(result.files[i]);
    ASSERT_TRUE(probe.opened) << probe.error;
    EXPECT_EQ(probe.width, sizes[i].first);
    EXPECT_EQ(probe.height, sizes[i].second);
    EXPECT_GT(probe.packets, 5u);
    EXPECT_TRUE(probe.keys.at(0));
    uint64_t decoded = 0;
    EXPECT_EQ(testing::ffmpeg_decode_errors(result.files[i], &decoded), "");
    EXPECT_EQ(decoded, probe.packets);
  }
}

// A writer that falls more than the channel's capacity behind waits for a
// keyframe, asks for one, and the file still decodes.
TEST(Recording, LaggingWriterResumesAtAKeyframe) {
  FakeHost host;
  TempDir dir;
  auto slot = std::make_shared<RecorderSlot>();
  slot->recorder = recorder_new(dir.path(), "lag");
  slot->recorder->host = host.record;
  auto state = slot->recorder->state;
  const auto path = slot->recorder->first_path;
  std::thread writer(recording_writer_thread, host.frames.subscribe(), slot, state, path, ViewerQueue{});
  struct Joiner {
    std::thread& t;
    std::shared_ptr<RecorderSlot> slot;
    ~Joiner() {
      if (!t.joinable()) return;
      {
        std::lock_guard lock(slot->mu);
        slot->recorder.reset();
      }
      t.join();
    }
  } joiner{writer, slot};

  auto frames = testing::h264_frames(640, 360, 51, {31});
  auto send = [&](size_t i) { host.frames.send(std::make_shared<const EncodedFrame>(frames[i])); };
  for (size_t i = 0; i < 10; ++i) {
    send(i);
    ASSERT_TRUE(wait_until([&] { return slot->frames_seen == i + 1; }));
  }
  {
    std::unique_lock hold(slot->mu);  // the writer stalls on frame 10
    send(10);
    ASSERT_TRUE(wait_until([&] { return slot->frames_seen == 11; }));
    for (size_t i = 11; i <= 30; ++i) send(i);
  }
  // Frame 10, then the lag notice, then the 8 frames the channel kept.
  ASSERT_TRUE(wait_until([&] { return slot->frames_seen == 19; }));
  EXPECT_EQ(host.video->keyframes, 1);
  for (size_t i = 31; i < frames.size(); ++i) {
    send(i);
    ASSERT_TRUE(wait_until([&] { return slot->frames_seen == 19 + (i - 30); }));
  }
  std::unique_ptr<Recorder> taken;
  {
    std::lock_guard lock(slot->mu);
    taken = std::move(slot->recorder);
  }
  recorder_close(std::move(taken));
  writer.join();

  auto probe = testing::ffprobe(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  ASSERT_EQ(probe.packets, 11u + 20u);
  EXPECT_TRUE(probe.keys[0]);
  EXPECT_TRUE(probe.keys[11]) << "the first sample after the gap is the keyframe";
  EXPECT_EQ(testing::ffmpeg_decode_errors(path), "");
}

// A failure of the writer stops the recording and tells the viewer.
TEST(Recording, WriterFailureIsToldToTheViewer) {
  FakeHost host;
  TempDir dir;
  std::mutex mu;
  std::vector<messages::ServerMsg> told;
  auto started = recording_launch(host.record, dir / "rec", "fails", [&](messages::ServerMsg m) {
    std::lock_guard lock(mu);
    told.push_back(std::move(m));
    return true;
  });
  ASSERT_TRUE(started.ok()) << started.message();
  std::unique_ptr<Recording> rec = std::move(*started);
  // The folder disappears before the first picture: the file can't be created.
  std::filesystem::remove_all(dir / "rec");
  auto frames = testing::h264_frames(320, 240, 2);
  host.frames.send(std::make_shared<const EncodedFrame>(frames[0]));
  ASSERT_TRUE(wait_until([&] { return !recording_is_active(*rec); }));
  const std::string text = "create " + rec->path().string() + ": No such file or directory";
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mu);
    return told.size() == 2;
  }));
  EXPECT_EQ(told[0], messages::ServerMsg(messages::server::Error{"Recording stopped: " + text}));
  EXPECT_EQ(told[1], messages::ServerMsg(messages::server::Recording{false, rec->path().string()}));
  EXPECT_EQ(*host.wanters, 0);
  EXPECT_EQ(*host.holds, 1) << "the handle keeps capture until it is dropped";
  RecordingResult result = recording_finish(std::move(rec));
  EXPECT_EQ(result.error, text);
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(*host.holds, 0);
}

// A full disk while recording: the recording stops with the error, and the
// file left behind either is whole or says it is unfinished.
TEST(Recording, DiskFullStopsTheRecording) {
  TempDir dir;
  auto frames = testing::h264_frames(640, 360, 90, {30, 60});
  uint64_t total = 0;
  for (const auto& f : frames) total += f.data.size();
  pid_t child = testing::run_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{total / 2, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    FakeHost host;
    std::atomic<int> told_count{0};
    auto started =
        recording_launch(host.record, dir.path(), "full", [&](messages::ServerMsg) { return ++told_count, true; });
    if (!started.ok()) return 11;
    auto& rec = **started;
    for (const auto& f : frames) {
      if (!recording_is_active(rec)) break;
      const uint64_t seen = rec.frames_seen();
      host.frames.send(std::make_shared<const EncodedFrame>(f));
      if (!wait_until([&] { return rec.frames_seen() > seen; })) return 12;
    }
    if (recording_is_active(rec)) return 13;
    if (!wait_until([&] { return told_count == 2; })) return 14;
    auto result = recording_finish(std::move(*started));
    if (!result.error || result.error->find("File too large") == std::string::npos) return 15;
    return result.files.size() == 1 ? 0 : 16;
  });
  ASSERT_EQ(testing::wait_child(child), 0);
  std::vector<std::filesystem::path> left(std::filesystem::directory_iterator(dir.path()), {});
  ASSERT_EQ(left.size(), 1u);
  auto probe = testing::ffprobe(left[0]);
  if (probe.opened) {
    EXPECT_EQ(testing::ffmpeg_decode_errors(left[0]), "");
  } else {
    EXPECT_NE(probe.error.find("moov atom not found"), std::string::npos) << probe.error;
  }
}

}  // namespace
}  // namespace quelt
