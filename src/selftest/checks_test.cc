// The checks from the display previews on, each against a fake viewer (a
// thread that answers the messages the check sends with events and stream
// lists) and a fake test host (a loopback server holding records).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "json/record.h"
#include "selftest/check_details.h"
#include "selftest/hook_server_testing.h"
#include "selftest/run_state.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "viewer/events.h"

namespace quelt::selftest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace server = messages::server;

// The test host's side: records by kind, and the requests it was sent.
class FakeTestHost {
 public:
  FakeTestHost()
      : server_([this](const std::string& method, const std::string& path) { return answer(method, path); }) {}
  std::string base() const { return server_.base(); }
  void add(const std::string& kind, nlohmann::json value) {
    std::lock_guard held(lock_);
    records_[kind].push_back(std::move(value));
  }
  std::vector<std::string> requests() {
    std::lock_guard held(lock_);
    return requests_;
  }

 private:
  std::string answer(const std::string& method, const std::string& path) {
    std::lock_guard held(lock_);
    requests_.push_back(method + " " + path);
    constexpr std::string_view kRecords = "/test/records?kind=";
    if (method == "GET" && path.starts_with(kRecords)) {
      return ok(nlohmann::json{{"records", records_[path.substr(kRecords.size())]}}.dump());
    }
    return method == "POST" ? ok("{}") : kNotFound;
  }
  std::mutex lock_;
  std::map<std::string, nlohmann::json> records_;
  std::vector<std::string> requests_;
  CannedServer server_;
};

// The viewer's side: every JSON message the checks send goes to `respond` on
// a thread of its own, which plays the host's answer into the shared state.
class FakeViewer {
 public:
  using Respond = std::function<void(const Event& msg, viewer::ViewerShared& shared)>;
  explicit FakeViewer(Respond respond)
      : shared(std::make_shared<viewer::ViewerShared>()),
        commands_(std::make_shared<viewer::CommandQueue>()),
        viewer(viewer::Target{}, shared, commands_),
        respond_(std::move(respond)),
        thread_([this] { serve(); }) {}
  ~FakeViewer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Event> sent() {
    std::lock_guard held(lock_);
    return sent_;
  }
  // The messages sent once at least `n` have been taken (the last ones of a
  // check may still be on the queue when it ends).
  std::vector<Event> sent(size_t n) {
    for (int i = 0; i < 1000 && sent().size() < n; ++i) std::this_thread::sleep_for(2ms);
    return sent();
  }

  std::shared_ptr<viewer::ViewerShared> shared;

 private:
  void serve() {
    while (!stop_) {
      auto c = commands_->take();
      if (!c) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (auto* m = std::get_if<viewer::command::Message>(&*c)) {
        // As the host reads it: the declared message's JSON.
        const Event value = Event::parse(quelt::json::to_json(m->msg));
        {
          std::lock_guard held(lock_);
          sent_.push_back(value);
        }
        if (respond_) respond_(value, *shared);
      }
    }
  }
  std::shared_ptr<viewer::CommandQueue> commands_;

 public:
  viewer::Viewer viewer;

 private:
  Respond respond_;
  std::mutex lock_;
  std::vector<Event> sent_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<messages::DisplayEntry> entries(size_t n) {
  std::vector<messages::DisplayEntry> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back({.id = i, .width = 1280, .height = 720});
  return out;
}
std::vector<viewer::RemoteDisplay> streams(std::initializer_list<uint32_t> ids) {
  std::vector<viewer::RemoteDisplay> out;
  for (uint32_t id : ids) out.push_back({.id = id, .width = 1280, .height = 720});
  return out;
}

bool is(const Event& m, const char* t) { return tagged(m, t); }

class SelftestChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto rt = Runtime::build(2);
    ASSERT_TRUE(rt);
    runtime = std::move(*rt);
  }
  void use(FakeViewer& v) {
    run.base = host.base();
    run.viewer = &v.viewer;
    run.shared = v.shared;
  }
  void go(boost::asio::awaitable<void> (*check)(selftest::Run&)) {
    ASSERT_TRUE(testing::run_to_end(*runtime, check(run), 60s));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& r : run.results) out.push_back(r.name);
    return out;
  }
  static std::vector<std::string> tags(const std::vector<Event>& sent) {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m["t"].get<std::string>());
    return out;
  }

  std::unique_ptr<Runtime> runtime;
  FakeTestHost host;
  selftest::Run run;
};

// Answers previews with one preview and a window list with one window.
void previews_and_windows(const Event& m, viewer::ViewerShared& shared, bool answer_selection) {
  if (is(m, "thumbs")) shared.events.push(messages::ServerMsg(server::Thumbs{{{0, ""}}}));
  if (is(m, "listWindows"))
    shared.events.push(messages::ServerMsg(server::Windows{{{.id = 5, .app = "Notes", .title = "a"}}, {}}));
  if (is(m, "selectWindow") && answer_selection) shared.events.push(messages::ServerMsg(server::Layout{}));
}

TEST_F(SelftestChecks, OneListedDisplayLeavesBothDisplayChecksOut) {
  FakeViewer v([](const Event& m, viewer::ViewerShared& shared) { previews_and_windows(m, shared, true); });
  v.shared->host.set_displays(streams({0}), entries(1));
  use(v);
  for (auto check : {check_previews, check_displays, check_window}) go(check);
  EXPECT_EQ(names(), (std::vector<std::string>{"display previews", "one window"}));
  EXPECT_TRUE(run.results[0].passed);
  EXPECT_TRUE(run.results[1].passed);
  EXPECT_EQ(run.results[1].detail, "1 windows listed");
  EXPECT_EQ(tags(v.sent(4)), (std::vector<std::string>{"thumbs", "listWindows", "selectWindow", "showAll"}));
  EXPECT_EQ(v.sent()[2].dump(), R"({"t":"selectWindow","id":5})");
}

TEST_F(SelftestChecks, ALayoutKeptFromAnEarlierCheckDoesNotPassOneWindow) {
  FakeViewer v([](const Event& m, viewer::ViewerShared& shared) {
    previews_and_windows(m, shared, false);
    // Each display switch answers with a layout, as a host does.
    if (is(m, "selectDisplay")) {
      shared.host.set_displays(streams({m["id"].get<uint32_t>()}), std::nullopt);
      shared.events.push(messages::ServerMsg(server::Layout{}));
    }
    if (is(m, "showAll")) {
      shared.host.set_displays(streams({0, 1}), std::nullopt);
      shared.events.push(messages::ServerMsg(server::Layout{}));
    }
  });
  v.shared->host.set_displays(streams({0, 1}), entries(2));
  use(v);
  for (auto check : {check_previews, check_displays}) go(check);
  ASSERT_EQ(names(), (std::vector<std::string>{"display previews", "one display", "all displays side by side"}));
  EXPECT_TRUE(run.results[1].passed);
  EXPECT_EQ(run.results[1].detail, "display 1");
  EXPECT_TRUE(run.results[2].passed);
  EXPECT_EQ(run.results[2].detail, "2 streams");
  go(check_window);
  ASSERT_EQ(run.results.size(), 4u);
  EXPECT_EQ(count_tagged(run.kept, "layout"), 2u);
  EXPECT_FALSE(run.results[3].passed);  // the window selection itself got no layout
  EXPECT_EQ(run.results[3].detail, "1 windows listed");
  EXPECT_EQ(tags(v.sent(6)),
            (std::vector<std::string>{"thumbs", "selectDisplay", "showAll", "listWindows", "selectWindow", "showAll"}));
}

TEST_F(SelftestChecks, AnEmptyPreviewListFails) {
  FakeViewer v([](const Event& m, viewer::ViewerShared& shared) {
    if (is(m, "thumbs")) shared.events.push(messages::ServerMsg(server::Thumbs{}));
  });
  use(v);
  const auto t0 = Clock::now();
  go(check_previews);
  EXPECT_GE(Clock::now() - t0, 3s);
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_FALSE(run.results[0].passed);
  // The host listed no displays: the display checks record nothing.
  go(check_displays);
  EXPECT_EQ(run.results.size(), 1u);
}

TEST_F(SelftestChecks, PrivacyPassesOnOnAndOffAfterTheBaselineOnly) {
  host.add("privacy", true);
  bool extra = false;
  FakeViewer v([&](const Event& m, viewer::ViewerShared&) {
    if (!is(m, "privacy")) return;
    // The extra record comes first: the check polls, and after it the two
    // it wants would be there alone for a moment.
    if (extra && !m["on"].get<bool>()) host.add("privacy", true);
    host.add("privacy", m["on"].get<bool>());
  });
  use(v);
  go(check_privacy);
  extra = true;  // three new records this time
  go(check_privacy);
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_TRUE(run.results[0].passed);
  EXPECT_FALSE(run.results[1].passed);
}

TEST_F(SelftestChecks, SharpTextPausesTheHostAndShowsTheModeAndPictures) {
  int replies = 0;  // none, then "4:2:2", then "sharp"
  FakeViewer v([&](const Event& m, viewer::ViewerShared& shared) {
    if (!is(m, "sharp") || !m["on"].get<bool>()) return;
    for (uint32_t s = 0; s < 3; ++s) shared.frames.add_patch({.picture = nullptr, .stream = s});
    if (replies == 1) shared.events.push(messages::ServerMsg(server::Sharp{"4:2:2"}));
    if (replies == 2) shared.events.push(messages::ServerMsg(server::Sharp{"sharp"}));
    ++replies;
  });
  use(v);
  go(check_sharp);
  EXPECT_EQ(run.results.back().detail, "mode , 3 pictures");
  go(check_sharp);
  EXPECT_EQ(run.results.back().detail, "mode \"4:2:2\", 3 pictures");
  // The kept reply is the first one found from now on too.
  EXPECT_EQ(count_tagged(run.kept, "sharp"), 1u);
  for (const auto& r : run.results) EXPECT_TRUE(r.passed);
  const auto reqs = host.requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], "POST /test/pause?on=true");
  EXPECT_EQ(reqs[1], "POST /test/pause?on=false");
  const auto sent = v.sent(4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].dump(), R"({"t":"sharp","on":true})");
  EXPECT_EQ(sent[3].dump(), R"({"t":"sharp","on":false})");
}

TEST_F(SelftestChecks, TheFileBrowserFetchesTheFirstSmallFileAndListsTheErrors) {
  FakeViewer v([](const Event& m, viewer::ViewerShared& shared) {
    if (is(m, "filesList")) {
      shared.events.push(messages::ServerMsg(server::Files{.path = "",
                                                           .entries = {{.name = "sub", .dir = true},
                                                                       {.name = "big.bin", .size = 1048576},
                                                                       {.name = "small.txt", .size = 1048575}},
                                                           .req = 7}));
    }
    if (is(m, "filesFetch") && m["path"] == "small.txt") {
      shared.events.push(viewer::event::FileSaved{"small.txt", "/downloads/small.txt", 3});
    }
    if (is(m, "pickFiles")) shared.events.push(viewer::event::FileSaved{"picked.txt", "/downloads/picked.txt", 3});
  });
  use(v);
  // An error from an earlier check counts.
  run.kept.push_back(Event::parse(R"({"t":"_error","msg":"earlier"})"));
  go(check_file_browser);
  go(check_host_files);
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_TRUE(run.results[0].passed);
  EXPECT_EQ(run.results[0].detail, "\"small.txt\" \"earlier\"");
  EXPECT_TRUE(run.results[1].passed);
  EXPECT_EQ(run.results[1].detail, "\"picked.txt\"");
  const auto sent = v.sent(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].dump(), R"({"t":"filesList","path":"","hidden":false,"req":7})");
  EXPECT_EQ(sent[1].dump(), R"({"t":"filesFetch","path":"small.txt"})");
}

TEST_F(SelftestChecks, WakePutsThePeersFileOnlyWhereItIsTold) {
  FakeViewer v([&](const Event& m, viewer::ViewerShared&) {
    if (is(m, "wake") && m["dns"] == kWakeName) host.add("wake", std::string(kWakeAddress));
  });
  use(v);
  quelt::testing::TempDir folder;
  {
    quelt::testing::ScopedEnv told("QUELT_SELFTEST_HOST_CONFIG", folder.path().string());
    go(check_wake);
  }
  std::ifstream peers(folder.path() / "peers.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(peers), {}), peers_file_text());
  fs::remove(folder.path() / "peers.json");
  {
    quelt::testing::ScopedEnv untold("QUELT_SELFTEST_HOST_CONFIG", std::nullopt);
    go(check_wake);
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
  ASSERT_EQ(run.results.size(), 2u);
  for (const auto& r : run.results) {
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.detail, "\"aa:bb:cc:dd:ee:01\"");
  }
}

// The folder named may be a user's own: its peers stay beside the made-up one.
TEST_F(SelftestChecks, WakeKeepsThePeersTheFolderHolds) {
  FakeViewer v([&](const Event& m, viewer::ViewerShared&) {
    if (is(m, "wake") && m["dns"] == kWakeName) host.add("wake", std::string(kWakeAddress));
  });
  use(v);
  quelt::testing::TempDir folder;
  std::ofstream(folder.path() / "peers.json") << R"({"mine.example-tailnet.ts.net":["aa:bb:cc:dd:ee:99"]})";
  {
    quelt::testing::ScopedEnv told("QUELT_SELFTEST_HOST_CONFIG", folder.path().string());
    go(check_wake);
  }
  std::ifstream peers(folder.path() / "peers.json");
  const Event held = Event::parse(std::string(std::istreambuf_iterator<char>(peers), {}));
  EXPECT_EQ(held["mine.example-tailnet.ts.net"], Event::array({"aa:bb:cc:dd:ee:99"}));
  EXPECT_TRUE(held.contains(std::string(kWakeName)));
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_TRUE(run.results[0].passed);
}

// A host without the peer says why in an error: the reason goes on the check's own line.
TEST_F(SelftestChecks, ARefusedWakeGivesTheHostsReason) {
  FakeViewer v([&](const Event& m, viewer::ViewerShared& shared) {
    if (is(m, "wake")) {
      shared.events.push(
          messages::ServerMsg(server::Error{"Couldn't wake " + m["dns"].get<std::string>() + ": unknown"}));
    }
  });
  use(v);
  {
    quelt::testing::ScopedEnv untold("QUELT_SELFTEST_HOST_CONFIG", std::nullopt);
    go(check_wake);
  }
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_FALSE(run.results[0].passed);
  EXPECT_TRUE(run.results[0].detail.starts_with("Couldn't wake " + std::string(kWakeName) + ": unknown"))
      << run.results[0].detail;
  EXPECT_NE(run.results[0].detail.find("QUELT_SELFTEST_HOST_CONFIG"), std::string::npos) << run.results[0].detail;
}

// What this computer lacks is a skip with what is needed, not a failure.
TEST_F(SelftestChecks, WithoutADisplayOrSoundServerTheirChecksAreSkipped) {
  FakeViewer v([&](const Event&, viewer::ViewerShared&) {});
  use(v);
  quelt::testing::TempDir nowhere;
  {
    quelt::testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    quelt::testing::ScopedEnv no_sound("PULSE_SERVER", "unix:" + (nowhere.path() / "none").string());
    go(check_local_clipboard);
    go(check_microphone);
  }
  {
    quelt::testing::ScopedEnv gone("DISPLAY", ":" + std::to_string(60000 + ::getpid() % 5000));
    go(check_local_clipboard);
  }
  ASSERT_EQ(run.results.size(), 3u);
  for (const auto& r : run.results) {
    EXPECT_TRUE(r.skipped) << r.name;
    EXPECT_FALSE(r.passed) << r.name;
  }
  EXPECT_EQ(run.results[0].name, "this computer's clipboard");
  EXPECT_EQ(run.results[0].detail, "skipped: needs an X display (DISPLAY is not set)");
  EXPECT_EQ(run.results[1].name, "microphone");
  EXPECT_TRUE(run.results[1].detail.starts_with("skipped: needs a sound server (")) << run.results[1].detail;
  EXPECT_TRUE(run.results[2].detail.ends_with(" does not answer)")) << run.results[2].detail;
  EXPECT_TRUE(report_outcome(run.results));
}

TEST_F(SelftestChecks, OnlyTheHostsOwnRecordingIsDeleted) {
  quelt::testing::TempDir folder;
  fs::path file;
  FakeViewer v([&](const Event& m, viewer::ViewerShared& shared) {
    if (!is(m, "record")) return;
    const bool on = m["on"].get<bool>();
    if (on) std::ofstream(file) << "video";
    shared.events.push(messages::ServerMsg(server::Recording{on, file.string()}));
  });
  use(v);
  file = folder.path() / "Quelt 2026-12-19 04-18 test viewer.mp4";
  go(check_record);
  EXPECT_TRUE(run.results.back().passed);
  EXPECT_EQ(run.results.back().detail, file.string() + " (made, then deleted)");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SelftestChecks, AnyOtherPathTheHostNamesStays) {
  quelt::testing::TempDir folder;
  const fs::path file = folder.path() / "notes.txt";
  std::ofstream(file) << "keep";
  FakeViewer v([&](const Event& m, viewer::ViewerShared& shared) {
    if (is(m, "record")) shared.events.push(messages::ServerMsg(server::Recording{m["on"].get<bool>(), file.string()}));
  });
  use(v);
  go(check_record);
  EXPECT_TRUE(run.results.back().passed);
  EXPECT_EQ(run.results.back().detail, file.string() + " (on the host)");
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace quelt::selftest
