#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/remote/fake_ports_test.h"
#include "app/remote/remote_view.h"
#include "viewer/prefs.h"

namespace quelt::app::remote {
namespace {

namespace server = messages::server;

using json = nlohmann::ordered_json;

struct MenuCommands : ::testing::Test, RemoteFixture {
  std::vector<bool> mics() {
    std::vector<bool> out;
    for (auto& c : queue->take_all())
      if (auto* m = std::get_if<viewer::command::Mic>(&c)) out.push_back(m->on);
    return out;
  }
};

TEST_F(MenuCommands, FitSendsTheDeviceSizeThenNull) {
  open();
  view->scaled_displays({0, 40, 800, 600}, 1.25f);
  queue->take_all();
  view->fit_desktop();
  EXPECT_TRUE(view->fit());
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"fit","size":[1000,750]})")});
  EXPECT_EQ(messages().size(), 0u);
  view->fit_desktop();
  EXPECT_FALSE(view->fit());
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"fit","size":null})")});
}

TEST_F(MenuCommands, SizesDropTheFractionAndSaturate) {
  open();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    Bounds bounds;
    float scale;
    std::array<uint32_t, 2> size;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 1, {0, 0}},  // not laid out yet
      {{0, 0, 333.3f, 99.9f}, 1.5f, {499, 149}},
      {{0, 0, -5, 10}, 2, {0, 20}},
      {{0, 0, nan, 10}, 1, {0, 10}},
      {{0, 0, 100, 100}, nan, {0, 0}},
      {{0, 0, 4294967040.0f, 1}, 1, {4294967040u, 1}},
      {{0, 0, 4294967296.0f, inf}, 1, {4294967295u, 4294967295u}},
      {{0, 0, 3e9f, 10}, 2, {4294967295u, 20}},
  };
  for (const Case& c : cases) {
    view->scaled_displays(c.bounds, c.scale);
    EXPECT_EQ(view->device_size(), c.size) << c.bounds.w << " x " << c.bounds.h << " at " << c.scale;
  }
}

TEST_F(MenuCommands, ExtendAsksUntilTheHostAnswersAndHidpiIsAboveOneAndAHalf) {
  open();
  view->scaled_displays({0, 0, 640, 400}, 2);
  queue->take_all();
  view->extend_display();
  view->extend_display();  // no answer yet: both carry a size
  EXPECT_EQ(messages(), (std::vector<json>{json::parse(R"({"t":"extend","size":[1280,800],"hidpi":true})"),
                                           json::parse(R"({"t":"extend","size":[1280,800],"hidpi":true})")}));
  EXPECT_FALSE(view->extended());
  host_says(server::Extended{true});
  view->scaled_displays({0, 0, 640, 400}, 1.5f);
  queue->take_all();
  view->extend_display();
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"extend","size":null,"hidpi":false})")});
  EXPECT_TRUE(view->extended());  // only the host's answer clears it
}

TEST_F(MenuCommands, TheMicrophoneGoesThroughTheEngineAndAfterTheEndOnlyTheFlagFlips) {
  open();
  view->toggle_mic();
  EXPECT_TRUE(view->mic_on());
  EXPECT_EQ(mics(), std::vector<bool>{true});
  view->toggle_mic();
  EXPECT_EQ(mics(), std::vector<bool>{false});
  queue->close();  // the session task ended
  view->toggle_mic();
  EXPECT_TRUE(view->mic_on());
  EXPECT_TRUE(queue->take_all().empty());
}

TEST_F(MenuCommands, TheSwapTwiceLeavesViewerJsonAsBeforeAndTheCaptureSeesEachChange) {
  std::filesystem::create_directories(dir.path() / "cfg");
  const std::string before = R"({"desk.lan:8443":{"swap":false,"audio":true},"other:1":{"swap":true}})";
  std::ofstream(dir.path() / "cfg" / "viewer.json") << before;
  const auto prefs_before = viewer::load_viewer_prefs();
  open();
  ports.focused = true;
  view->sync_key_hooks();
  ASSERT_TRUE(view->keys_captured());
  ASSERT_TRUE(ports.swap);
  view->toggle_swap();
  EXPECT_TRUE(ports.swap->load());  // the very flag the capture holds
  EXPECT_EQ(viewer::load_machine_prefs("desk.lan:8443").swap, true);
  EXPECT_EQ(viewer::load_machine_prefs("other:1").swap, true);
  view->toggle_swap();
  EXPECT_FALSE(ports.swap->load());
  EXPECT_EQ(viewer::load_viewer_prefs(), prefs_before);
}

TEST_F(MenuCommands, MouseCaptureCyclesHideShowHideWhileTheKeysAreCaptured) {
  open();
  ports.focused = false;
  view->set_keys_wanted(false);
  ASSERT_FALSE(view->keys_captured());
  view->capture_mouse();  // captures first, then hides
  EXPECT_TRUE(view->keys_wanted());
  EXPECT_TRUE(view->keys_captured());
  EXPECT_TRUE(ports.focused);
  EXPECT_TRUE(view->cursor_hidden());
  ASSERT_TRUE(ports.relative);
  EXPECT_TRUE(ports.relative->load());  // the capture holds the same flag
  const int shown = ports.cursor_shown;
  view->capture_mouse();
  EXPECT_FALSE(view->cursor_hidden());
  EXPECT_EQ(ports.cursor_shown, shown + 1);
  EXPECT_TRUE(view->keys_captured());  // the keys stay captured
  view->capture_mouse();
  EXPECT_TRUE(view->cursor_hidden());
  EXPECT_EQ(ports.cursor_shown, shown + 1);
}

TEST_F(MenuCommands, MouseCaptureWhileInactiveWantsCaptureInstallsNothingAndKeepsThePointer) {
  open();
  ports.active = false;
  view->set_keys_wanted(false);
  const int hooks = ports.hooks;
  view->capture_mouse();
  EXPECT_TRUE(view->keys_wanted());
  EXPECT_FALSE(view->keys_captured());
  EXPECT_EQ(ports.hooks, hooks);
  EXPECT_FALSE(view->cursor_hidden());
  // A capture that fails to start leaves the pointer shown too.
  ports.active = true;
  ports.hook_ok = false;
  view->capture_mouse();
  EXPECT_GT(ports.hooks, hooks);
  EXPECT_FALSE(view->keys_captured());
  EXPECT_FALSE(view->cursor_hidden());
  // Once the window is active and the hooks go in, a later sync captures.
  ports.hook_ok = true;
  view->sync_key_hooks();
  EXPECT_TRUE(view->keys_captured());
  EXPECT_FALSE(view->cursor_hidden());
}

TEST_F(MenuCommands, MuteSavesAudioAndMediaKeysGoToTheHost) {
  open();
  ASSERT_TRUE(view->sound_on());
  view->toggle_sound();
  EXPECT_FALSE(view->sound_on());
  EXPECT_EQ(viewer::load_machine_prefs("desk.lan:8443").audio, false);
  view->toggle_sound();
  EXPECT_EQ(viewer::load_machine_prefs("desk.lan:8443").audio, true);
  std::vector<bool> audio;
  for (auto& c : queue->take_all())
    if (auto* m = std::get_if<viewer::command::Message>(&c))
      if (auto* a = std::get_if<messages::client::Audio>(&m->msg)) audio.push_back(a->on);
  EXPECT_EQ(audio, (std::vector<bool>{false, true}));
  view->media("toggle");
  EXPECT_EQ(messages(), std::vector<json>{json::parse(R"({"t":"media","action":"toggle","position":null})")});
}

}  // namespace
}  // namespace quelt::app::remote
