#include "startup/helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(Downloads, DefaultFollowsTheHomeFolder) {
  {
    ScopedEnv profile("USERPROFILE", "/home/ann");
    EXPECT_EQ(default_downloads_dir(), fs::path("/home/ann/Downloads"));
  }
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(default_downloads_dir(), fs::path("Downloads"));
}

TEST(Downloads, TheAskedFolderIsCreatedAndNoneIsTheDefault) {
  TempDir dir;
  EXPECT_EQ(downloads_dir_pick(dir / "a/b"), dir / "a/b");
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(downloads_dir_pick(std::nullopt), dir / "home/Downloads");
  EXPECT_FALSE(fs::exists(dir / "home"));
}

TEST(Downloads, UncreatableFolderIsStillTheOneAskedFor) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(downloads_dir_pick(dir / "file/down"), dir / "file/down");
  EXPECT_FALSE(fs::exists(dir / "file/down"));
}

TEST(InputEventText, NamesTheVariantAndItsFields) {
  Text text;
  text.len = 2;
  text.last = true;
  text.bytes[0] = 'h';
  text.bytes[1] = 'i';
  const std::pair<InputEvent, const char*> cases[] = {
      {MouseMove{0.5f, 1.0f, 2}, "MouseMove { x: 0.5, y: 1.0, stream: 2 }"},
      {MouseDown{1}, "MouseDown { button: 1 }"},
      {MouseUp{3}, "MouseUp { button: 3 }"},
      {Scroll{-2.0f, 0.25f}, "Scroll { dx: -2.0, dy: 0.25 }"},
      {MouseMoveBy{3.0f, -1.5f}, "MouseMoveBy { dx: 3.0, dy: -1.5 }"},
      {KeyDown{65}, "KeyDown { keycode: 65 }"},
      {KeyUp{65}, "KeyUp { keycode: 65 }"},
      {Gamepad{1, 1, 4, -0.5f}, "Gamepad { pad: 1, kind: 1, index: 4, value: -0.5 }"},
      {Pen{true, 0.75f, -10, 20, 90.0f}, "Pen { near: true, pressure: 0.75, tilt_x: -10, tilt_y: 20, twist: 90.0 }"},
      {text, "Text { len: 2, last: true, bytes: [104, 105, 0, 0, 0, 0, 0, 0, 0, 0] }"},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(input_event_debug_text(event), expected);
}

TEST(GamepadRecorder, CountsPrintsAndKeeps) {
  auto record = std::make_shared<GamepadRecord>();
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto recorder = gamepad_event_recorder(record, out);
  recorder(Gamepad{0, 0, 3, 1.0f});
  recorder(Gamepad{0, 2, 0, 0.0f});
  EXPECT_EQ(record->count.load(), 2u);
  ASSERT_EQ(record->lines.size(), 2u);
  EXPECT_EQ(record->lines[0], "Gamepad { pad: 0, kind: 0, index: 3, value: 1.0 }");
  std::rewind(out);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n), record->lines[0] + "\n" + record->lines[1] + "\n");
}

TEST(TestSound, A440HzToneAtMinus20DbfsIn5MsPackets) {
  int packets = 0;
  std::vector<int16_t> left;
  int16_t peak = 0;
  uint32_t expected_seq = 0;
  auto began = std::chrono::steady_clock::now();
  testmode_audio_loop([&](RawSoundPacket p) {
    auto v = p.view();
    auto h = proto_packet_header_read(v);
    EXPECT_TRUE(h);
    EXPECT_EQ(v.size(), 16u + 240 * 2 * 2);
    EXPECT_EQ(h->type, 5);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->sequence, expected_seq++);
    for (size_t i = 16; i + 3 < v.size(); i += 4) {
      auto l = static_cast<int16_t>(v[i] | v[i + 1] << 8);
      auto r = static_cast<int16_t>(v[i + 2] | v[i + 3] << 8);
      EXPECT_EQ(l, r);
      left.push_back(l);
      peak = std::max<int16_t>(peak, l);
    }
    return ++packets < 40;
  });
  auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(packets, 40);
  EXPECT_GE(took, std::chrono::milliseconds(39 * 5));
  // 200 ms of a 440 Hz tone: 88 rising zero crossings, give or take one.
  int crossings = 0;
  for (size_t i = 1; i < left.size(); ++i) crossings += left[i - 1] < 0 && left[i] >= 0;
  EXPECT_NEAR(crossings, 88, 1);
  EXPECT_NEAR(peak, 3276, 2);  // 0.1 of full scale
}

// Nobody listening: no tone is made; a listener brings it back.
TEST(TestSound, NoToneWhileNobodyListens) {
  std::atomic<bool> listening{false};
  std::atomic<int> asked{0};
  std::atomic<int> packets{0};
  std::thread loop([&] {
    testmode_audio_loop([&](RawSoundPacket) { return ++packets < 20; },
                        [&] {
                          ++asked;
                          return listening.load();
                        });
  });
  for (int i = 0; i < 600 && asked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(asked.load(), 3);
  EXPECT_EQ(packets.load(), 0);
  listening = true;
  loop.join();
  EXPECT_EQ(packets.load(), 20);
}

TEST(TestSound, SpawnedThreadFeedsTheSenderUntilItCloses) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    int packets = 0;
    bool closed = false;
    bool ended = false;
  };
  auto shared = std::make_shared<Shared>();
  testmode_audio_spawn([shared](RawSoundPacket) {
    std::lock_guard lock(shared->m);
    ++shared->packets;
    shared->ended = shared->closed;
    shared->cv.notify_all();
    return !shared->closed;
  });
  std::unique_lock lock(shared->m);
  ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->packets >= 5; }));
  shared->closed = true;
  ASSERT_TRUE(shared->cv.wait_for(lock, std::chrono::seconds(5), [&] { return shared->ended; }));
}

}  // namespace
}  // namespace quelt
