#include <gtest/gtest.h>

#include <functional>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"
#include "base/base64.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {
namespace {

using json = nlohmann::ordered_json;
using Notices = std::vector<std::pair<bool, std::string>>;
using Toasts = std::vector<std::pair<std::string, std::string>>;

struct HostMessages : ::testing::Test, RemoteFixture {};

// One row: how the view is set up, what the host says, what must follow.
struct Case {
  const char* name;
  std::optional<uint64_t> session = 7;
  std::optional<std::string> panels;
  std::vector<uint32_t> displays = {1};
  std::function<void(RemoteFixture&)> before = nullptr;
  std::vector<const char*> said;
  std::function<void(RemoteFixture&)> check;
};

const std::string kPng = base64::encode(std::string("\x89PNG\r\n\x1a\n", 8));

std::vector<Case> cases() {
  return {
      {.name = "own chat line by the welcome's session",
       .said = {R"({"t":"chat","sender":7,"from":"Me","text":"hi"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->chat_log(), (std::vector<ChatLine>{{"Me", "hi", true}}));
             EXPECT_EQ(f.view->unread(), 0u);
             EXPECT_TRUE(f.ports.notices.empty());
           }},
      {.name = "no sender and no welcome is own too",
       .session = std::nullopt,
       .said = {R"({"t":"chat","from":"Me","text":"hi"})"},
       .check =
           [](RemoteFixture& f) {
             ASSERT_EQ(f.view->chat_log().size(), 1u);
             EXPECT_TRUE(f.view->chat_log()[0].mine);
             EXPECT_EQ(f.view->unread(), 0u);
           }},
      {.name = "someone else's while the chat is hidden and the window inactive",
       .before = [](RemoteFixture& f) { f.ports.active = false; },
       .said = {R"({"t":"chat","sender":8,"from":"Ann","text":"<b>hi</b>"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->unread(), 1u);
             EXPECT_EQ(f.ports.notices, (Notices{{false, "Ann: <b>hi</b>"}}));
             EXPECT_EQ(f.ports.toasts, (Toasts{{"Ann \u00b7 desk", "<b>hi</b>"}}));
           }},
      {.name = "someone else's while the chat shows",
       .before = [](RemoteFixture& f) { f.view->toggle_chat(); },
       .said = {R"({"t":"chat","sender":8,"from":"Ann","text":"hi"})"},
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
             for (int i = 0; i < 1005; ++i)
               f.handle(json{{"t", "chat"}, {"sender", 7}, {"text", std::to_string(i)}}.dump());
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
       .said = {R"({"t":"files","req":3,"path":"old","entries":[1]})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->files_req(), 4u);
             EXPECT_EQ(f.view->files_path(), "");
             EXPECT_TRUE(f.view->files_entries().empty());
             f.handle(R"({"t":"files","path":"docs","entries":[{"name":"a"}],"error":"slow"})");
             EXPECT_EQ(f.view->files_path(), "docs");
             EXPECT_EQ(f.view->files_entries(), json::parse(R"([{"name":"a"}])"));
             EXPECT_EQ(f.view->files_error(), "slow");
             f.handle(R"({"t":"files","req":4,"path":"x","entries":"no"})");
             EXPECT_EQ(f.view->files_path(), "x");
             EXPECT_EQ(f.view->files_entries(), json::array());
             EXPECT_EQ(f.view->files_error(), std::nullopt);
           }},
      {.name = "progress to its total clears, without a total shows none",
       .said = {R"({"t":"_progress","done":3,"total":10,"name":"a.txt","dir":"up"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->transfer(), (Transfer{10, "a.txt", 3, true}));
             f.handle(R"({"t":"_progress","done":10,"total":10,"name":"a.txt"})");
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             f.handle(R"({"t":"_progress","done":10,"name":"b"})");
             EXPECT_EQ(f.view->transfer(), (Transfer{std::nullopt, "b", 10, false}));
             f.handle(R"({"t":"_file","name":"b"})");
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             EXPECT_EQ(f.ports.notices, (Notices{{false, "b is in your Downloads"}}));
           }},
      {.name = "a failed upload",
       .said = {R"({"t":"_progress","done":1,"name":"c"})", R"({"t":"_uploadFailed","name":"c","error":"full"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.view->transfer(), std::nullopt);
             EXPECT_EQ(f.ports.notices, (Notices{{true, "Couldn't send c: full"}}));
           }},
      {.name = "sharp without mode is on, off is off",
       .said = {R"({"t":"sharp"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_TRUE(f.view->sharp());
             f.handle(R"({"t":"sharp","mode":"off"})");
             EXPECT_FALSE(f.view->sharp());
             f.handle(R"({"t":"sharp","mode":1})");
             EXPECT_TRUE(f.view->sharp());
           }},
      {.name = "notices: unauthorized says nothing, an empty notice nothing",
       .said = {R"({"t":"error","msg":"unauthorized"})", R"({"t":"error","msg":"denied"})",
                R"({"t":"_error","msg":"lost"})", R"({"t":"notice","msg":""})", R"({"t":"notice","msg":"ok"})",
                R"({"t":"micReady"})", R"({"t":"fileSaved","path":"/tmp/a"})",
                R"({"t":"recording","on":true,"path":"/r"})", R"({"t":"recording","on":false,"path":"/r.mp4"})",
                R"({"t":"recording","on":false,"path":5})", R"({"t":"cursor","msg":"x"})", R"({"t":7})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.ports.notices, (Notices{{true, "denied"},
                                                 {true, "lost"},
                                                 {false, "ok"},
                                                 {false, "The microphone is ready there."},
                                                 {false, "Saved there: /tmp/a"},
                                                 {false, "Recording saved there: /r.mp4"}}));
             EXPECT_FALSE(f.view->recording());
           }},
      {.name = "flags, windows, update, now playing, agent status",
       .said = {R"({"t":"privacy","on":true})", R"({"t":"extended","on":1})", R"({"t":"windows","windows":[{"id":2}]})",
                R"({"t":"updateAvailable","version":"2.1"})", R"({"t":"nowPlaying","info":{"title":"Song"}})",
                R"({"t":"agentStatus","status":{"paused":true}})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_TRUE(f.view->privacy());
             EXPECT_FALSE(f.view->extended());
             EXPECT_EQ(f.view->windows(), json::parse(R"([{"id":2}])"));
             EXPECT_EQ(f.view->update_version(), "2.1");
             EXPECT_EQ(f.view->now_playing(), json::parse(R"({"title":"Song"})"));
             EXPECT_EQ(f.view->agent_status(), json::parse(R"({"paused":true})"));
             f.handle(R"({"t":"nowPlaying","info":{"title":3}})");
             EXPECT_EQ(f.view->now_playing(), std::nullopt);
             f.handle(R"({"t":"updateAvailable"})");
             EXPECT_EQ(f.view->update_version(), std::nullopt);
           }},
      {.name = "colours: blue, and zz or empty give the first of the palette",
       .said = {R"({"t":"annotate","sender":1,"stroke":{"id":"a","stream":2,"color":"#0a84ff","points":[[0.5,0.25]]}})",
                R"({"t":"annotate","sender":1,"stroke":{"id":"b","color":"zz"}})",
                R"({"t":"annotate","sender":1,"stroke":{"id":"c","color":""}})",
                R"({"t":"annotate","sender":1,"stroke":{"id":"d","color":"##+ffd60a"}})",
                R"({"t":"annotate","sender":1,"stroke":{"id":"e","color":"1ffffffff"}})"},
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
       .said =
           {R"({"t":"annotate","sender":1,"stroke":{"id":5,"color":"#32d74b","points":[[0,0]]}})",
            R"({"t":"annotate","sender":1,"stroke":{"id":5,"color":"#ffffff","points":[[1,1],"x",[2],[0.5,"y"],[0.5,0.5,9]]}})"},
       .check =
           [](RemoteFixture& f) {
             const Stroke& s = f.view->strokes().at("1:5");
             EXPECT_EQ(s.rgb, 0x32d74bu);
             EXPECT_EQ(s.points, (std::vector<std::pair<float, float>>{{0, 0}, {1, 1}, {0.5f, 0.5f}}));
           }},
      {.name = "annotateClear touches only its own sender",
       .said = {R"({"t":"annotate","sender":"ab","stroke":{"id":1}})",
                R"({"t":"annotate","sender":"abc","stroke":{"id":1}})",
                R"({"t":"annotate","sender":1,"stroke":{"id":1}})", R"({"t":"annotate","sender":12,"stroke":{"id":1}})",
                R"({"t":"annotateClear","sender":"ab"})", R"({"t":"annotateClear","sender":1})"},
       .check =
           [](RemoteFixture& f) {
             std::vector<std::string> keys;
             for (const auto& [k, v] : f.view->strokes()) keys.push_back(k);
             EXPECT_EQ(keys, (std::vector<std::string>{R"("abc":1)", "12:1"}));
           }},
      {.name = "thumbs: the low 32 bits, only listed displays, the undecodable skipped",
       .displays = {1, 2, 3},
       .check =
           [](RemoteFixture& f) {
             f.handle(json{{"t", "thumbs"},
                           {"thumbs",
                            {{{"id", 4294967297ull}, {"png", kPng}},
                             {{"id", 2}, {"png", kPng.substr(0, kPng.size() - 1)}},
                             {{"id", -3}, {"png", kPng}},
                             {{"id", 9}, {"png", kPng}},
                             {{"id", 3}}}}}
                          .dump());
             ASSERT_EQ(f.view->thumbs().size(), 1u);
             EXPECT_EQ(*f.view->thumbs().at(1), std::string("\x89PNG\r\n\x1a\n", 8));
             // The host's display 1 went away: its preview goes with the next.
             f.shared->host.set_displays({{0, 1920, 1080}}, std::vector<messages::DisplayEntry>{{.id = 3}});
             f.handle(json{{"t", "thumbs"}, {"thumbs", {{{"id", 3}, {"png", kPng}}}}}.dump());
             ASSERT_EQ(f.view->thumbs().size(), 1u);
             EXPECT_EQ(f.view->thumbs().count(3), 1u);
           }},
      {.name = "agent questions: toast while inactive, asked again replaces, answered leaves",
       .before = [](RemoteFixture& f) { f.ports.active = false; },
       .said = {R"({"t":"agentAsk","id":1,"text":"Delete?"})", R"({"t":"agentAsk","id":2,"text":"Send?"})",
                R"({"t":"agentAsk","id":1,"text":"Delete now?"})", R"({"t":"agentAnswered","id":2.0})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.ports.toasts.size(), 3u);
             EXPECT_EQ(f.ports.toasts[0], (std::pair<std::string, std::string>{"An agent on desk", "Delete?"}));
             EXPECT_EQ(f.view->agent_asks(), json::parse(R"([{"t":"agentAsk","id":1,"text":"Delete now?"},
                                                        {"t":"agentAsk","id":2,"text":"Send?"}])"));
             f.handle(R"({"t":"agentAnswered","id":2})");
             EXPECT_EQ(f.view->agent_asks().size(), 1u);
           }},
      {.name = "clipboard with a picture asks for it, then writes it here",
       .said = {R"({"t":"clipboard","text":"","image":true})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_EQ(f.messages(), std::vector<json>{json::parse(R"({"t":"clipboardImage","id":1})")});
             EXPECT_TRUE(f.ports.written.empty());  // nothing to write yet
             f.handle(R"({"t":"_clipboardImage"})");
             EXPECT_TRUE(f.ports.written.empty());  // the engine has none
             f.ports.clip = {"local", "<i>l</i>", false};
             f.shared->host.set_clip({"image/png", {1, 2}});
             f.handle(R"({"t":"_clipboardImage"})");
             EXPECT_EQ(f.ports.pictures, std::vector<std::string>{"image/png"});
             EXPECT_EQ(f.ports.written.back(),
                       (std::pair<std::string, std::optional<std::string>>{"local", "<i>l</i>"}));
             EXPECT_EQ(f.view->clip_seq(), f.ports.seq);
           }},
      {.name = "panels chat files opens the files and asks for the listing",
       .panels = "chat files",
       .said = {R"({"t":"welcome","host_os":"linux","features":{"windows":true},"computer":"Study"})"},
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
       .said = {R"({"t":"welcome","computer":""})"},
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
             f.handle(R"({"t":"welcome","computer":""})");
             EXPECT_EQ(f.ports.titles.size(), titles);  // an empty name keeps the title
           }},
      {.name = "the swap: off for this system's host, a saved one wins",
       .said = {R"({"t":"welcome","host_os":"linux"})"},
       .check =
           [](RemoteFixture& f) {
             EXPECT_FALSE(f.view->swap_keys()->load());
             f.handle(R"({"t":"welcome"})");
             EXPECT_FALSE(f.view->swap_keys()->load());
             viewer::viewer_prefs_set_flag("desk.lan:8443", viewer::PrefFlag::kSwap, true);
             f.handle(R"({"t":"welcome","host_os":"linux"})");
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
    for (const char* text : c.said) f.handle(text);
    c.check(f);
  }
}

}  // namespace
}  // namespace quelt::app::remote
