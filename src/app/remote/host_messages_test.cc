#include <gtest/gtest.h>

#include <functional>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"
#include "base/base64.h"
#include "json/record.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;
using json = nlohmann::ordered_json;
using viewer::ViewerEvent;
using Notices = std::vector<Notice>;
using Toasts = std::vector<std::pair<std::string, std::string>>;

struct HostMessages : ::testing::Test, RemoteFixture {};

// One row: how the view is set up, what the host says, what must follow.
struct Case {
  const char* name;
  std::optional<uint64_t> session = 7;
  std::optional<std::string> panels{};
  std::vector<uint32_t> displays = {1};
  std::function<void(RemoteFixture&)> before = nullptr;
  std::vector<ViewerEvent> said{};
  std::function<void(RemoteFixture&)> check;
};

ViewerEvent host(messages::ServerMsg msg) { return ViewerEvent(std::move(msg)); }

ViewerEvent stroke(uint64_t sender, std::string stroke_json) {
  return host(server::Annotate{sender, quelt::json::Any::from_compact(std::move(stroke_json))});
}

server::Welcome welcome(std::string host_os = "", std::string computer = "", bool windows = false) {
  server::Welcome w;
  w.host_os = std::move(host_os);
  w.computer = std::move(computer);
  w.features.windows = windows;
  return w;
}

const std::string kPng = base64::encode(std::string("\x89PNG\r\n\x1a\n", 8));

std::vector<Case> cases() {
  return {
      {.name = "own chat line by the welcome's session",
       .said = {host(server::Chat{"Me", 7, "hi"})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->chat_log(), (std::vector<ChatLine>{{"Me", "hi", true}}));
             EXPECT_EQ(f.view->unread(), 0u);
             EXPECT_TRUE(f.ports.notices.empty());
           }},
      {.name = "no sender and no welcome is own too",
       .session = std::nullopt,
       .said = {host(server::Chat{"Me", 0, "hi"})},
       .check =
           [](RemoteFixture& f) {
             ASSERT_EQ(f.view->chat_log().size(), 1u);
             EXPECT_TRUE(f.view->chat_log()[0].mine);
             EXPECT_EQ(f.view->unread(), 0u);
           }},
      {.name = "the computer's own line is someone else's once welcomed",
       .said = {host(server::Chat{"This computer", 0, "hello"})},
       .check =
           [](RemoteFixture& f) {
             ASSERT_EQ(f.view->chat_log().size(), 1u);
             EXPECT_FALSE(f.view->chat_log()[0].mine);
             EXPECT_EQ(f.view->unread(), 1u);
           }},
      {.name = "someone else's while the chat is hidden and the window inactive",
       .before = [](RemoteFixture& f) { f.ports.active = false; },
       .said = {host(server::Chat{"Ann", 8, "<b>hi</b>"})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->unread(), 1u);
             EXPECT_EQ(f.ports.notices, (Notices{{Notice::Kind::success, "Ann: <b>hi</b>"}}));
             EXPECT_EQ(f.ports.toasts, (Toasts{{"Ann \u00b7 desk", "<b>hi</b>"}}));
           }},
      {.name = "someone else's while the chat shows",
       .before = [](RemoteFixture& f) { f.view->toggle_chat(); },
       .said = {host(server::Chat{"Ann", 8, "hi"})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->chat_log(), (std::vector<ChatLine>{{"Ann", "hi", false}}));
             EXPECT_EQ(f.view->unread(), 0u);
             EXPECT_TRUE(f.ports.notices.empty());
             EXPECT_TRUE(f.ports.toasts.empty());
           }},
      {.name = "the chat log keeps the newest thousand",
       .before =
           [](RemoteFixture& f) {
             for (int i = 0; i < 1005; ++i) f.host_says(server::Chat{"", 7, std::to_string(i)});
           },
       .check =
           [](RemoteFixture& f) {
             ASSERT_EQ(f.view->chat_log().size(), kChatLogLimit);
             EXPECT_EQ(f.view->chat_log().front().text, "5");
             EXPECT_EQ(f.view->chat_log().back().text, "1004");
           }},
      {.name = "a stale listing changes nothing, one without req is taken",
       .before =
           [](RemoteFixture& f) {
             for (int i = 0; i < 4; ++i) f.view->request_files("");
           },
       .said = {host(server::Files{.path = "old", .entries = {{.name = "x"}}, .req = 3})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->files_req(), 4u);
             EXPECT_EQ(f.view->files_path(), "");
             EXPECT_TRUE(f.view->files_entries().empty());
             f.host_says(server::Files{.path = "docs", .entries = {{.name = "a"}}, .error = "slow"});
             EXPECT_EQ(f.view->files_path(), "docs");
             EXPECT_EQ(f.view->files_entries(), (std::vector<messages::FileListEntry>{{.name = "a"}}));
             EXPECT_EQ(f.view->files_error(), "slow");
             f.host_says(server::Files{.path = "x", .req = 4});
             EXPECT_EQ(f.view->files_path(), "x");
             EXPECT_TRUE(f.view->files_entries().empty());
             EXPECT_EQ(f.view->files_error(), std::nullopt);
           }},
      {.name = "progress to its total clears, without a total shows none",
       .said = {viewer::event::Progress{"a.txt", 3, 10, true}},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->transfer(), (Transfer{10, "a.txt", 3, true}));
             f.engine_says(viewer::event::Progress{"a.txt", 10, 10, false});
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             f.engine_says(viewer::event::Progress{"b", 10, std::nullopt, false});
             EXPECT_EQ(f.view->transfer(), (Transfer{std::nullopt, "b", 10, false}));
             f.engine_says(viewer::event::FileSaved{"b", "/home/me/Downloads/b", 10});
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             EXPECT_EQ(f.ports.notices, (Notices{{Notice::Kind::success, "b is in your Downloads"}}));
           }},
      {.name = "a failed upload",
       .said = {viewer::event::Progress{"c", 1, std::nullopt, true}, viewer::event::UploadFailed{"c", "full"}},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             EXPECT_EQ(f.ports.notices, (Notices{{Notice::Kind::error, "Couldn't send c: full"}}));
           }},
      {.name = "sharp without mode is on, off is off",
       .said = {host(server::Sharp{})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_TRUE(f.view->sharp());
             f.host_says(server::Sharp{"off"});
             EXPECT_FALSE(f.view->sharp());
             f.host_says(server::Sharp{"4:2:2"});
             EXPECT_TRUE(f.view->sharp());
           }},
      {.name = "notices: unauthorized says nothing, an empty notice nothing",
       .said = {host(server::Error{"unauthorized"}), host(server::Error{"denied"}), viewer::event::Failed{"lost"},
                host(server::Notice{""}), host(server::Notice{"ok"}), host(server::MicReady{}),
                host(server::FileSaved{"a", "/tmp/a"}), host(server::Recording{true, "/r"}),
                host(server::Recording{false, "/r.mp4"}), host(server::Recording{false, std::nullopt}),
                host(server::Cursor{})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.ports.notices, (Notices{{Notice::Kind::error, "denied"},
                                                 {Notice::Kind::error, "lost"},
                                                 {Notice::Kind::success, "ok"},
                                                 {Notice::Kind::success, "The microphone is ready there."},
                                                 {Notice::Kind::success, "Saved there: /tmp/a"},
                                                 {Notice::Kind::success, "Recording saved there: /r.mp4"}}));
             EXPECT_FALSE(f.view->recording());
           }},
      {.name = "flags, windows, update, now playing, agent status",
       .said = {host(server::Privacy{true}), host(server::Extended{false}),
                host(server::Windows{{{.id = 2, .title = "Mail"}}, {}}), host(server::UpdateAvailable{"2.0", "2.1"}),
                host(server::NowPlaying{quelt::json::Any::from_compact(R"({"title":"Song","playing":true})")}),
                host(server::AgentStatus{{.paused = true}})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_TRUE(f.view->privacy());
             EXPECT_FALSE(f.view->extended());
             EXPECT_EQ(f.view->windows(), (std::vector<messages::WindowEntry>{{.id = 2, .title = "Mail"}}));
             EXPECT_EQ(f.view->update_version(), "2.1");
             EXPECT_EQ(f.view->now_playing(), (NowPlaying{"Song", "", true}));
             EXPECT_EQ(f.view->agent_status(), (messages::AgentRunState{.paused = true}));
             // What the watcher passes through without a title plays nothing here.
             f.host_says(server::NowPlaying{quelt::json::Any::from_compact(R"({"title":3})")});
             EXPECT_EQ(f.view->now_playing(), std::nullopt);
             f.host_says(server::NowPlaying{quelt::json::Any::from_compact("[]")});
             EXPECT_EQ(f.view->now_playing(), std::nullopt);
             f.host_says(server::UpdateAvailable{});
             EXPECT_EQ(f.view->update_version(), std::nullopt);
           }},
      {.name = "colours: blue, and zz or empty give the first of the palette",
       .said = {stroke(1, R"({"id":"a","stream":2,"color":"#0a84ff","points":[[0.5,0.25]]})"),
                stroke(1, R"({"id":"b","color":"zz"})"), stroke(1, R"({"id":"c","color":""})"),
                stroke(1, R"({"id":"d","color":"##+ffd60a"})"), stroke(1, R"({"id":"e","color":"1ffffffff"})"),
                stroke(1, R"("not a stroke")")},
       .check =
           [](RemoteFixture& f) {
             const auto& s = f.view->strokes();
             ASSERT_EQ(s.size(), 5u);
             EXPECT_EQ(s.at(R"(1:"a")").rgb, 0x0a84ffu);
             EXPECT_EQ(s.at(R"(1:"a")").slot, 2u);
             EXPECT_EQ(s.at(R"(1:"b")").rgb, 0xff453au);
             EXPECT_EQ(s.at(R"(1:"c")").rgb, 0xff453au);
             EXPECT_EQ(s.at(R"(1:"d")").rgb, 0xffd60au);
             EXPECT_EQ(s.at(R"(1:"e")").rgb, 0xff453au);  // past 32 bits
           }},
      {.name = "a second annotate appends and keeps its colour",
       .said = {stroke(1, R"({"id":5,"color":"#32d74b","points":[[0,0]]})"),
                stroke(1, R"({"id":5,"color":"#ffffff","points":[[1,1],"x",[2],[0.5,"y"],[0.5,0.5,9]]})")},
       .check =
           [](RemoteFixture& f) {
             const Stroke& s = f.view->strokes().at("1:5");
             EXPECT_EQ(s.rgb, 0x32d74bu);
             EXPECT_EQ(s.points, (std::vector<std::pair<float, float>>{{0, 0}, {1, 1}, {0.5f, 0.5f}}));
           }},
      {.name = "annotateClear touches only its own sender",
       .said = {stroke(1, R"({"id":1})"), stroke(12, R"({"id":1})"), stroke(21, R"({"id":1})"),
                host(server::AnnotateClear{2}), host(server::AnnotateClear{1})},
       .check =
           [](RemoteFixture& f) {
             std::vector<std::string> keys;
             for (const auto& [k, v] : f.view->strokes()) keys.push_back(k);
             EXPECT_EQ(keys, (std::vector<std::string>{"12:1", "21:1"}));
           }},
      {.name = "thumbs: only listed displays, the undecodable skipped",
       .displays = {1, 2, 3},
       .check =
           [](RemoteFixture& f) {
             f.host_says(server::Thumbs{{{1, kPng}, {2, kPng.substr(0, kPng.size() - 1)}, {9, kPng}, {3, ""}}});
             ASSERT_EQ(f.view->thumbs().size(), 1u);
             EXPECT_EQ(*f.view->thumbs().at(1), std::string("\x89PNG\r\n\x1a\n", 8));
             // The host's display 1 went away: its preview goes with the next.
             f.shared->host.set_displays({{0, 1920, 1080}}, std::vector<messages::DisplayEntry>{{.id = 3}});
             f.host_says(server::Thumbs{{{3, kPng}}});
             ASSERT_EQ(f.view->thumbs().size(), 1u);
             EXPECT_EQ(f.view->thumbs().count(3), 1u);
           }},
      {.name = "agent questions: toast while inactive, asked again replaces, answered leaves",
       .before = [](RemoteFixture& f) { f.ports.active = false; },
       .said = {host(server::AgentAsk{1, "confirm", "Delete?", std::nullopt}),
                host(server::AgentAsk{2, "confirm", "Send?", std::nullopt}),
                host(server::AgentAsk{1, "confirm", "Delete now?", std::nullopt}), host(server::AgentAnswered{3})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.ports.toasts.size(), 3u);
             EXPECT_EQ(f.ports.toasts[0], (std::pair<std::string, std::string>{"An agent on desk", "Delete?"}));
             EXPECT_EQ(f.view->agent_asks(), (std::vector<server::AgentAsk>{{1, "confirm", "Delete now?", std::nullopt},
                                                                            {2, "confirm", "Send?", std::nullopt}}));
             f.host_says(server::AgentAnswered{2});
             ASSERT_EQ(f.view->agent_asks().size(), 1u);
             EXPECT_EQ(f.view->agent_asks()[0].id, 1u);
           }},
      {.name = "clipboard with a picture asks for it, then writes it here",
       .said = {host(server::Clipboard{"", std::nullopt, true})},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.messages(), std::vector<json>{json::parse(R"({"t":"clipboardImage","id":1})")});
             EXPECT_TRUE(f.ports.written.empty());  // nothing to write yet
             f.engine_says(viewer::event::ClipboardImage{});
             EXPECT_TRUE(f.ports.written.empty());  // the engine has none
             f.ports.clip = {"local", "<i>l</i>", false};
             f.shared->host.set_clip({"image/png", {1, 2}});
             f.engine_says(viewer::event::ClipboardImage{1});
             EXPECT_EQ(f.ports.pictures, std::vector<std::string>{"image/png"});
             EXPECT_EQ(f.ports.written.back(),
                       (std::pair<std::string, std::optional<std::string>>{"local", "<i>l</i>"}));
             EXPECT_EQ(f.view->clip_seq(), f.ports.seq);
           }},
      {.name = "panels chat files opens the files and asks for the listing",
       .panels = "chat files",
       .said = {host(welcome("linux", "Study", true))},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->side_panel(), SidePanel::files);
             EXPECT_EQ(f.messages(),
                       (std::vector<json>{json::parse(R"({"t":"listWindows"})"),
                                          json::parse(R"({"t":"filesList","path":"","hidden":false,"req":1})")}));
             EXPECT_EQ(f.ports.titles.back(), "Study \u00b7 Quelt");
             EXPECT_FALSE(f.view->swap_keys()->load());  // a linux host
           }},
      {.name = "panels keys-off mouse leaves the keyboard free and the pointer shown",
       .panels = "draw,sound;keys-off+mouse",
       .before =
           [](RemoteFixture& f) {
             f.ports.focused = true;
             f.view->sync_key_hooks();
             ASSERT_TRUE(f.view->keys_captured());
             f.ports.relative->store(true);  // the capture hid the pointer
           },
       .said = {host(welcome())},
       .check =
           [](RemoteFixture& f) {
             EXPECT_FALSE(f.view->keys_captured());
             EXPECT_FALSE(f.view->keys_wanted());
             EXPECT_FALSE(f.view->cursor_hidden());
             EXPECT_EQ(f.ports.unhooks, 1);
             EXPECT_EQ(f.ports.cursor_shown, 1);
             EXPECT_TRUE(f.view->pen_mode());
             EXPECT_TRUE(f.view->sound_panel());
             EXPECT_EQ(f.view->side_panel(), SidePanel::none);
             const size_t titles = f.ports.titles.size();
             f.host_says(welcome());
             EXPECT_EQ(f.ports.titles.size(), titles);  // an empty name keeps the title
           }},
      {.name = "the swap: off for this system's host, a saved one wins",
       .said = {host(welcome("linux"))},
       .check =
           [](RemoteFixture& f) {
             EXPECT_FALSE(f.view->swap_keys()->load());
             f.host_says(welcome());
             EXPECT_FALSE(f.view->swap_keys()->load());
             viewer::viewer_prefs_set_flag("desk.lan:8443", viewer::PrefFlag::kSwap, true);
             f.host_says(welcome("linux"));
             EXPECT_TRUE(f.view->swap_keys()->load());
           }},
  };
}

TEST_F(HostMessages, EachCase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    RemoteFixture f;
    std::optional<testing::ScopedEnv> panels;
    if (c.panels) panels.emplace("QUELT_APP_PANELS", *c.panels);
    f.open(c.session, c.displays);
    if (c.before) c.before(f);
    for (const ViewerEvent& e : c.said) f.engine_says(e);
    c.check(f);
  }
}

// The host's words as its own encoder writes them and the engine's reader
// reads them: a field renamed on either side changes what the view shows.
TEST_F(HostMessages, WhatTheHostsEncoderWritesReachesTheView) {
  RemoteFixture f;
  f.open();
  f.ports.active = false;
  f.view->request_files("");
  auto wire = [&](const messages::ServerMsg& msg) { f.handle(messages::server_msg_json(msg)); };
  wire(server::Chat{"Ann", 8, "the build is green"});
  wire(server::Files{.path = "docs",
                     .entries = {{.name = "notes.txt", .size = 1200}, {.name = "old", .dir = true}},
                     .ticket = "t",
                     .req = 1});
  wire(server::Recording{true, std::nullopt});
  wire(server::AgentAsk{4, "consent", "Let the agent sign in? [ab12]", std::vector<std::string>{"Once", "Always"}});
  EXPECT_EQ(f.view->chat_log(), (std::vector<ChatLine>{{"Ann", "the build is green", false}}));
  EXPECT_EQ(f.view->unread(), 1u);
  EXPECT_EQ(f.view->files_path(), "docs");
  ASSERT_EQ(f.view->files_entries().size(), 2u);
  EXPECT_EQ(f.view->files_entries()[0].size, 1200u);
  EXPECT_TRUE(f.view->files_entries()[1].dir);
  EXPECT_TRUE(f.view->recording());
  ASSERT_EQ(f.view->agent_asks().size(), 1u);
  EXPECT_EQ(f.view->agent_asks()[0].choices, (std::vector<std::string>{"Once", "Always"}));
  EXPECT_EQ(f.ports.toasts.back(),
            (std::pair<std::string, std::string>{"An agent on desk", "Let the agent sign in? [ab12]"}));
  wire(server::Recording{false, "/home/me/Videos/r.mp4"});
  EXPECT_FALSE(f.view->recording());
  EXPECT_EQ(f.ports.notices.back(), (Notice{Notice::Kind::success, "Recording saved there: /home/me/Videos/r.mp4"}));
}

}  // namespace
}  // namespace quelt::app::remote
