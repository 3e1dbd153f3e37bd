// The viewer engine against a real test-mode host over loopback: admission
// with the owner's token (from the link and from the own-host token file),
// the refusals and their texts, reconnection when the host restarts, and the
// host's sound played by the viewer's own player.
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/runtime.h"
#include "platform/process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tests/host/run_program.h"
#include "tests/viewer/test_host.h"
#include "viewer/prefs.h"
#include "viewer/sound_queue.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

TEST(ViewerAgainstHost, TheOwnersTokenIsLetInAndTheRoundTripMeasured) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(host.child().wait_for([&] { return host.log().find("authenticated via token") != std::string::npos; },
                                    std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state.get());
  // The host answers the viewer's timing datagrams; the second tick has an echo.
  EXPECT_TRUE(wait_until([&] { return viewer.shared()->stats.get().rtt_ms > 0; })) << host.log();
  EXPECT_FALSE(std::holds_alternative<LinkRefused>(viewer.shared()->link_state.get()));
  // Welcomed, and the video the viewer asks for arrives and decodes.
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  viewer.send_viewport({{1280, 720}});
  EXPECT_TRUE(wait_until([&] { return viewer.shared()->stats.get().frames_total >= 3; }))
      << host.log() << viewer.shared()->stats.get().frames_total;
  EXPECT_GT(viewer.shared()->stats.get().width, 0u);
}

// A folder sent to the host arrives as the folder it is: its inner folders,
// and two files of one name in different ones, byte for byte.
TEST(ViewerAgainstHost, AFolderArrivesAsItsTree) {
  testing::TempDir home;
  Host host({"HOME=" + home.path().string()});
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  namespace fs = std::filesystem;
  const fs::path chosen = viewer_dir.path() / "Documents" / "sendme";
  const std::vector<std::pair<std::string, std::string>> tree = {
      {"a.txt", "top"}, {"x/n.txt", "in x"}, {"y/n.txt", "in y"}, {"x/deeper/b.bin", std::string(70'000, 'b')}};
  for (const auto& [name, body] : tree) {
    fs::create_directories((chosen / name).parent_path());
    std::ofstream(chosen / name, std::ios::binary) << body;
  }
  // Folders with nothing sent in them are made there all the same.
  const std::vector<std::string> empty = {"empty", "x/hollow/inner", "only-link"};
  for (const auto& name : empty) fs::create_directories(chosen / name);
  fs::create_symlink(chosen / "a.txt", chosen / "only-link" / "to-a");
  const fs::path lone = viewer_dir.path() / "Documents" / "nothing";
  fs::create_directories(lone);
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  viewer.upload(chosen.string() + "/", std::nullopt);
  const fs::path arrived = home.path() / "Downloads" / "sendme";
  auto body_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The host writes the tree's files side by side: each is whole once it is there.
  auto all_there = [&] {
    return std::all_of(tree.begin(), tree.end(),
                       [&](const auto& file) { return body_of(arrived / file.first).size() == file.second.size(); });
  };
  EXPECT_TRUE(wait_until(all_there, std::chrono::seconds(60))) << host.log();
  for (const auto& [name, body] : tree) EXPECT_EQ(body_of(arrived / name), body) << name;
  EXPECT_FALSE(fs::exists(home.path() / "Downloads" / "n.txt")) << "no loose copies";
  EXPECT_FALSE(fs::exists(home.path() / "Downloads" / "n (1).txt"));
  auto folders_made = [&] {
    return std::all_of(empty.begin(), empty.end(), [&](const auto& name) { return fs::is_directory(arrived / name); });
  };
  EXPECT_TRUE(wait_until(folders_made, std::chrono::seconds(60))) << host.log();
  EXPECT_TRUE(fs::is_empty(arrived / "only-link")) << "the link itself isn't sent";
  EXPECT_FALSE(fs::exists(arrived / "x" / "hollow" / "file"));
  // A folder chosen empty arrives as itself.
  viewer.upload(lone.string(), std::nullopt);
  EXPECT_TRUE(
      wait_until([&] { return fs::is_directory(home.path() / "Downloads" / "nothing"); }, std::chrono::seconds(60)))
      << host.log();
}

// "Sent" is said once the host saved the file, never when the bytes were
// only handed to the connection: a viewer closed at that word leaves the
// file whole there.
TEST(ViewerAgainstHost, AFileIsSentOnlyOnceTheHostSavedIt) {
  testing::TempDir home;
  Host host({"HOME=" + home.path().string()});
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  namespace fs = std::filesystem;
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  for (const uint64_t size : {uint64_t{1} << 20, uint64_t{24} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "big-" + std::to_string(size) + ".bin";
    const fs::path file = viewer_dir.path() / name;
    {
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 16, '\0');
      for (uint64_t at = 0; at < size; at += block.size()) {
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((at + i) * 31 / 7);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    std::optional<Viewer> viewer(viewer_spawn(**runtime, *target));
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer->shared()->link_state.get()); }))
        << link_text(viewer->shared()->link_state.get()) << host.log();
    viewer->upload(file.string(), std::nullopt);
    std::optional<event::Uploaded> sent;
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& e : viewer->shared()->events.drain()) {
            if (auto* u = std::get_if<event::Uploaded>(&e)) sent = *u;
            if (auto* f = std::get_if<event::UploadFailed>(&e)) ADD_FAILURE() << f->error;
          }
          return sent.has_value();
        },
        std::chrono::seconds(120)))
        << host.log();
    viewer.reset();  // the window closed at "sent"
    std::error_code ec;
    EXPECT_EQ(fs::file_size(home.path() / "Downloads" / name, ec), size) << ec.message() << host.log();
  }
}

TEST(ViewerAgainstHost, TheHostsSoundIsPlayedByTheViewersOwnPlayer) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  // The null output, clocked in real time: played frames count without a sound server.
  testing::ScopedEnv mute("QUELT_VIEWER_MUTE", "1");
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(target);
  const uint64_t played_before = viewer_audio_frames_played().load();
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
  // The test host's tone comes as one packet per 10 ms of sound.
  ASSERT_TRUE(wait_until([&] { return viewer.shared()->stats.get().audio_packets >= 100; }))
      << viewer.shared()->stats.get().audio_packets << host.log();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t played_then = viewer_audio_frames_played().load();
  EXPECT_GT(played_then, played_before);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double played = static_cast<double>(viewer_audio_frames_played().load() - played_then) / 48000.0;
  // Sound goes on playing, never faster than the clock; a busy machine (the
  // test tone, the encoder and the player all run under the sanitizers)
  // may leave gaps.
  EXPECT_GT(played, 0.25 * secs) << played << " s played in " << secs << " s";
  EXPECT_LT(played, 1.2 * secs) << played << " s played in " << secs << " s";
  EXPECT_NE(host.log().find("audio on"), std::string::npos) << host.log();
}

TEST(ViewerAgainstHost, RefusalsEndWithTheirTextsAndClearSavedCredentials) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto wrong = parse_target(host.address() + "#t=not-the-token");
  ASSERT_TRUE(wrong);
  viewer_prefs_set_token(wrong->address, "saved-token");
  {
    Viewer viewer = viewer_spawn(**runtime, *wrong);
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(viewer.shared()->link_state.get()); }))
        << link_text(viewer.shared()->link_state.get()) << host.log();
    EXPECT_EQ(link_text(viewer.shared()->link_state.get()), "refused: 127.0.0.1 didn't take that access token.");
    EXPECT_TRUE(viewer.shared()->ask_token.load());
    EXPECT_FALSE(load_machine_prefs(wrong->address).token);
  }
  // A link that asks the person first makes the viewer wait (loopback is
  // never nearby, so a bare viewer here is refused at once); their "no" ends
  // it with the refusal and no retry.
  ProcessCommand make_link;
  make_link.program = "curl";
  make_link.args = {"-sS",
                    "-X",
                    "POST",
                    "-H",
                    std::string("Authorization: Bearer ") + kToken,
                    "-H",
                    "Content-Type: application/json",
                    "--data",
                    R"({"scope":{"ask":true}})",
                    host.address() + "/admin/api/link"};
  make_link.timeout = std::chrono::seconds(10);
  auto made = process_run(make_link);
  ASSERT_TRUE(made && made->success());
  const std::string link_key = "#l=";
  const size_t at = made->out.find(link_key);
  ASSERT_NE(at, std::string::npos) << made->out;
  const std::string link = made->out.substr(at + link_key.size(), made->out.find('"', at) - at - link_key.size());
  Viewer bare = viewer_spawn(**runtime, *parse_target(host.address() + "#l=" + link));
  ASSERT_TRUE(wait_until([&] {
    return link_text(bare.shared()->link_state.get()).find("Waiting for the person at this computer") !=
           std::string::npos;
  })) << link_text(bare.shared()->link_state.get());
  ProcessCommand deny;
  deny.program = "curl";
  deny.args = {"-sS", "-X", "POST", host.address() + "/test/approvals?allow=false"};
  deny.timeout = std::chrono::seconds(10);
  auto denied = process_run(deny);
  ASSERT_TRUE(denied && denied->success());
  EXPECT_EQ(denied->out, R"({"ok":true})");
  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(bare.shared()->link_state.get()); }))
      << link_text(bare.shared()->link_state.get());
  EXPECT_EQ(link_text(bare.shared()->link_state.get()).rfind("refused: ", 0), 0u)
      << link_text(bare.shared()->link_state.get());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // No retry after a refusal: the viewer stays refused, and asks nothing again.
  EXPECT_TRUE(std::holds_alternative<LinkRefused>(bare.shared()->link_state.get()))
      << link_text(bare.shared()->link_state.get());
  EXPECT_EQ(host.count("rejected (bad or missing token)"), 1u) << host.log();
}

// Wrong tokens are slowed, never a lockout: past the limit a wrong one is
// told so (and forgotten), and the right one still gets in.
TEST(ViewerAgainstHost, PastTheLimitAWrongTokenIsToldSoAndTheRightOneStillGetsIn) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto wrong = parse_target(host.address() + "#t=not-the-token");
  ASSERT_TRUE(wrong);
  for (int i = 0; i <= 10; ++i) {
    Viewer viewer = viewer_spawn(**runtime, *wrong);
    ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkRefused>(viewer.shared()->link_state.get()); }))
        << i << " " << link_text(viewer.shared()->link_state.get()) << host.log();
    if (i == 10) {
      EXPECT_EQ(link_text(viewer.shared()->link_state.get()),
                "refused: 127.0.0.1 turned the sign-in down: too many wrong ones came from this computer lately. "
                "Check the token and try again in a minute.");
      EXPECT_TRUE(viewer.shared()->ask_token.load());
    }
  }
  EXPECT_EQ(host.count("too many wrong sign-ins from here lately"), 1u) << host.log();
  auto right = parse_target(host.address() + "#t=" + kToken);
  ASSERT_TRUE(right);
  Viewer viewer = viewer_spawn(**runtime, *right);
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }))
      << link_text(viewer.shared()->link_state.get()) << host.log();
}

TEST(ViewerAgainstHost, TheOwnHostTokenFileIsTrimmedAndTheViewerComesBackAfterARestart) {
  Host host;
  host.start();
  // The viewer shares the host's configuration folder, as on one computer.
  testing::ScopedEnv env("QUELT_CONFIG_DIR", host.config().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto target = parse_target(host.address());
  ASSERT_TRUE(target);
  target->own_host = true;
  Viewer viewer = viewer_spawn(**runtime, *target);
  ASSERT_TRUE(
      host.child().wait_for([&] { return host.count("authenticated via token") == 1; }, std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state.get());

  ASSERT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }));

  // A host that stops closes the session with its reason: the viewer says so
  // at once, not at its idle limit, and keeps saying so while it tries again.
  host.stop();
  const auto stopped = std::chrono::steady_clock::now();
  const std::string said = "connecting: Quelt stopped on 127.0.0.1. Trying again\u2026";
  ASSERT_TRUE(wait_until([&] { return link_text(viewer.shared()->link_state.get()) == said; }))
      << link_text(viewer.shared()->link_state.get());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(4)) << "within the stop, not 10 s later";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // an attempt or two fails meanwhile
  EXPECT_EQ(link_text(viewer.shared()->link_state.get()), said);
  // What the person wished for while no session ran holds for the next.
  viewer.send(client_msg({{"t", "video"}, {"on", false}}));
  const size_t before = host.count("authenticated via token");
  host.start();
  // The back-off is at most 5 s between attempts.
  EXPECT_TRUE(
      host.child().wait_for([&] { return host.count("authenticated via token") > before; }, std::chrono::seconds(30)))
      << host.log() << link_text(viewer.shared()->link_state.get());
  EXPECT_TRUE(wait_until([&] { return std::holds_alternative<LinkLive>(viewer.shared()->link_state.get()); }));
  EXPECT_TRUE(host.child().wait_for([&] { return host.count("video paused") > 0; }, std::chrono::seconds(30)))
      << "the new session heard the video was off: " << host.log();
}

// A token goes only to the computer it was saved with: one given to an
// address whose computer wasn't recorded is never kept, and a recorded one
// is sent again to that computer alone (another key at the address refused).
TEST(ViewerAgainstHost, ASavedTokenGoesOnlyToTheComputerItWasSavedFor) {
  Host host;
  host.start();
  testing::TempDir viewer_dir;
  testing::ScopedEnv env("QUELT_CONFIG_DIR", viewer_dir.path().string());
  auto runtime = Runtime::build(2);
  ASSERT_TRUE(runtime);
  auto live = [](Viewer& v) {
    return wait_until([&] { return std::holds_alternative<LinkLive>(v.shared()->link_state.get()); });
  };
  auto refused = [](Viewer& v) {
    return wait_until([&] { return std::holds_alternative<LinkRefused>(v.shared()->link_state.get()); });
  };
  auto bare = parse_target(host.address());
  ASSERT_TRUE(bare);
  {
    // An address alone: the computer isn't recorded, so its token isn't kept.
    auto given = parse_target(host.address() + "#t=" + kToken);
    ASSERT_TRUE(given);
    Viewer v = viewer_spawn(**runtime, *given);
    ASSERT_TRUE(live(v)) << host.log();
  }
  EXPECT_EQ(load_machine_prefs(bare->address).token, std::nullopt);
  const size_t signed_in = host.count("authenticated via token");
  {
    Viewer v = viewer_spawn(**runtime, *bare);
    EXPECT_TRUE(refused(v)) << link_text(v.shared()->link_state.get());
  }
  EXPECT_EQ(host.count("authenticated via token"), signed_in);

  // Recorded (the address it answered at known): kept, and sent again.
  auto recorded = parse_target(host.address() + "#t=" + kToken);
  recorded->known_ip = "127.0.0.1";
  {
    Viewer v = viewer_spawn(**runtime, *recorded);
    ASSERT_TRUE(live(v)) << host.log();
  }
  EXPECT_EQ(load_machine_prefs(bare->address).token, std::string(kToken));
  {
    Viewer v = viewer_spawn(**runtime, *bare);
    EXPECT_TRUE(live(v)) << link_text(v.shared()->link_state.get());
  }
  const size_t before_swap = host.count("authenticated via token");

  // Another computer at the same address (a new key): nothing is sent to it.
  host.stop();
  std::filesystem::remove(host.config() / "remote" / "host-key.pk8");
  std::filesystem::remove(host.config() / "remote" / "direct-key.pk8");
  host.start();
  {
    Viewer v = viewer_spawn(**runtime, *bare);
    EXPECT_TRUE(wait_until([&] {
      return link_text(v.shared()->link_state.get()).find("something else answered") != std::string::npos;
    })) << link_text(v.shared()->link_state.get());
  }
  EXPECT_EQ(host.count("authenticated via token"), before_swap) << host.log();
}

}  // namespace
}  // namespace quelt::viewer
