// What plays, as a viewer sees it: a real player (mpv with its MPRIS plugin)
// on a private session bus, the now-playing task following the viewer list,
// and a viewer over loopback that gets `nowPlaying` and pauses the player.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/mpris.h"
#include "platform/process.h"
#include "session/admission.h"
#include "session/loop_testing.h"
#include "session/now_playing_task.h"
#include "testing/desktop_bus.h"

namespace quelt::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The next `nowPlaying` whose record passes `ok`.
wt::Task<Result<Json>> now_playing_where(wt::BidiStream& c, std::function<bool(const Json&)> ok) {
  for (;;) {
    auto m = co_await testing::next_msg(c);
    if (!m) co_return m.error();
    if (auto* np = std::get_if<messages::server::NowPlaying>(&*m)) {
      auto r = Json::parse(np->info.text());
      if (ok(r)) co_return r;
    }
  }
}

TEST(NowPlayingSession, AViewerSeesWhatPlaysAndPausesIt) {
  quelt::testing::PrivateBus bus(quelt::testing::PrivateBus::Stands::kSession);
  ASSERT_TRUE(bus.running());
  const fs::path dir = fs::temp_directory_path() / ("np-session-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ProcessCommand tone;
  tone.program = "ffmpeg";
  tone.args = {"-nostdin",
               "-loglevel",
               "error",
               "-f",
               "lavfi",
               "-i",
               "sine=frequency=330:duration=60",
               "-metadata",
               "title=Evening Tone",
               "-metadata",
               "artist=Quelt Players",
               "-c:a",
               "libvorbis",
               "-y",
               (dir / "tone.ogg").string()};
  tone.timeout = 60s;
  auto made = process_run(tone);
  ASSERT_TRUE(made && made->success());
  ProcessCommand mpv;
  mpv.program = "mpv";
  mpv.args = {"--no-config",    "--script=/usr/lib/mpv-mpris/mpris.so",
              "--ao=null",      "--vo=null",
              "--no-video",     "--idle=no",
              "--really-quiet", (dir / "tone.ogg").string()};
  auto player = process_start(mpv, {ChildStdio::kNull, ChildStdio::kNull, ChildStdio::kNull});
  ASSERT_TRUE(player);

  SessionHarness h;
  h.services().host_messages = Broadcast<messages::ServerMsg>::make(64);
  now_playing_task_start(h.list().subscribe(), h.services().host_messages);

  // The paused record, or what went wrong.
  auto run = [&]() -> wt::Task<std::variant<Json, std::string>> {
    auto v = co_await testing::join(h);
    if (!v) co_return v.message();
    auto playing = co_await now_playing_where(
        v->control, [](const Json& r) { return r.value("title", "") == "Evening Tone" && r.value("playing", false); });
    if (!playing) co_return playing.message();
    auto sent = co_await testing::send(v->control, R"({"t":"media","action":"pause"})");
    if (!sent) co_return sent.message();
    auto paused = co_await now_playing_where(
        v->control, [](const Json& r) { return r.value("title", "") == "Evening Tone" && !r.value("playing", true); });
    v->session.close(0, "done");
    if (!paused) co_return paused.message();
    co_return *paused;
  };
  auto answer = h.run(run(), 60s);
  ASSERT_TRUE(std::holds_alternative<Json>(answer)) << std::get<std::string>(answer);
  const Json* paused = &std::get<Json>(answer);
  EXPECT_EQ((*paused)["artist"], "Quelt Players");
  EXPECT_EQ((*paused)["rate"].dump(), "0.0");

  auto mpris = Mpris::connect();
  ASSERT_TRUE(mpris);
  auto state = (*mpris)->current();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, "Paused");

  // The viewer left: the source stops and nothing is kept for the next one.
  ASSERT_TRUE(SessionHarness::wait_until([] { return !media::now_playing_running(); }));
  EXPECT_FALSE(media::now_playing_snapshot_json());
  player->kill_and_wait();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quelt::session
