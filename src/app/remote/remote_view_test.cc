#include "app/remote/remote_view.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/remote/fake_ports_test.h"
#include "app/remote/sent_testing.h"
#include "json/record.h"
#include "messages/client_msg.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

struct Queued {
  std::vector<InputEvent> inputs;
  std::vector<json> messages;  // the view's JSON and the engine's messages, as JSON
  std::vector<std::pair<std::string, std::optional<std::string>>> uploads;
  std::vector<viewer::command::Blob> blobs;
  size_t count(std::string_view t) const {
    return std::count_if(messages.begin(), messages.end(), [&](const json& m) { return m.value("t", "") == t; });
  }
};

struct RemoteViewTest : ::testing::Test {
  testing::TempDir dir;
  testing::ScopedEnv config{"QUELT_CONFIG_DIR", (dir.path() / "cfg").string()};
  testing::ScopedEnv no_session{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  testing::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
  FakePorts ports;
  std::shared_ptr<viewer::ViewerShared> shared = std::make_shared<viewer::ViewerShared>();
  std::shared_ptr<viewer::CommandQueue> queue = std::make_shared<viewer::CommandQueue>();
  std::unique_ptr<RemoteView> view;

  viewer::Target target() {
    viewer::Target t;
    t.name = "desk";
    t.address = "desk.lan:8443";
    return t;
  }
  void open() {
    view = std::make_unique<RemoteView>(viewer::Viewer(target(), shared, queue), ui, ports);
    ui->run_ready();
  }
  Queued take() {
    Queued q;
    for (auto& c : queue->take_all()) {
      if (auto* i = std::get_if<viewer::command::Input>(&c)) q.inputs.push_back(i->event);
      if (auto j = sent_json(c)) q.messages.push_back(std::move(*j));
      if (auto* u = std::get_if<viewer::command::Upload>(&c)) q.uploads.emplace_back(u->path, u->folder);
      if (auto* b = std::get_if<viewer::command::Blob>(&c)) q.blobs.push_back(*b);
    }
    return q;
  }
  void displays(size_t n) {
    std::vector<viewer::RemoteDisplay> d(n, viewer::RemoteDisplay{0, 1920, 1080, 0, 0, 0, 0});
    std::vector<messages::DisplayEntry> entries(n);
    shared->host.set_displays(d, entries);
  }
  void live(bool clipboard = true, bool gamepad = true) {
    messages::server::Welcome w;
    w.computer = "Desk PC";
    w.perms.clipboard = clipboard;
    w.features.gamepad = gamepad;
    shared->host.set_welcome(w);
    shared->link_state.set(viewer::LinkLive{});
  }
};

TEST_F(RemoteViewTest, ConstructionReadsPrefsTitlesFocusesAndTakesTheClipboardNumber) {
  std::filesystem::create_directories(dir.path() / "cfg");
  std::ofstream(dir.path() / "cfg" / "viewer.json") << R"({"desk.lan:8443":{"volume":1.7,"audio":false}})";
  ports.seq = 41;
  open();
  EXPECT_EQ(shared->volume.load(), 1.0f);
  EXPECT_EQ(view->volume_percent(), 100);
  EXPECT_FALSE(shared->sound_wanted.load());
  EXPECT_EQ(ports.titles, std::vector<std::string>{"desk \u00b7 Quelt"});
  EXPECT_EQ(ports.focus_screen_calls, 1);
  EXPECT_EQ(view->clip_seq(), 41u);
  EXPECT_EQ(view->computer_name(), "desk");
  live();
  EXPECT_EQ(view->computer_name(), "Desk PC");
  EXPECT_TRUE(view->feature("gamepad"));
  EXPECT_FALSE(view->feature("windows"));
  EXPECT_FALSE(view->feature("nonsense"));
}

TEST_F(RemoteViewTest, VolumeAndInputs) {
  open();
  view->volume_changed(35, false);
  EXPECT_FLOAT_EQ(shared->volume.load(), 0.35f);
  EXPECT_FALSE(viewer::load_machine_prefs("desk.lan:8443").volume);
  view->volume_changed(60, true);
  EXPECT_FLOAT_EQ(*viewer::load_machine_prefs("desk.lan:8443").volume, 0.6f);
  EXPECT_EQ(view->token_submitted("  tok \n"), "tok");
  EXPECT_FALSE(view->token_submitted("   "));
  EXPECT_FALSE(view->chat_submitted("  "));
  EXPECT_TRUE(view->chat_submitted(" hi "));
  auto q = take();
  ASSERT_EQ(q.messages.size(), 1u);
  EXPECT_EQ(q.messages[0], json({{"t", "chat"}, {"text", " hi "}}));
}

TEST_F(RemoteViewTest, ViewportSentOnChangeHeldBackSmallAndAgainAfterAWelcome) {
  open();
  displays(1);
  view->scaled_displays(Bounds{0, 0, 960, 600}, 2);
  view->scaled_displays(Bounds{0, 0, 960, 600}, 2);  // unchanged: not again
  auto q = take();
  ASSERT_EQ(q.count("viewport"), 1u);
  EXPECT_EQ(q.messages[0]["streams"], json::parse("[[1920,1080]]"));
  view->scaled_displays(Bounds{0, 0, 8, 600}, 2);  // 16 device px wide
  EXPECT_EQ(take().count("viewport"), 0u);
  view->scaled_displays(Bounds{0, 0, 480, 300}, 2);
  q = take();
  ASSERT_EQ(q.count("viewport"), 1u);
  EXPECT_EQ(q.messages[0]["streams"], json::parse("[[960,540]]"));
  shared->events.push(messages::ServerMsg(messages::server::Welcome{}));
  ui->run_ready();
  view->scaled_displays(Bounds{0, 0, 480, 300}, 2);
  EXPECT_EQ(take().count("viewport"), 1u);
}

TEST_F(RemoteViewTest, PointerButtonsAndWheel) {
  open();
  displays(1);
  view->scaled_displays(Bounds{0, 0, 960, 600}, 1);
  (void)take();
  view->mouse_down(Button::left, 480, 300);  // not Live yet: nothing
  EXPECT_TRUE(take().inputs.empty());
  live();
  struct Case {
    Button button;
    std::optional<uint8_t> wire;
  };
  for (const Case c : {Case{Button::left, 0}, Case{Button::middle, 1}, Case{Button::right, 2},
                       Case{Button::back, std::nullopt}, Case{Button::forward, std::nullopt}}) {
    view->mouse_down(c.button, 240, 165);
    view->mouse_up(c.button, 240, 165);
    const auto q = take();
    std::vector<InputEvent> want = {MouseMove{0.25f, 0.25f, 0}};
    if (c.wire) want.push_back(MouseDown{*c.wire});
    want.push_back(MouseMove{0.25f, 0.25f, 0});
    if (c.wire) want.push_back(MouseUp{*c.wire});
    EXPECT_EQ(q.inputs, want) << static_cast<int>(c.button);
  }
  EXPECT_TRUE(view->pointer_over());
  view->pointer_move(-50, 300);  // outside: moves to the edge
  EXPECT_FALSE(view->pointer_over());
  EXPECT_EQ(take().inputs, std::vector<InputEvent>{(MouseMove{0, 0.5f, 0})});
  struct Wheel {
    WheelDelta delta;
    Scroll scroll;
  };
  for (const Wheel w :
       {Wheel{{0, -1, true}, {0, 16}}, Wheel{{0, 3, true}, {0, -48}}, Wheel{{-2.5f, 0, false}, {2.5f, 0}}}) {
    view->wheel(w.delta);
    EXPECT_EQ(take().inputs, std::vector<InputEvent>{w.scroll});
  }
}

TEST_F(RemoteViewTest, KeysTextAndDroppedFiles) {
  open();
  KeyPress ctrl_c{"c", "\x03", true};
  EXPECT_EQ(view->key_down(ctrl_c), KeyOutcome::sent);
  EXPECT_EQ(take().inputs, (std::vector<InputEvent>{KeyDown{8}, KeyUp{8}}));
  KeyPress a{"a", "a"};
  EXPECT_EQ(view->key_down(a), KeyOutcome::text);
  EXPECT_TRUE(take().inputs.empty());
  view->text_input("a");
  auto q = take();
  ASSERT_EQ(q.inputs.size(), 1u);
  EXPECT_EQ(std::get<Text>(q.inputs[0]).view(), "a");
  EXPECT_EQ(view->key_down(KeyPress{"enter", "\r"}), KeyOutcome::sent);
  EXPECT_EQ(view->key_down(KeyPress{"mediaplay", ""}), KeyOutcome::propagate);
  (void)take();
  view->drag_files();
  view->drag_files();
  EXPECT_TRUE(view->drag_hover());
  view->drop_files({"/tmp/a", "/tmp/b", "/tmp/c"});
  EXPECT_FALSE(view->drag_hover());
  q = take();
  using Up = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(q.uploads, (std::vector<Up>{{"/tmp/a", std::nullopt}, {"/tmp/b", std::nullopt}, {"/tmp/c", std::nullopt}}));
}

TEST_F(RemoteViewTest, CaptureFollowsFocusActivityAndTheLinkAndEscapeReleasesIt) {
  open();
  view->sync_key_hooks();
  EXPECT_EQ(ports.hooks, 0);  // not Live
  live();
  ui->run_ready();  // the change notice runs the sync
  EXPECT_TRUE(view->keys_captured());
  EXPECT_EQ(ports.hooks, 1);
  // The hook's own sender keeps the queue open beside the view's.
  ASSERT_TRUE(ports.hook_sender);
  ports.relative->store(true);  // the hook hid the pointer
  EXPECT_EQ(view->key_down(KeyPress{"a", "a"}), KeyOutcome::captured);
  ports.active = false;
  view->sync_key_hooks();
  EXPECT_FALSE(view->keys_captured());
  EXPECT_EQ(ports.unhooks, 1);
  EXPECT_EQ(ports.cursor_shown, 1);
  view->sync_key_hooks();
  EXPECT_EQ(ports.cursor_shown, 1);  // shown once
  ports.active = true;
  view->sync_key_hooks();
  ASSERT_TRUE(view->keys_captured());
  ports.escape();  // Ctrl+Alt+Esc on the capture's thread: the work waits for the UI thread
  EXPECT_TRUE(view->keys_captured());
  ui->run_ready();
  EXPECT_FALSE(view->keys_captured());
  EXPECT_FALSE(view->keys_wanted());
  view->sync_key_hooks();
  EXPECT_FALSE(view->keys_captured());
  // A hook that can't start leaves no pointer hidden and is tried again.
  ports.hook_ok = false;
  view->set_keys_wanted(true);
  EXPECT_FALSE(view->keys_captured());
  ports.hook_ok = true;
  view->sync_key_hooks();
  EXPECT_TRUE(view->keys_captured());
}

TEST_F(RemoteViewTest, HidingAndClosingShowThePointerOnceAndRemoveTheHooks) {
  open();
  live();
  ui->run_ready();
  ASSERT_TRUE(view->keys_captured());
  ports.relative->store(true);
  view->set_active(false);
  EXPECT_FALSE(view->video_on());
  EXPECT_FALSE(view->keys_captured());
  EXPECT_EQ(ports.cursor_shown, 1);
  EXPECT_EQ(take().messages, std::vector<json>{json({{"t", "video"}, {"on", false}})});
  view->set_active(true);
  EXPECT_EQ(ports.titles.back(), "desk \u00b7 Quelt");
  view->sync_key_hooks();
  ASSERT_TRUE(view->keys_captured());
  ports.relative->store(true);
  view->video_off();
  EXPECT_EQ(ports.cursor_shown, 2);
  view->set_active(true);
  view->sync_key_hooks();
  ports.relative->store(true);
  const int unhooks = ports.unhooks;
  view.reset();
  EXPECT_EQ(ports.cursor_shown, 3);
  EXPECT_EQ(ports.unhooks, unhooks + 1);
  ports.hook_sender.reset();
  EXPECT_TRUE(queue->closed());  // the last sender gone
  const int repaints = ports.repaints;
  shared->events.push(messages::ServerMsg(messages::server::Welcome{}));
  ui->advance(3s);  // nothing posted for the view runs anything
  EXPECT_EQ(ports.repaints, repaints);
}

TEST_F(RemoteViewTest, OwnStrokesMapOntoTheirOwnDisplay) {
  open();
  displays(2);
  view->scaled_displays(Bounds{0, 0, 1000, 400}, 1);
  const auto rects = view->layout();
  live();
  view->set_pen_mode(true);
  (void)take();
  view->mouse_down(Button::right, rects[0].x + 5, rects[0].y + 5);
  EXPECT_FALSE(view->own_stroke());
  view->mouse_down(Button::left, rects[0].x + rects[0].w / 2, rects[0].y + rects[0].h / 2);
  ASSERT_TRUE(view->own_stroke());
  EXPECT_EQ(view->own_stroke()->id, "n1");
  // Dragged onto the second display: still the first one's edge.
  view->mouse_moved(rects[1].x + 10, rects[1].y + rects[1].h / 2, true);
  ASSERT_EQ(view->own_stroke()->points.size(), 2u);
  EXPECT_EQ(view->own_stroke()->points[1], std::make_pair(1.0f, 0.5f));
  EXPECT_TRUE(take().inputs.empty());  // no pointer events in pen mode
}

TEST_F(RemoteViewTest, PenPointsGoAtMostEvery40MsAndClearTakesOnlyOurs) {
  open();
  displays(1);
  view->scaled_displays(Bounds{0, 0, 960, 600}, 1);
  live();
  view->set_pen_mode(true);
  view->set_pen_color(3);
  (void)take();
  view->mouse_down(Button::left, 240, 165);  // the first point goes at once
  auto q = take();
  ASSERT_EQ(q.messages.size(), 1u);
  EXPECT_EQ(q.messages[0], json::parse(R"({"t":"annotate","stroke":{"id":"n1","stream":0,"color":"#0a84ff",
                                          "points":[[0.25,0.25]]}})"));
  view->mouse_moved(480, 300, true);  // within 40 ms: kept
  EXPECT_TRUE(take().messages.empty());
  ui->advance(40ms);
  view->mouse_moved(720, 435, true);
  q = take();
  ASSERT_EQ(q.messages.size(), 1u);
  EXPECT_EQ(q.messages[0]["stroke"]["points"], json::parse("[[0.5,0.5],[0.75,0.75]]"));
  view->mouse_moved(100, 100, true);
  view->mouse_up(Button::left, 100, 100);  // the end sends what is left
  q = take();
  ASSERT_EQ(q.messages.size(), 1u);
  EXPECT_EQ(q.messages[0]["stroke"]["points"].size(), 1u);
  EXPECT_FALSE(view->own_stroke());
  EXPECT_TRUE(q.inputs.empty());
  ASSERT_EQ(view->strokes().size(), 1u);
  view->pen_clear();
  EXPECT_EQ(take().messages, std::vector<json>{json({{"t", "annotateClear"}})});
  EXPECT_TRUE(view->strokes().empty());
  view->pen_done();
  EXPECT_FALSE(view->pen_mode());
}

TEST_F(RemoteViewTest, TextWithAControlCharacterIsDroppedAndFullScreenToggles) {
  open();
  view->text_input("a\tb");
  view->text_input("\xc2\x85");  // U+0085
  view->text_input("");
  EXPECT_TRUE(take().inputs.empty());
  view->text_input("\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(take().inputs.size(), 1u);
  view->toggle_full_screen();
  EXPECT_TRUE(view->full_screen());
  EXPECT_EQ(ports.full, true);
  view->toggle_full_screen();
  EXPECT_EQ(ports.full, false);
}

}  // namespace
}  // namespace quelt::app::remote
