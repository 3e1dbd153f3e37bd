#include "app/remote/toolbar.h"

#include <gtest/gtest.h>

#include "app/remote/fake_ports_test.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

std::vector<std::string> ids(const ToolbarModel& m) {
  std::vector<std::string> out;
  for (const ToolButton& b : m.buttons) out.push_back(b.id);
  return out;
}

struct Toolbar : ::testing::Test, RemoteFixture {
  void welcome(bool owner, bool browse, bool terminal, bool audio = true) {
    messages::server::Welcome w;
    w.computer = "Desk PC";
    w.perms.owner = owner;
    w.features.browse = browse;
    w.features.terminal = terminal;
    w.audio = audio;
    shared->host.set_welcome(w);
  }
  void streams(size_t listed, size_t streamed) {
    std::vector<messages::DisplayEntry> entries(listed);
    shared->host.set_displays(std::vector<viewer::RemoteDisplay>(streamed, {0, 1920, 1080}), std::move(entries));
  }
};

TEST(ToolbarTexts, StatusLine) {
  viewer::ViewerStats s;
  s.codec = "H.264";
  s.fps = 59.6;
  s.rtt_ms = 30;
  s.latency_ms = 12.2;
  s.mbps = 4.25;
  EXPECT_EQ(status_line(viewer::LinkLive{}, s, false), "H.264 \u00b7 60 fps \u00b7 15 ms \u00b7 4.2 Mb/s");
  s.latency_ms = 21.4;  // larger than half the round trip
  EXPECT_EQ(status_line(viewer::LinkLive{}, s, true),
            "H.264 \u00b7 60 fps \u00b7 21 ms \u00b7 4.2 Mb/s \u00b7 privacy on");
  EXPECT_EQ(status_line(viewer::LinkConnecting{"Connecting\u2026"}, s, true), "Connecting\u2026");
  EXPECT_EQ(status_line(viewer::LinkRefused{"Wrong token"}, s, false), "Wrong token");
}

TEST(ToolbarTexts, ProgressLineAndSizes) {
  EXPECT_EQ(progress_line({std::nullopt, "a.zip", 10, false}), "\u2193 a.zip");
  EXPECT_EQ(progress_line({200, "b.txt", 50, true}), "\u2191 b.txt 25%");
  EXPECT_EQ(progress_line({0, "c", 0, false}), "\u2193 c");
  EXPECT_EQ(progress_line({3, "d", 2, false}), "\u2193 d 66%");  // integer division
  const std::pair<uint64_t, const char*> sizes[] = {
      {0, "0 B"},          {999, "999 B"},           {1000, "1 KB"},         {999499, "999 KB"},
      {1500000, "1.5 MB"}, {999999999, "1000.0 MB"}, {2000000000, "2.0 GB"},
  };
  for (auto [n, text] : sizes) EXPECT_EQ(file_size_text(n), text) << n;
}

TEST(ToolbarTexts, FileRowsAndTitle) {
  EXPECT_EQ(files_title(""), "Home");
  EXPECT_EQ(files_title("work"), "~/work");
  const auto rows = file_rows(
      "work",
      {{.name = "docs", .dir = true, .size = 4096}, {.name = "a.txt", .size = 1500}, {.name = "empty"}, {.name = ""}});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].path, "work/docs");
  EXPECT_TRUE(rows[0].folder);
  EXPECT_EQ(rows[0].size, "");  // a folder's size isn't shown
  EXPECT_EQ(rows[1].size, "2 KB");
  EXPECT_EQ(rows[2].size, "0 B");
  EXPECT_FALSE(rows[3].folder);
  EXPECT_EQ(rows[3].path, "work/");
  EXPECT_EQ(file_rows("", {{.name = "x"}})[0].path, "x");
}

TEST_F(Toolbar, DisplaysButtonAndItsLabelByScale) {
  open();
  welcome(true, true, true);
  streams(1, 1);
  EXPECT_FALSE(remote_toolbar(*view, 14, false).find("remote-displays"));
  streams(2, 2);
  const ToolbarModel two = remote_toolbar(*view, 14, false);
  const ToolButton* d = two.find("remote-displays");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (ToolButton{"remote-displays", "monitor", "2 displays", "Displays", false}));
  EXPECT_EQ(remote_toolbar(*view, 16, false).find("remote-displays")->label, "2 displays");
  EXPECT_EQ(remote_toolbar(*view, 18, false).find("remote-displays")->label, "");
  EXPECT_EQ(remote_toolbar(*view, 18, false).find("remote-displays")->tooltip, "Displays");
  streams(2, 1);
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-displays")->label, "Display");
  // One display, but windows known.
  streams(1, 1);
  host_says(server::Windows{{{.id = 1, .app = "Mail", .title = "Inbox"}}, {}});
  ASSERT_EQ(view->windows().size(), 1u);
  EXPECT_TRUE(remote_toolbar(*view, 14, false).find("remote-displays"));
}

TEST_F(Toolbar, OwnersAloneSeeFilesAndTerminal) {
  open();
  welcome(false, true, true);
  EXPECT_EQ(ids(remote_toolbar(*view, 14, false)),
            (std::vector<std::string>{"remote-sound-btn", "remote-chat", "remote-draw", "remote-more", "remote-keys",
                                      "remote-full", "remote-close"}));
  welcome(true, true, false);
  EXPECT_TRUE(remote_toolbar(*view, 14, false).find("remote-files"));
  EXPECT_FALSE(remote_toolbar(*view, 14, false).find("remote-term"));
  welcome(true, false, true, false);
  const auto m = remote_toolbar(*view, 14, true);
  EXPECT_EQ(ids(m), (std::vector<std::string>{"remote-chat", "remote-term", "remote-draw", "remote-more", "remote-keys",
                                              "remote-full", "remote-close"}));
  EXPECT_TRUE(m.find("remote-term")->primary);
  EXPECT_EQ(*m.find("remote-close"), (ToolButton{"remote-close", "unplug", "End", "End the session", false}));
  EXPECT_EQ(m.name, "Desk PC");
  EXPECT_EQ(m.dot, LinkDot::live);
}

TEST_F(Toolbar, KeysChatFilesAndFullScreen) {
  open();
  welcome(true, true, false);
  EXPECT_EQ(*remote_toolbar(*view, 14, false).find("remote-keys"),
            (ToolButton{"remote-keys", "keyboard", "Capture keys", "", false}));
  ports.focused = true;
  view->set_keys_wanted(true);
  ASSERT_TRUE(view->keys_captured());
  EXPECT_EQ(*remote_toolbar(*view, 14, false).find("remote-keys"),
            (ToolButton{"remote-keys", "keyboard", "Ctrl+Alt+Esc", "Ctrl+Alt+Esc to release", true}));
  EXPECT_EQ(*remote_toolbar(*view, 18, false).find("remote-keys"),
            (ToolButton{"remote-keys", "keyboard", "", "Ctrl+Alt+Esc to release", true}));
  for (int i = 0; i < 3; ++i) host_says(server::Chat{"Ann", 8, "hi"});
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-chat")->label, "3");
  view->toggle_chat();
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-chat")->label, "");
  EXPECT_TRUE(view->chat_visible());
  view->toggle_files();
  EXPECT_FALSE(view->chat_visible());
  EXPECT_TRUE(remote_toolbar(*view, 14, false).find("remote-files")->primary);
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-full")->icon, "maximize");
  view->toggle_full_screen();
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-full")->icon, "minimize");
  view->toggle_draw();
  EXPECT_TRUE(remote_toolbar(*view, 14, false).find("remote-draw")->primary);
}

TEST_F(Toolbar, StatusProgressAndPrivacy) {
  open();
  welcome(true, false, false);
  shared->stats.update([](viewer::ViewerStats& s) {
    s.codec = "H.264";
    s.fps = 30;
    s.rtt_ms = 8;
  });
  host_says(server::Privacy{true});
  auto m = remote_toolbar(*view, 14, false);
  EXPECT_EQ(m.status, "H.264 \u00b7 30 fps \u00b7 4 ms \u00b7 0.0 Mb/s \u00b7 privacy on");
  EXPECT_FALSE(m.progress);
  engine_says(viewer::event::Progress{"big.iso", 50, 200, false});
  m = remote_toolbar(*view, 14, false);
  ASSERT_TRUE(m.progress);
  EXPECT_TRUE(m.progress->ends_with(" 25%")) << *m.progress;
  shared->link_state.set(viewer::LinkRefused{"The token was wrong"});
  m = remote_toolbar(*view, 14, false);
  EXPECT_EQ(m.dot, LinkDot::refused);
  EXPECT_EQ(m.status, "The token was wrong");
}

TEST_F(Toolbar, SoundButtonAndPopover) {
  open();
  welcome(true, false, false, true);
  view->toggle_sound();  // off
  EXPECT_EQ(remote_toolbar(*view, 14, false).find("remote-sound-btn")->icon, "volume-x");
  SoundPopover p = remote_sound_popover(*view);
  EXPECT_TRUE(p.has_sound);
  EXPECT_EQ(p.mute_label, "Unmute");
  EXPECT_EQ(p.mute_icon, "volume-x");
  EXPECT_FALSE(p.slider_enabled);
  EXPECT_FALSE(p.now_playing);
  view->toggle_sound();
  p = remote_sound_popover(*view);
  EXPECT_EQ(p.mute_label, "Mute");
  EXPECT_TRUE(p.slider_enabled);
  // No sound there, but something playing: the button shows, primary.
  welcome(true, false, false, false);
  EXPECT_FALSE(remote_toolbar(*view, 14, false).find("remote-sound-btn"));
  host_says(server::NowPlaying{quelt::json::Any::from_compact(R"({"title":"<b>Song</b>","playing":true})")});
  view->toggle_sound();  // off, and the host has no sound: volume-2
  const ToolbarModel playing = remote_toolbar(*view, 14, false);
  const ToolButton* b = playing.find("remote-sound-btn");
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->primary);
  EXPECT_EQ(b->icon, "volume-2");
  p = remote_sound_popover(*view);
  ASSERT_TRUE(p.now_playing);
  EXPECT_EQ(p.now_playing->title, "<b>Song</b>");
  EXPECT_EQ(p.now_playing->artist, "");
  EXPECT_TRUE(p.now_playing->playing);
  EXPECT_FALSE(p.has_sound);
}

}  // namespace
}  // namespace quelt::app::remote
