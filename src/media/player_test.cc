// A real player (mpv with its MPRIS plugin, null audio) on a private session
// bus: the watcher's records as it plays, pauses, seeks and skips, and the
// media commands that do it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include <fstream>
#include "base/base64.h"
#include "media/now_playing.h"
#include "platform/mpris.h"
#include "platform/process.h"
#include "testing/build_program.h"
#include "testing/desktop_bus.h"

namespace quelt::media {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

bool make_tone(const fs::path& file, const std::string& title, int hz) {
  ProcessCommand c;
  c.program = "ffmpeg";
  c.args = {"-nostdin",
            "-loglevel",
            "error",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=" + std::to_string(hz) + ":duration=60",
            "-metadata",
            "title=" + title,
            "-metadata",
            "artist=Test Band",
            "-metadata",
            "album=Tones",
            "-c:a",
            "libvorbis",
            "-y",
            file.string()};
  c.timeout = 60s;
  auto done = process_run(c);
  return done && done->success();
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.running());
    dir_ = fs::temp_directory_path() / ("player-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(make_tone(dir_ / "one.ogg", "First Tone", 440));
    ASSERT_TRUE(make_tone(dir_ / "two.ogg", "Second Tone", 660));
    ProcessCommand c;
    c.program = "mpv";
    c.args = {"--no-config",
              "--script=/usr/lib/mpv-mpris/mpris.so",
              "--ao=null",
              "--vo=null",
              "--no-video",
              "--idle=no",
              "--really-quiet",
              (dir_ / "one.ogg").string(),
              (dir_ / "two.ogg").string()};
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
  std::optional<Json> record_where(Broadcast<messages::ServerMsg>::Receiver& rx,
                                   const std::function<bool(const Json&)>& ok, std::chrono::milliseconds limit = 10s) {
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

  testing::PrivateBus bus_{testing::PrivateBus::Stands::kSession};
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
  ASSERT_TRUE(record_where(
      rx, [](const Json& r) { return r.value("title", "") == "Second Tone" && r.value("playing", false); }));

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

// Scripted players: artwork read from a picture file (and refused from a
// text file), the last player to start playing is the current one, and a
// player that goes hands over to the one left.
TEST(ScriptedPlayers, ArtworkAndSwitches) {
  testing::PrivateBus bus(testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(bus.running());
  now_playing_stop();
  const fs::path dir = fs::temp_directory_path() / ("scripted-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "cover bytes";
  std::ofstream(dir / "cover.png", std::ios::binary) << png;
  std::ofstream(dir / "notes.txt") << "not a picture";

  auto start = [&](const std::string& name, const std::string& title, const fs::path& art, const char* status) {
    ProcessCommand c;
    c.program = "/usr/bin/python3";
    c.args = {quelt::testing::build_program("src/media/mpris_test_player.py").string(), name, title,
              "file://" + art.string(), status};
    auto p = process_start(c, {ChildStdio::kNull, ChildStdio::kPipe, ChildStdio::kNull});
    EXPECT_TRUE(p) << p.message();
    std::string out;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (p && out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd f{p->out().get(), POLLIN, 0};
      if (::poll(&f, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(p->out().get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(out.find("ready"), std::string::npos) << name;
    return p ? std::move(*p) : ChildProcess();
  };
  auto next_where = [](Broadcast<messages::ServerMsg>::Receiver& rx, const std::function<bool(const Json&)>& ok) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      auto got = rx.recv_for(200ms);
      if (!got.value) continue;
      if (auto* np = std::get_if<messages::server::NowPlaying>(&*got.value)) {
        auto r = Json::parse(np->info.text());
        if (ok(r)) return std::optional<Json>(r);
      }
    }
    return std::optional<Json>();
  };

  ChildProcess alpha = start("alpha", "Alpha Song", dir / "cover.png", "Playing");
  auto sender = Broadcast<messages::ServerMsg>::make(64);
  auto rx = sender.subscribe();
  now_playing_start(sender);
  auto a = next_where(rx, [](const Json& r) { return r.value("title", "") == "Alpha Song"; });
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["artist"], "Script, Band");
  EXPECT_EQ((*a)["artwork"], base64::encode(png));
  EXPECT_EQ((*a)["artworkType"], "image/png");

  // A second player that is paused doesn't take over.
  ChildProcess beta = start("beta", "Beta Song", dir / "notes.txt", "Paused");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Json::parse(now_playing_snapshot_json()->text())["title"], "Alpha Song");
  // It starts playing: now it is the current one; its text file is no artwork.
  auto mpris = Mpris::connect();
  ASSERT_TRUE(mpris);
  ASSERT_TRUE((*mpris)->control("org.mpris.MediaPlayer2.beta", "Play"));
  auto b = next_where(rx, [](const Json& r) { return r.value("title", "") == "Beta Song"; });
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->contains("artwork"));
  EXPECT_NE((*b)["artworkId"], (*a)["artworkId"]);
  // It goes away: the one left plays on.
  beta.kill_and_wait();
  ASSERT_TRUE(next_where(rx, [](const Json& r) { return r.value("title", "") == "Alpha Song"; }));
  now_playing_stop();
  alpha.kill_and_wait();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelt::media
