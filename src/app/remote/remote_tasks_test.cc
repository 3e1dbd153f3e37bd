#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"
#include "app/remote/sent_testing.h"

namespace quelt::app::remote {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

struct RemoteTasks : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  FakePorts ports;
  std::shared_ptr<viewer::ViewerShared> shared = std::make_shared<viewer::ViewerShared>();
  std::shared_ptr<viewer::CommandQueue> queue = std::make_shared<viewer::CommandQueue>();
  std::unique_ptr<RemoteView> view;

  void open() {
    viewer::Target t;
    t.name = "desk";
    t.address = "desk.lan:8443";
    view = std::make_unique<RemoteView>(viewer::Viewer(t, shared, queue), ui, ports);
    ui->run_ready();
  }
  void live(size_t displays = 1, bool clipboard = true) {
    messages::server::Welcome w;
    w.perms.clipboard = clipboard;
    w.features.gamepad = true;
    shared->host.set_welcome(w);
    shared->host.set_displays(std::vector<viewer::RemoteDisplay>(displays, {0, 1920, 1080}),
                              std::vector<messages::DisplayEntry>(displays));
    shared->link_state.set(viewer::LinkLive{});
    ui->run_ready();
  }
  std::vector<json> messages() { return sent_controls(*queue); }
  std::vector<viewer::command::Blob> blobs() {
    std::vector<viewer::command::Blob> out;
    for (auto& c : queue->take_all())
      if (auto* b = std::get_if<viewer::command::Blob>(&c)) out.push_back(*b);
    return out;
  }
  std::vector<InputEvent> inputs() {
    std::vector<InputEvent> out;
    for (auto& c : queue->take_all())
      if (auto* i = std::get_if<viewer::command::Input>(&c)) out.push_back(i->event);
    return out;
  }
};

TEST_F(RemoteTasks, TheChangeNoticeRunsOncePerBurstAndPromptsTheTokenOnce) {
  open();
  const int before = ports.repaints;
  shared->events.push(messages::ServerMsg(messages::server::Codec{"h264"}));
  shared->events.push(messages::ServerMsg(messages::server::Codec{"h264"}));
  shared->link_state.set(viewer::LinkRefused{"no"});
  EXPECT_EQ(ui->pending() > 0, true);
  ui->run_ready();
  EXPECT_EQ(ports.repaints - before, 2);  // one change step: its capture sync and its own
  EXPECT_EQ(ports.focus_token_calls, 0);  // refused, but no token asked for
  shared->ask_token.store(true);
  shared->events.push(messages::ServerMsg(messages::server::Codec{"h264"}));
  ui->run_ready();
  EXPECT_EQ(ports.focus_token_calls, 1);
  shared->events.push(messages::ServerMsg(messages::server::Codec{"h264"}));
  ui->run_ready();
  EXPECT_EQ(ports.focus_token_calls, 1);  // once per view
  shared->host.set_browser_open("https://example.test/");
  ui->run_ready();
  EXPECT_EQ(ports.opened, std::vector<std::string>{"https://example.test/"});
}

TEST_F(RemoteTasks, ClipboardGoesWithin400MsOnlyFromTheShownViewAndNotBack) {
  ports.seq = 5;
  ports.clip.text = "copied before";
  open();
  live();
  ui->advance(1s);
  EXPECT_TRUE(messages().empty());  // content from before the view opened stays here
  ports.seq = 6;
  ports.clip = LocalClip{"hello", std::nullopt, false};
  ui->advance(400ms);
  EXPECT_EQ(messages(),
            std::vector<json>{json::parse(R"({"t":"clipboard","text":"hello","html":null,"paste":false})")});
  ports.seq = 7;  // the same text copied again
  ui->advance(400ms);
  EXPECT_EQ(messages().size(), 1u);
  // The host's clipboard written here is not sent back.
  shared->events.push(messages::ServerMsg(messages::server::Clipboard{"from host", "<b>x</b>", false}));
  ui->run_ready();
  ASSERT_EQ(ports.written.size(), 1u);
  EXPECT_EQ(ports.written[0].second, "<b>x</b>");
  ui->advance(1200ms);
  EXPECT_TRUE(messages().empty());
  // Inactive window, then a hidden view: nothing; shown again, the moved number sends.
  ports.active = false;
  ports.seq = 20;
  ui->advance(800ms);
  EXPECT_TRUE(messages().empty());
  ports.active = true;
  view->set_active(false);
  (void)messages();
  ui->advance(800ms);
  EXPECT_TRUE(messages().empty());
  view->set_active(true);
  (void)messages();
  ui->advance(400ms);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(RemoteTasks, APictureUpTo8MiBGoesAsABlobAndALargerOneAsItsText) {
  open();
  live();
  ports.seq = 10;
  ports.clip = LocalClip{"caption", std::nullopt, true};
  ports.png = std::vector<uint8_t>(kClipboardPictureLimit, 7);
  ui->advance(400ms);
  auto b = blobs();
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].mime, "image/png");
  EXPECT_EQ(b[0].data.size(), kClipboardPictureLimit);
  EXPECT_EQ(b[0].text, "caption");
  EXPECT_FALSE(b[0].paste);
  ports.seq = 11;
  ports.png = std::vector<uint8_t>(9 * 1024 * 1024, 7);
  ui->advance(400ms);
  EXPECT_EQ(messages(),
            std::vector<json>{json::parse(R"({"t":"clipboard","text":"caption","html":null,"paste":false})")});
  // No clipboard permission: nothing.
  live(1, false);
  ports.seq = 12;
  ui->advance(800ms);
  EXPECT_TRUE(queue->take_all().empty());
}

TEST_F(RemoteTasks, ThumbsEveryTwoSecondsOnlyWithTwoDisplays) {
  open();
  live(1);
  ui->advance(6s);
  EXPECT_TRUE(messages().empty());
  live(2);
  ui->advance(6s);
  auto m = messages();
  EXPECT_EQ(m.size(), 3u);
  for (const auto& x : m) EXPECT_EQ(x, json({{"t", "thumbs"}}));
  view->video_off();
  (void)messages();
  ui->advance(4s);
  EXPECT_TRUE(messages().empty());
}

// The strip's previews are asked for with the welcome, not two seconds on.
TEST_F(RemoteTasks, AWelcomeWithTwoDisplaysAsksForThumbsAtOnce) {
  open();
  live(2);
  (void)messages();
  view->handle_host_message(viewer::ViewerEvent(messages::ServerMsg(messages::server::Welcome{})));
  EXPECT_EQ(messages(), std::vector<json>{json({{"t", "thumbs"}})});
}

TEST_F(RemoteTasks, ControllersPlugInWhileHiddenAreSentOnShowing) {
  open();
  live();
  ui->advance(2s);
  EXPECT_TRUE(inputs().empty());
  view->set_active(false);
  ports.pads[0].connected = true;
  ports.pads[0].buttons[0] = 1;
  ui->advance(3s);
  EXPECT_TRUE(inputs().empty());
  view->set_active(true);
  ui->advance(1100ms);
  auto got = inputs();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::get<Gamepad>(got[0]).pad, 0);
  // Polled every 8 ms while one is connected: a release goes out at once.
  ports.pads[0].buttons[0] = 0;
  ui->advance(20ms);
  EXPECT_FALSE(inputs().empty());
}

TEST_F(RemoteTasks, StrokesOfEightSecondsGoAndOfLessStay) {
  open();
  live();
  view->scaled_displays(Bounds{0, 0, 960, 600}, 1);
  view->begin_stroke(100, 100);
  ASSERT_EQ(view->strokes().size(), 1u);
  EXPECT_EQ(view->strokes().begin()->first, "0:n1");
  ui->advance(7900ms);
  EXPECT_EQ(view->strokes().size(), 1u);
  view->extend_stroke(120, 120);  // a new point: its time starts again
  ui->advance(7900ms);
  EXPECT_EQ(view->strokes().size(), 1u);
  const int repaints = ports.repaints;
  ui->advance(150ms);
  EXPECT_TRUE(view->strokes().empty());
  EXPECT_GT(ports.repaints, repaints);
}

TEST_F(RemoteTasks, PromptsActOnceAndNeverForAClosedView) {
  open();
  view->trash_prompt("/home/x/a.txt");
  EXPECT_EQ(ports.trash_text, "Move \u201ca.txt\u201d to the Trash on desk?");
  ports.trash_answer(std::nullopt);  // dismissed
  EXPECT_TRUE(messages().empty());
  view->trash_prompt("/home/x/a.txt");
  ports.trash_answer(1);
  EXPECT_TRUE(messages().empty());
  view->trash_prompt("/home/x/a.txt");
  ports.trash_answer(0);
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"filesTrash","path":"/home/x/a.txt"})")});
  view->send_files_prompt();
  EXPECT_EQ(ports.pick_accept, "Send");
  ports.picked(std::vector<std::string>{"/p/1", "/p/2", "/p/3"});
  std::vector<std::string> order;
  for (auto& c : queue->take_all()) {
    auto& u = std::get<viewer::command::Upload>(c);
    EXPECT_FALSE(u.folder);
    order.push_back(u.path);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"/p/1", "/p/2", "/p/3"}));
  view->upload_here_prompt("/srv/in");
  EXPECT_EQ(ports.pick_kind, PickKind::files);
  ports.picked(std::vector<std::string>{"/p/4"});
  auto c = queue->take_all();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(std::get<viewer::command::Upload>(c[0]).folder, "/srv/in");
  // A folder is picked as one and sent whole, here or into the remote folder.
  view->upload_here_prompt("/srv/in", PickKind::folder);
  EXPECT_EQ(ports.pick_accept, "Send here");
  EXPECT_EQ(ports.pick_kind, PickKind::folder);
  ports.picked(std::vector<std::string>{"/home/me/photos"});
  c = queue->take_all();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(std::get<viewer::command::Upload>(c[0]).path, "/home/me/photos");
  EXPECT_EQ(std::get<viewer::command::Upload>(c[0]).folder, "/srv/in");
  view->send_files_prompt();
  ports.picked(std::nullopt);  // cancelled
  EXPECT_TRUE(queue->take_all().empty());
  // Answers after the close: nothing acts, and the queue closed with the view.
  view->send_files_prompt();
  auto picked = ports.picked;
  view->trash_prompt("/home/x/b.txt");
  auto trash = ports.trash_answer;
  view.reset();
  EXPECT_TRUE(queue->closed());
  picked(std::vector<std::string>{"/p/5"});
  trash(0);
  EXPECT_TRUE(queue->take_all().empty());
}

}  // namespace
}  // namespace quelt::app::remote
