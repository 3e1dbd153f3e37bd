// Sessions ended in each state a viewer can leave them in: waiting for the
// person at the computer, in the middle of a file upload with an input stream
// open, recording, and with a terminal open and sound on. After each one
// nothing of it is left: no task of its group, no session, no entry in the
// viewer list, no pending request, no recording or its hold, no partial file,
// no shell, and every count the session kept (its own, given through the
// services) back at zero.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "base/base64.h"
#include "base/task_group.h"
#include "proto/framing.h"
#include "recording/host_testing.h"
#include "recording/recording_host.h"
#include "session/approval.h"
#include "session/counters.h"
#include "session/session_task.h"
#include "session/session_testing.h"
#include "session/upload_streams.h"
#include "session/upload_testing.h"
#include "settings/settings.h"
#include "startup/helpers.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/video_services.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::lifetime_results {

struct Shell {
  testing::Viewer viewer;
  pid_t pid = 0;
};

}  // namespace quelt::session::lifetime_results

namespace quelt::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::got;
using testing::join;
using testing::next_msg;
using testing::send;
using testing::SessionHarness;
using testing::until;
using testing::Viewer;

// The counts the sessions of this test keep, in place of the host's.
struct Counts {
  std::atomic<uint32_t> opus{0};
  std::atomic<uint64_t> input_streams{0};
  std::atomic<uint64_t> last_input_ms{0};
};

// A recording host that counts its capture holds and the recordings that want the pointer in the video.
struct CountingRecordingHost {
  std::shared_ptr<std::atomic<int>> holds = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> wanters = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<const RecordingHost> record;
  CountingRecordingHost() {
    auto host = std::make_shared<RecordingHost>();
    host->frames = FrameBroadcast::make(4);
    host->hold_capture = counting_capture_hold(holds);
    host->pointer_wanters_change = [wanters = wanters](int delta) { *wanters += delta; };
    record = host;
  }
};

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

class Lifetime : public ::testing::Test {
  // No popup for the approval. First: it ends last.
  quelt::testing::ScopedTestMode test_mode_;

 protected:
  // Closes the viewer's session from its side.
  void leave(Viewer v) {
    h_.run([](Viewer v) -> wt::Task<void> {
      v.session.close(0, "gone");
      (void)co_await v.session.closed();
    }(std::move(v)));
  }

  // Nothing of any session is left.
  void expect_nothing_left(const char* state) {
    EXPECT_TRUE(SessionHarness::wait_until([] { return web_sessions_running() == 0; })) << state;
    EXPECT_EQ(task_groups_running(), 0u) << state;
    EXPECT_EQ(h_.list().size(), 0u) << state;
    EXPECT_TRUE(h_.approvals().pending().empty()) << state;
    EXPECT_EQ(recording_->holds->load(), 0) << state;
    EXPECT_EQ(recording_->wanters->load(), 0) << state;
    EXPECT_EQ(video_->pointer.local_viewers.load(), 0u) << state;
    EXPECT_EQ(video_->pointer.video_wanters.load(), 0u) << state;
    EXPECT_EQ(counts_.opus.load(), 0u) << state;
    EXPECT_EQ(counts_.input_streams.load(), 0u) << state;
    EXPECT_EQ(files_in(downloads_.path()), std::vector<fs::path>{}) << state;
  }

  quelt::testing::TempDir home_;
  quelt::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  quelt::testing::TempDir downloads_;
  std::unique_ptr<CountingRecordingHost> recording_ = std::make_unique<CountingRecordingHost>();
  Counts counts_;
  const SessionCounters counters_{counts_.opus, counts_.input_streams, counts_.last_input_ms};
  std::shared_ptr<VideoServices> video_ = std::make_shared<VideoServices>();
  std::atomic<bool> ask_{false};
  SessionHarness h_{SessionTimings{}, 4, {}, [this](SessionServices& s) {
                      s.counters = &counters_;
                      s.video_services = video_;
                      s.recording = recording_->record;
                      s.downloads_dir = downloads_.path();
                      s.settings = [this] {
                        Settings settings;
                        settings.ask_everyone = ask_.load();
                        return settings;
                      };
                    }};
};

TEST_F(Lifetime, EndingASessionInEveryStateLeavesNoTaskHandleOrCountBehind) {
  // Waiting for the person at the computer.
  ask_ = true;
  auto waiting = h_.run(got(join(h_)));
  ASSERT_TRUE(waiting) << waiting.message();
  ASSERT_TRUE(SessionHarness::wait_until([this] { return !h_.approvals().pending().empty(); }));
  EXPECT_GT(task_groups_running(), 0u);
  leave(*waiting);
  expect_nothing_left("waiting for approval");
  ask_ = false;

  // In the middle of a file upload, with an input stream open.
  auto uploading = h_.run(got([](SessionHarness& h) -> wt::Task<Result<Viewer>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    auto file = co_await v->session.open_uni();
    if (!file) co_return file.error();
    auto head = testing::stream_with_header(messages::StreamKind::kFile, R"({"name":"big.bin","size":1048576})");
    head.insert(head.end(), 1000, 'x');
    if (auto wrote = co_await file->write(head); !wrote) co_return wrote.error();
    auto input = co_await v->session.open_uni();
    if (!input) co_return input.error();
    std::vector<uint8_t> records{messages::kind_byte(messages::StreamKind::kInput)};
    const auto press = proto_input_encode(KeyDown{30});
    records.insert(records.end(), press.begin(), press.end());
    if (auto wrote = co_await input->write(records); !wrote) co_return wrote.error();
    co_return std::move(*v);
  }(h_)));
  ASSERT_TRUE(uploading) << uploading.message();
  ASSERT_TRUE(SessionHarness::wait_until([&] {
    auto files = files_in(downloads_.path());
    return files.size() == 1 && files[0].filename() == "big.bin.quelt-partial" && counts_.input_streams.load() == 1;
  }));
  leave(*uploading);
  expect_nothing_left("mid-upload");

  // Recording.
  auto recording = h_.run(got([](SessionHarness& h) -> wt::Task<Result<Viewer>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    if (auto sent = co_await send(v->control, R"({"t":"record","on":true})"); !sent) co_return sent.error();
    auto started = co_await until<messages::server::Recording>(v->control);
    if (!started) co_return started.error();
    co_return std::move(*v);
  }(h_)));
  ASSERT_TRUE(recording) << recording.message();
  EXPECT_EQ(recording_->holds->load(), 1);
  EXPECT_EQ(recording_->wanters->load(), 1);
  leave(*recording);
  expect_nothing_left("recording");

  // A terminal open, sound on, the pointer in the video.
  using Shell = lifetime_results::Shell;
  auto terminal = h_.run(got([](SessionHarness& h) -> wt::Task<Result<Shell>> {
    auto v = co_await join(h, R"(,"codecs":["opus"])");
    if (!v) co_return v.error();
    auto welcome = co_await until<messages::server::Welcome>(v->control);
    if (!welcome) co_return welcome.error();
    const std::string input = base64::encode("echo shell=$$\n");
    for (const std::string& m :
         {std::string(R"({"t":"audio","on":true})"), std::string(R"({"t":"term","op":"open","cols":80,"rows":24})"),
          R"({"t":"term","op":"input","data":")" + input + R"("})"}) {
      if (auto sent = co_await send(v->control, m); !sent) co_return sent.error();
    }
    std::string output;
    for (;;) {
      auto m = co_await next_msg(v->control);
      if (!m) co_return m.error();
      auto* t = std::get_if<messages::ServerTerm>(&*m);
      auto* o = t ? std::get_if<messages::term::Output>(t) : nullptr;
      if (o) output += base64::decode_canonical(o->data).value_or("");
      // The echoed command line holds "shell=$$", the answer the digits.
      for (size_t at = output.find("shell="); at != std::string::npos; at = output.find("shell=", at + 1)) {
        const size_t digits = at + 6;
        const size_t end = output.find_first_not_of("0123456789", digits);
        if (end != std::string::npos && end > digits && (output[end] == '\r' || output[end] == '\n')) {
          co_return Shell{std::move(*v), static_cast<pid_t>(std::stol(output.substr(digits, end - digits)))};
        }
      }
    }
  }(h_)));
  ASSERT_TRUE(terminal) << terminal.message();
  const pid_t shell = terminal->pid;
  ASSERT_GT(shell, 0);
  EXPECT_EQ(::kill(shell, 0), 0);
  EXPECT_TRUE(SessionHarness::wait_until([&] { return counts_.opus.load() == 1; }));
  EXPECT_EQ(video_->pointer.video_wanters.load(), 1u);
  leave(terminal->viewer);
  expect_nothing_left("terminal open");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return ::kill(shell, 0) != 0 && errno == ESRCH; }));
}

}  // namespace
}  // namespace quelt::session
