// The remote view's handlers as one table on the shared fixture: what each
// queues for the host, and that none queues or shows anything once the
// session's queue has closed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "app/remote/fake_ports_test.h"
#include "app/remote/more_menu.h"
#include "app/remote/sent_testing.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {
namespace {

using json = nlohmann::ordered_json;

// What was queued, one line a command: a control message as its JSON, an
// input event as "input", the sound switch as "audio on" or "audio off".
std::vector<std::string> queued(viewer::CommandQueue& queue) {
  std::vector<std::string> out;
  for (auto& c : queue.take_all()) {
    if (auto* m = std::get_if<viewer::command::Message>(&c);
        m && std::holds_alternative<messages::client::Audio>(m->msg)) {
      out.push_back(std::get<messages::client::Audio>(m->msg).on ? "audio on" : "audio off");
    } else if (auto j = sent_json(c)) {
      out.push_back(j->dump());
    } else if (std::holds_alternative<viewer::command::Input>(c)) {
      out.emplace_back("input");
    } else {
      out.emplace_back("other");
    }
  }
  return out;
}

std::string viewer_json(const RemoteFixture& f) {
  std::ifstream in(f.dir.path() / "cfg" / "viewer.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Row {
  const char* control;
  std::function<void(RemoteFixture&)> act;
  std::vector<std::string> want;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"\"Get files from there\u2026\" twice",
       [](RemoteFixture& f) {
         const MenuSnapshot s = menu_snapshot(*f.view);
         menu_choose(*f.view, s, MenuAction::fetch_files);
         menu_choose(*f.view, s, MenuAction::fetch_files);
       },
       {R"({"t":"pickFiles"})", R"({"t":"pickFiles"})"}},
      {"media-prev, media-play, media-next",
       [](RemoteFixture& f) {
         for (const char* a : {"previous", "toggle", "next"}) f.view->media(a);
       },
       {R"({"t":"media","action":"previous","position":null})", R"({"t":"media","action":"toggle","position":null})",
        R"({"t":"media","action":"next","position":null})"}},
      {"mute twice",
       [](RemoteFixture& f) {
         f.view->toggle_sound();
         f.view->toggle_sound();
       },
       {"audio off", "audio on"}},
      {"Enter in an empty and in a blank chat input",
       [](RemoteFixture& f) {
         EXPECT_FALSE(f.view->chat_submitted(""));
         EXPECT_FALSE(f.view->chat_submitted(" \t "));
       },
       {}},
      {"Enter in the chat input",
       [](RemoteFixture& f) { f.view->chat_submitted("hi there "); },
       {R"({"t":"chat","text":"hi there "})"}},
      {"a controller's button while the gamepad is on",
       [](RemoteFixture& f) {
         f.ports.pads[0].connected = true;
         f.ports.pads[0].buttons[0] = 1;
         f.view->forward_gamepads(f.ports.pads);
       },
       {"input", "input"}},
      {"the side pane's senders: a listing and an answer",
       [](RemoteFixture& f) {
         f.view->files_refresh();
         f.view->answer_agent({4, true, std::nullopt});
       },
       {R"({"t":"filesList","path":"","hidden":false,"req":1})",
        R"({"t":"agentAnswer","id":4,"ok":true,"note":null})"}},
  };
  return table;
}

void open_with_gamepad(RemoteFixture& f) {
  f.open();
  messages::server::Welcome w;
  w.session = 7;
  w.features.gamepad = true;
  f.shared->host.set_welcome(w);
  f.queue->take_all();
}

TEST(RemoteViewHandlers, WhatEachQueues) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.control);
    RemoteFixture f;
    open_with_gamepad(f);
    const std::string prefs_before = viewer_json(f);
    const bool sound_before = f.view->sound_on();
    r.act(f);
    EXPECT_EQ(queued(*f.queue), r.want);
    EXPECT_TRUE(f.ports.notices.empty());
    EXPECT_EQ(f.view->sound_on(), sound_before) << "every row flips the sound an even number of times";
    if (std::string_view(r.control) == "mute twice") {
      EXPECT_NE(viewer_json(f), "") << "saved";
      EXPECT_EQ(viewer::load_machine_prefs("desk.lan:8443").audio, true) << "\"audio\" as before";
    } else {
      EXPECT_EQ(viewer_json(f), prefs_before);
    }
  }
}

TEST(RemoteViewHandlers, NothingQueuedOrShownOnceTheQueueHasClosed) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.control);
    RemoteFixture f;
    open_with_gamepad(f);
    f.queue->close();
    r.act(f);
    EXPECT_TRUE(f.queue->take_all().empty());
    EXPECT_TRUE(f.ports.notices.empty());
    EXPECT_TRUE(f.ports.toasts.empty());
  }
}

TEST(RemoteViewHandlers, EnterInTheTokenFieldTakesTheTrimmedTokenAsTheButtonDoes) {
  RemoteFixture f;
  f.open();
  EXPECT_EQ(f.view->token_submitted(" secret-token \n"), "secret-token");
  EXPECT_EQ(f.view->token_submitted("  "), std::nullopt);
  EXPECT_TRUE(queued(*f.queue).empty()) << "the token opens a new connection, nothing goes on this one";
}

}  // namespace
}  // namespace quelt::app::remote
