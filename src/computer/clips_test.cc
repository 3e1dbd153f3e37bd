// Recordings of agents over the host's MP4 recording, fed real H.264 frames:
// the video comes back whole and ffprobe reads it; the limits, the watch
// that deletes or ends a recording, the reply's files and the pruning.
#include "computer/clips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "agents/status.h"
#include "base/atomic_file.h"
#include "base/base64.h"
#include "computer/questions.h"
#include "computer/test_fakes.h"
#include "recording/recording_host.h"
#include "recording/test_support.h"
#include "testing/temp_dir.h"

namespace quelt::computer {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class Clips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (services_) return;
    static auto displays = std::make_shared<FakeDisplays>();
    displays->list = {display(1, 1920, 1080, 0, false), display(2, 2560, 1600, 1920, true)};
    services_ = std::make_shared<AgentServices>();
    services_->context.displays = displays;
  }
  void SetUp() override {
    services_->questions = std::make_shared<QuestionBoard>(dir_.path() / "agent-status.json");
    write_grants(agents_, {"g1", "g2", "g3"});
    auto host = std::make_shared<RecordingHost>();
    host->frames = frames_;
    services_->context.recording = host;
    services_->clip_times = ClipTimes{milliseconds(100), std::chrono::seconds(600), std::chrono::seconds(3600)};
  }
  void TearDown() override {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    services_->context.recording = nullptr;
    services_->clip_times = ClipTimes{};
  }

  // Frames at 30 a second with the time they are sent; a keyframe every half second.
  void feed() {
    static const std::vector<EncodedFrame> pattern = testing::h264_frames(320, 180, 30, {15});
    ASSERT_EQ(pattern.size(), 30u);
    feeding_ = true;
    feeder_ = std::thread([this] {
      const auto t0 = Clock::now();
      for (size_t i = 0; feeding_; ++i) {
        auto f = std::make_shared<EncodedFrame>(pattern[i % pattern.size()]);
        f->timestamp_us = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
        frames_.send(std::move(f));
        std::this_thread::sleep_until(t0 + (i + 1) * std::chrono::microseconds(33'333));
      }
    });
  }

  static Outcome record(const std::string& members, const AgentCall& call = AgentCall{}) {
    auto action = messages::action_from_text(R"({"action":"record")" + members + "}");
    if (!action) return make_error("decode: " + action.error().message);
    return agent_act(*services_, call, *action);
  }
  static uint64_t started(const std::string& members = "", const AgentCall& call = AgentCall{}) {
    auto out = record(R"(,"start":true)" + members, call);
    EXPECT_TRUE(out) << out.error().message;
    return out ? (*out)["id"].get<uint64_t>() : 0;
  }
  static Outcome stop(uint64_t id, const AgentCall& call = AgentCall{}) {
    return record(R"(,"stop":)" + std::to_string(id), call);
  }
  std::vector<std::filesystem::path> mp4s() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(agent_recordings_dir(), ec)) out.push_back(e.path());
    return out;
  }

  testing::AgentsEnv agents_;
  testing::TempDir dir_;
  static AgentStatusStore& store() { return services_->questions->status; }
  FrameSender frames_ = FrameBroadcast::make(kFrameBroadcastCapacity);
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
  static inline std::shared_ptr<AgentServices> services_;
};

TEST_F(Clips, SecondsFormGivesTheVideoOfAboutThatLength) {
  feed();
  const auto start = Clock::now();
  auto out = record(R"(,"seconds":1.5)");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_GE(Clock::now() - start, milliseconds(1500));
  std::vector<std::string> keys;
  for (const auto& [k, v] : out->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "display", "duration_ms", "path", "parts", "bytes", "mime", "mp4"}));
  EXPECT_EQ((*out)["display"], 1);
  EXPECT_EQ((*out)["mime"], "video/mp4");
  EXPECT_GE((*out)["duration_ms"].get<uint64_t>(), 1500u);
  EXPECT_LT((*out)["duration_ms"].get<uint64_t>(), 2200u);
  const std::filesystem::path path = (*out)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), agent_recordings_dir());
  EXPECT_EQ((*out)["parts"], Json::array({path.string()}));
  auto file = read_file(path);
  ASSERT_TRUE(file.bytes);
  EXPECT_EQ((*out)["bytes"], file.bytes->size());
  EXPECT_EQ(base64::decode_canonical((*out)["mp4"].get<std::string>()), *file.bytes);
  const auto probe = testing::ffprobe(path);
  ASSERT_TRUE(probe.opened) << probe.error;
  EXPECT_EQ(probe.width, 320u);
  // The writer starts at a keyframe, at most half a second in.
  EXPECT_GT(probe.duration, 0.9);
  EXPECT_LT(probe.duration, 1.8);
}

TEST_F(Clips, StartThenStopAndOnlyTheOwnerStops) {
  feed();
  auto out = record(R"(,"start":true,"seconds":30)");
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->dump().substr(0, 6), R"({"id":)");
  EXPECT_EQ((*out)["recording"], true);
  EXPECT_EQ((*out)["max_seconds"], 600);
  const uint64_t id = (*out)["id"];
  EXPECT_GE(id, 1u);
  EXPECT_LT(id, uint64_t(1) << 52);
  std::this_thread::sleep_for(milliseconds(800));

  const std::string not_yours = "No recording " + std::to_string(id) + " of yours is running; start one with record.";
  auto other = stop(id, remote_call("g1"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, not_yours);

  // With `start` as well, `stop` wins.
  auto stopped = record(R"(,"start":true,"stop":)" + std::to_string(id));
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ((*stopped)["id"], id);
  EXPECT_TRUE(stopped->contains("mp4"));
  EXPECT_TRUE(testing::ffprobe((*stopped)["path"].get<std::string>()).opened);
  auto again = stop(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, not_yours);
}

TEST_F(Clips, TwoPerOwnerAndFourInAll) {
  feed();
  const uint64_t a = started(), b = started();
  auto third = record(R"(,"start":true)");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message, "2 of your recordings are running; stop one first.");
  const uint64_t c = started("", remote_call("g1")), d = started("", remote_call("g2"));
  auto fifth = record(R"(,"start":true)", remote_call("g3"));
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().message, "Too many recordings are running; try again in a while.");
  // A stop frees a place whatever came of the recording.
  (void)stop(a);
  const uint64_t e = started();
  std::this_thread::sleep_for(milliseconds(700));
  for (auto [id, call] :
       {std::pair{b, AgentCall{}}, {c, remote_call("g1")}, {d, remote_call("g2")}, {e, AgentCall{}}}) {
    auto out = stop(id, call);
    EXPECT_TRUE(out) << id << ": " << out.error().message;
  }
}

// Two hosts in one process: one host's running recordings take no place of
// the other's, and the other can't stop them.
TEST_F(Clips, TwoHostsKeepTheirOwnRecordings) {
  feed();
  const uint64_t a = started(), b = started();
  AgentServices other;
  other.context = services_->context;
  other.questions = std::make_shared<QuestionBoard>(dir_.path() / "other-status.json");
  auto on_other = [&](const std::string& members) {
    auto action = messages::action_from_text(R"({"action":"record")" + members + "}");
    return action ? agent_act(other, AgentCall{}, *action) : Outcome(make_error(action.error().message));
  };
  auto there = on_other(R"(,"stop":)" + std::to_string(a));
  ASSERT_FALSE(there);
  EXPECT_EQ(there.error().message,
            "No recording " + std::to_string(a) + " of yours is running; start one with record.");
  auto own = on_other(R"(,"start":true)");  // this host's owner already runs two here
  ASSERT_TRUE(own) << own.error().message;
  std::this_thread::sleep_for(milliseconds(700));
  auto own_stop = on_other(R"(,"stop":)" + std::to_string((*own)["id"].get<uint64_t>()));
  EXPECT_TRUE(own_stop) << own_stop.error().message;
  for (uint64_t id : {a, b}) {
    auto out = stop(id);
    EXPECT_TRUE(out) << id << ": " << out.error().message;
  }
}

TEST_F(Clips, PausingDeletesTheRecordingAndTheStopSaysWhy) {
  feed();
  const uint64_t id = started();
  std::thread pause([&] {
    std::this_thread::sleep_for(milliseconds(1000));
    store().set("pause");
  });
  // The seconds form too notices and gives the reason.
  auto waiting = record(R"(,"seconds":10)");
  pause.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message, "The user paused agents, so the recording was deleted.");
  auto out = stop(id);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "The user paused agents, so the recording was deleted.");
  EXPECT_TRUE(mp4s().empty());
  store().set("resume");
}

TEST_F(Clips, RevokedAccessDeletesTheRecording) {
  feed();
  const uint64_t id = started("", remote_call("g1"));
  std::this_thread::sleep_for(milliseconds(700));
  write_grants(agents_, {"g2", "g3"});
  std::this_thread::sleep_for(milliseconds(400));
  auto out = stop(id, remote_call("g1"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "This agent's access was revoked. The recording was deleted.");
  EXPECT_TRUE(mp4s().empty());
}

TEST_F(Clips, EndsByItselfAndWaitsToBeFetched) {
  services_->clip_times = ClipTimes{milliseconds(50), std::chrono::seconds(1), std::chrono::seconds(1)};
  feed();
  const uint64_t kept = started();
  std::this_thread::sleep_for(milliseconds(1500));
  auto out = stop(kept);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_GE((*out)["duration_ms"].get<uint64_t>(), 1000u);
  EXPECT_LT((*out)["duration_ms"].get<uint64_t>(), 1600u);
  EXPECT_TRUE(testing::ffprobe((*out)["path"].get<std::string>()).opened);

  const uint64_t gone = started();
  std::this_thread::sleep_for(milliseconds(2600));
  auto late = stop(gone);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message,
            "No recording " + std::to_string(gone) + " of yours is running; start one with record.");
}

TEST_F(Clips, ClientNameStaysInsideTheFolder) {
  feed();
  AgentCall call = remote_call("g1");
  call.client_name = "../../x/../../evil";
  const uint64_t id = started("", call);
  std::this_thread::sleep_for(milliseconds(700));
  auto out = stop(id, call);
  ASSERT_TRUE(out) << out.error().message;
  const std::filesystem::path path = (*out)["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), agent_recordings_dir());
  EXPECT_NE(path.filename().string().find("agent x evil"), std::string::npos) << path;
}

TEST_F(Clips, NothingRecordedAndBadSeconds) {
  auto none = record(R"(,"seconds":0.3)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Nothing was recorded: no picture came in time. Try a longer recording.");
  for (double s : {0.0, -1.0, std::nan("")}) {
    auto out = agent_record(*services_, AgentCall{}, messages::action::Record{s, false, std::nullopt});
    ASSERT_FALSE(out) << s;
    EXPECT_EQ(out.error().message, "seconds must be more than 0") << s;
  }
}

TEST(ClipsFinish, FilesAndTheInlineLimit) {
  testing::TempDir dir;
  auto file = [&](const std::string& name, uint64_t size) {
    const auto p = dir.path() / name;
    { std::ofstream(p) << ""; }
    std::filesystem::resize_file(p, size);
    return p;
  };
  const auto at_limit = file("a.mp4", 20'971'520), over = file("b.mp4", 20'971'521), small = file("c.mp4", 10);
  struct Case {
    std::vector<std::filesystem::path> files;
    uint64_t bytes;
    bool inline_video;
  } cases[] = {{{at_limit}, 20'971'520, true}, {{over}, 20'971'521, false}, {{small, small}, 20, false}};
  for (const auto& c : cases) {
    auto out = clips_finish(7, std::nullopt, milliseconds(1234), RecordingResult{c.files, std::nullopt, false});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ((*out)["bytes"], c.bytes);
    EXPECT_EQ(out->contains("mp4"), c.inline_video) << c.bytes;
    EXPECT_EQ((*out)["parts"].size(), c.files.size());
    EXPECT_TRUE((*out)["display"].is_null());
    EXPECT_EQ((*out)["duration_ms"], 1234);
  }
  auto warned = clips_finish(7, 1, milliseconds(1), RecordingResult{{small}, "disk full", false});
  ASSERT_TRUE(warned);
  EXPECT_EQ((*warned)["warning"], "The recording stopped early: disk full");
  EXPECT_EQ((*warned)["mp4"], base64::encode(std::string(10, '\0')));
  auto hevc = clips_finish(7, 1, milliseconds(1), RecordingResult{{}, std::nullopt, true});
  ASSERT_FALSE(hevc);
  EXPECT_EQ(hevc.error().message,
            "Nothing was recorded: the screen is being sent in HEVC, which recordings don't keep. Try again when no "
            "viewer is using HEVC.");
}

TEST(ClipsPrune, OnlyOldMp4Files) {
  testing::TempDir dir;
  const auto now = std::filesystem::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::hours age;
    bool stays;
  } cases[] = {{"old.mp4", std::chrono::hours(25), false},
               {"old.MP4", std::chrono::hours(25), true},
               {"old.txt", std::chrono::hours(25), true},
               {".mp4", std::chrono::hours(25), true},
               {"new.mp4", std::chrono::hours(1), true}};
  for (const auto& c : cases) {
    { std::ofstream(dir.path() / c.name) << "x"; }
    std::filesystem::last_write_time(dir.path() / c.name, now - c.age);
  }
  clips_prune(dir.path(), std::chrono::seconds(86'400));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), c.stays) << c.name;
  clips_prune(dir.path() / "missing", std::chrono::seconds(0));  // skipped quietly
}

}  // namespace
}  // namespace quelt::computer
