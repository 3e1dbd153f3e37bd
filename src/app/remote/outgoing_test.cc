#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Events = std::vector<InputEvent>;

struct Outgoing : ::testing::Test, RemoteFixture {
  void SetUp() override { open(); }
};

TEST_F(Outgoing, ModifiersGoInTheirOrderThroughTheSwapTable) {
  struct Row {
    const char* name;
    bool swap;
    Modifiers now;
    Events sent;
  };
  const Row rows[] = {
      {"swap on, Ctrl", true, {.ctrl = true}, {KeyDown{55}}},
      {"swap on, Super key", true, {.meta = true}, {KeyDown{59}}},
      {"swap off, Ctrl", false, {.ctrl = true}, {KeyDown{59}}},
      {"swap off, Super key", false, {.meta = true}, {KeyDown{55}}},
      {"Shift and Alt whatever the swap", true, {.alt = true, .shift = true}, {KeyDown{56}, KeyDown{58}}},
      {"Ctrl and Shift in one event: Shift first", false, {.ctrl = true, .shift = true}, {KeyDown{56}, KeyDown{59}}},
      {"all four, Super key first",
       false,
       {.ctrl = true, .alt = true, .shift = true, .meta = true},
       {KeyDown{55}, KeyDown{56}, KeyDown{58}, KeyDown{59}}},
      {"Fn is kept but never sent", false, {.fn = true}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RemoteFixture f;
    f.open();
    f.view->swap_keys()->store(r.swap);
    f.view->modifiers_changed(r.now);
    EXPECT_EQ(f.inputs(), r.sent);
    EXPECT_EQ(f.view->modifiers_sent(), r.now);
    f.view->modifiers_changed({});  // and all up again, in the same order
    Events up;
    for (const auto& e : r.sent) up.push_back(KeyUp{std::get<KeyDown>(e).keycode});
    EXPECT_EQ(f.inputs(), up);
  }
}

TEST_F(Outgoing, ChangesWhileCapturedGoLaterAsOneDiff) {
  view->modifiers_changed({.ctrl = true});
  EXPECT_EQ(inputs(), (Events{KeyDown{59}}));
  ports.focused = true;
  view->sync_key_hooks();
  ASSERT_TRUE(view->keys_captured());
  view->modifiers_changed({.shift = true});
  view->modifiers_changed({.shift = true, .meta = true});
  EXPECT_TRUE(inputs().empty());
  view->set_keys_wanted(false);
  ASSERT_FALSE(view->keys_captured());
  view->modifiers_changed({.shift = true, .meta = true});
  EXPECT_EQ(inputs(), (Events{KeyDown{55}, KeyDown{56}, KeyUp{59}}));
}

TEST_F(Outgoing, AStrokeSendsItsFirstPointAtOnceAndTheRestEvery40Ms) {
  view->scaled_displays({0, 0, 1000, 1000}, 1);
  queue->take_all();
  view->set_pen_mode(true);
  view->begin_stroke(123.456f, 500);
  auto first = messages();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["stroke"]["id"], "n1");
  EXPECT_EQ(first[0]["stroke"]["color"], "#ff453a");
  const auto x = first[0]["stroke"]["points"][0][0].get<double>();
  EXPECT_EQ(x, 0.1235);  // four decimals on the wire, not a float's tail of digits
  for (int i = 0; i < 3; ++i) {
    ui->advance(10ms);
    view->extend_stroke(200.0f + static_cast<float>(i), 500);
  }
  EXPECT_TRUE(messages().empty());
  ui->advance(15ms);
  view->extend_stroke(300, 500);
  auto rest = messages();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0]["stroke"]["points"].size(), 4u);
  view->pen_flush(true);
  EXPECT_TRUE(messages().empty());  // nothing pending: the stroke just ends
  EXPECT_FALSE(view->own_stroke());
  // The own stroke is drawn here under this viewer's session.
  EXPECT_EQ(view->strokes().count("7:n1"), 1u);
  view->pen_clear();
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"annotateClear"})")});
  EXPECT_TRUE(view->strokes().empty());
}

TEST_F(Outgoing, TheFileBrowserAsksWithARisingNumberAndTakesOnlyItsLatestReply) {
  view->request_files("a/b/c");
  host_says(server::Files{.path = "a/b/c", .req = 1});
  view->files_up();
  // A refresh before the reply to the "up" (a file arrived just then) asks
  // for where the person went, never again for the folder they left.
  view->files_refresh();
  EXPECT_EQ(messages(), (std::vector<json>{json::parse(R"({"t":"filesList","path":"a/b/c","hidden":false,"req":1})"),
                                           json::parse(R"({"t":"filesList","path":"a/b","hidden":false,"req":2})"),
                                           json::parse(R"({"t":"filesList","path":"a/b","hidden":false,"req":3})")}));
  host_says(server::Files{.path = "a/b", .entries = {{.name = "c", .dir = true}}, .req = 2});
  EXPECT_EQ(view->files_path(), "a/b/c") << "an earlier listing's answer";
  host_says(server::Files{.path = "a/b", .entries = {{.name = "c", .dir = true}, {.name = "e"}}, .req = 3});
  EXPECT_EQ(view->files_path(), "a/b");
  EXPECT_EQ(view->files_entries(), (std::vector<messages::FileListEntry>{{.name = "c", .dir = true}, {.name = "e"}}));
  EXPECT_EQ(RemoteView::parent_path("a"), "");
  EXPECT_EQ(RemoteView::parent_path("a/b/c"), "a/b");
  view->files_open_entry({"a/b/c/d", true});
  view->files_open_entry({"a/b/c/f.txt", false});
  EXPECT_EQ(messages(), (std::vector<json>{json::parse(R"({"t":"filesList","path":"a/b/c/d","hidden":false,"req":4})"),
                                           json::parse(R"({"t":"filesFetch","path":"a/b/c/f.txt"})")}));
}

TEST_F(Outgoing, SendHereUploadsIntoTheCurrentFolderAndTrashAsksFirst) {
  host_says(server::Files{.path = "docs"});
  view->files_send();
  ASSERT_TRUE(ports.picked);
  EXPECT_EQ(ports.pick_accept, "Send here");
  ports.picked(std::vector<std::string>{(dir.path() / "a.txt").string()});
  std::vector<viewer::command::Upload> uploads;
  for (auto& c : queue->take_all())
    if (auto* u = std::get_if<viewer::command::Upload>(&c)) uploads.push_back(*u);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].path, (dir.path() / "a.txt").string());
  EXPECT_EQ(uploads[0].folder, "docs");
  // Once all of it is there it is said, and the open files pane shows it.
  view->toggle_files();
  (void)messages();
  view->handle_host_message(viewer::event::Uploaded{"sendme", 2, true});
  view->handle_host_message(viewer::event::Uploaded{"a.txt", 1, false});
  view->handle_host_message(viewer::event::Uploaded{"tree", 3, true, 2});
  EXPECT_EQ(ports.notices,
            (std::vector<Notice>{{Notice::Kind::success, "Sent \u201csendme\u201d (2 files)"},
                                 {Notice::Kind::success, "Sent \u201ca.txt\u201d"},
                                 {Notice::Kind::success,
                                  "Sent \u201ctree\u201d (3 files); 2 links in it were left out: links aren't sent"}}));
  const json again = json::parse(R"({"t":"filesList","path":"docs","hidden":false})");
  auto sent = messages();
  ASSERT_EQ(sent.size(), 3u);
  for (json& m : sent) m.erase("req");
  EXPECT_EQ(sent, (std::vector<json>{again, again, again}));
  view->trash_prompt("docs/old.txt");
  EXPECT_EQ(ports.trash_text, "Move \u201cold.txt\u201d to the Trash on desk?");
  ports.trash_answer(1);
  EXPECT_TRUE(messages().empty());  // Cancel keeps it
  view->trash_prompt("docs/old.txt");
  ports.trash_answer(0);
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"filesTrash","path":"docs/old.txt"})")});
}

TEST_F(Outgoing, AnAgentAnswerSendsItsNoteOrNullAndDropsTheQuestion) {
  host_says(server::AgentAsk{3, "confirm", "a", std::nullopt});
  host_says(server::AgentAsk{4, "confirm", "b", std::nullopt});
  view->answer_agent({3, true, std::nullopt});
  view->answer_agent({4, false, "not now"});
  EXPECT_EQ(messages(), (std::vector<json>{json::parse(R"({"t":"agentAnswer","id":3,"ok":true,"note":null})"),
                                           json::parse(R"({"t":"agentAnswer","id":4,"ok":false,"note":"not now"})")}));
  EXPECT_TRUE(view->agent_asks().empty());
}

TEST_F(Outgoing, TheTogglesOpenAndCloseTheirPanes) {
  host_says(server::Chat{"Ann", 8, "x"});
  EXPECT_EQ(view->unread(), 1u);
  view->toggle_chat();
  EXPECT_EQ(view->side_panel(), SidePanel::chat);
  EXPECT_TRUE(view->chat_visible());
  EXPECT_EQ(view->unread(), 0u);
  view->toggle_files();
  EXPECT_EQ(view->side_panel(), SidePanel::files);
  EXPECT_FALSE(view->chat_visible());
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"filesList","path":"","hidden":false,"req":1})")});
  view->toggle_files();
  EXPECT_EQ(view->side_panel(), SidePanel::none);
  view->toggle_draw();
  EXPECT_TRUE(view->pen_mode());
  ports.focused = false;
  view->toggle_keys();
  EXPECT_EQ(ports.focus_screen_calls > 0, true);
  EXPECT_TRUE(view->keys_captured());
  view->toggle_keys();
  EXPECT_FALSE(view->keys_captured());
}

}  // namespace
}  // namespace quelt::app::remote
