// A real player (mpv with its MPRIS plugin, null audio) on a private session
// bus: the watcher's records as it plays, pauses, seeks and skips, and the
// media commands that do it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "media/now_playing.h"
#include "platform/dbus_testing.h"
#include "platform/mpris.h"
#include "platform/process.h"

namespace quelt::media {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

bool make_tone(const fs::path& file, const std::string& title, int hz) {
  ProcessCommand c;
  c.program = "ffmpeg";
  c.args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":duration=60",
            "-metadata", "title=" + title, "-metadata", "artist=Test Band", "-metadata", "album=Tones",
            "-c:a", "libvorbis", "-y", file.string()};
  c.timeout = 60s;
  auto done = process_run(c);
  return done && done->success();
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    dir_ = fs::temp_directory_path() / ("player-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(make_tone(dir_ / "one.ogg", "First Tone", 440));
    ASSERT_TRUE(make_tone(dir_ / "two.ogg", "Second Tone", 660));
    ProcessCommand c;
    c.program = "mpv";
    c.args = {"--no-config", "--script=/usr/lib/mpv-mpris/mpris.so", "--ao=null", "--vo=null", "--no-video",
              "--idle=no", "--really-quiet", (dir_ / "one.ogg").string(), (dir_ / "two.ogg").string()};
    auto started = process_start(c, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kInherit});
    ASSERT_TRUE(started) << started.message();
    player_ = std::move(*started);
    auto mpris = Mpris::connect();
    ASSERT_TRUE(mpris) << mpris.message();
    mpris_ = std::move(*mpris);
    ASSERT_TRUE(until([&] {
      auto cur = mpris_->current();
      return cur && cur->title == "First Tone" && cur->playing();
    })) << "the player never showed up on the bus";
  }
  void TearDown() override {
    now_playing_stop();
    player_.kill_and_wait();
    fs::remove_all(dir_);
  }

  bool until(const std::function<bool()>& ok, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (ok()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The next published record that satisfies `ok`.
  std::optional<Json> record_where(Broadcast<messages::ServerMsg>::Receiver& rx, const std::function<bool(const Json&)>& ok,
                                   std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto got = rx.recv_for(200ms);
      if (!got.value) continue;
      auto* np = std::get_if<messages::server::NowPlaying>(&*got.value);
      if (np == nullptr) continue;
      auto r = Json::parse(np->info.text());
      if (ok(r)) return r;
    }
    return std::nullopt;
  }

  testing::PrivateBus bus_;
  fs::path dir_;
  ChildProcess player_;
  std::unique_ptr<Mpris> mpris_;
};

TEST_F(PlayerTest, RecordsFollowThePlayerAndItsCommands) {
  auto sender = Broadcast<messages::ServerMsg>::make(64);
  auto rx = sender.subscribe();
  now_playing_start(sender);

  auto playing = record_where(rx, [](const Json& r) { return r.value("title", "") == "First Tone"; });
  ASSERT_TRUE(playing);
  EXPECT_EQ((*playing)["playing"], true);
  EXPECT_EQ((*playing)["artist"], "Test Band");
  EXPECT_EQ((*playing)["album"], "Tones");
  EXPECT_EQ((*playing)["rate"], 1.0);
  EXPECT_NEAR((*playing)["duration"].get<double>(), 60.0, 0.5);
  EXPECT_TRUE(playing->contains("at"));
  EXPECT_EQ((*playing)["artworkId"].get<std::string>().size(), 16u);
  EXPECT_EQ(Json::parse(now_playing_snapshot_json()->text())["title"], "First Tone");

  ASSERT_TRUE(media_command_run("pause"));
  auto paused = record_where(rx, [](const Json& r) { return r.value("playing", true) == false; });
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["rate"].dump(), "0.0");
  EXPECT_EQ((*paused)["artworkId"], (*playing)["artworkId"]);

  ASSERT_TRUE(media_command_run("seek 30"));
  auto sought = record_where(rx, [](const Json& r) { return r.value("elapsed", 0.0) > 29.0; });
  ASSERT_TRUE(sought);
  EXPECT_NEAR((*sought)["elapsed"].get<double>(), 30.0, 0.5);

  // Someone at the computer seeks with the player's own controls.
  ProcessCommand ctl;
  ctl.program = "playerctl";
  ctl.args = {"--player=mpv", "position", "5"};
  ctl.timeout = 10s;
  auto moved = process_run(ctl);
  ASSERT_TRUE(moved && moved->success()) << (moved ? moved->err : moved.message());
  auto back = record_where(rx, [](const Json& r) { return r.value("elapsed", 99.0) < 6.0; });
  ASSERT_TRUE(back);

  ASSERT_TRUE(media_command_run("next"));
  auto second = record_where(rx, [](const Json& r) { return r.value("title", "") == "Second Tone"; });
  ASSERT_TRUE(second);
  EXPECT_NE((*second)["artworkId"], (*playing)["artworkId"]);

  // Posted through the worker like a viewer's request.
  media_command_post("toggle");
  ASSERT_TRUE(record_where(rx, [](const Json& r) { return r.value("title", "") == "Second Tone" && r.value("playing", false); }));

  // The player goes away: nothing plays any more.
  player_.kill_and_wait();
  ASSERT_TRUE(record_where(rx, [](const Json& r) { return r.dump() == R"({"artworkId":""})"; }));

  // After the stop nothing more is published or kept.
  now_playing_stop();
  EXPECT_FALSE(now_playing_snapshot_json());
}

TEST_F(PlayerTest, CommandsWithoutAnyMeaningDoNothing) {
  const auto before = mpris_->current();
  ASSERT_TRUE(before);
  EXPECT_TRUE(media_command_run("pause "));  // a trailing space: not a command
  EXPECT_TRUE(media_command_run("seekx 10"));
  EXPECT_TRUE(media_command_run("rewind"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(mpris_->current()->playing());
}

}  // namespace
}  // namespace quelt::media
