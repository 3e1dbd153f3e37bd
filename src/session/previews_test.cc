#include "session/previews.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>

#include "base/base64.h"
#include "base/runtime.h"
#include "base/siphash.h"
#include "capture/video_state.h"
#include "capture/window_list.h"
#include "session/capture_testing.h"
#include "testing/run_awaitable.h"
#include "video/png_read_test_util.h"

namespace quelt::session {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Previews, HashIsSipHash13OverTheLengthThenTheBytes) {
  const auto png = bytes("\x89PNG picture bytes");
  std::vector<uint8_t> prefixed(8);
  for (int k = 0; k < 8; ++k) prefixed[k] = static_cast<uint8_t>(uint64_t{png.size()} >> (8 * k));
  prefixed.insert(prefixed.end(), png.begin(), png.end());
  EXPECT_EQ(preview_hash(png), siphash13(0, 0, prefixed));
  // The length is hashed too: an empty picture is not the empty message.
  EXPECT_EQ(preview_hash({}), siphash13(0, 0, std::vector<uint8_t>(8, 0)));
  EXPECT_NE(preview_hash({}), siphash13(0, 0, std::span<const uint8_t>{}));
}

TEST(Previews, OnlyNewOrChangedPicturesAreSentInListOrder) {
  PreviewCache cache;
  struct Step {
    std::vector<DisplayThumb> images;
    std::vector<uint32_t> sent;
  };
  const std::vector<Step> steps = {
      {{{0, bytes("a")}, {1, bytes("b")}}, {0, 1}},                // first request: all
      {{{0, bytes("a")}, {1, bytes("b")}}, {}},                    // nothing changed
      {{{0, bytes("a")}, {1, bytes("B")}}, {1}},                   // one changed
      {{{2, bytes("c")}, {0, bytes("a")}, {1, bytes("B")}}, {2}},  // one added, list order kept
      {{{1, bytes("b")}, {0, bytes("A")}}, {1, 0}},                // back to an older picture counts as a change
      {{}, {}},                                                    // no displays
      {{{0, bytes("A")}, {1, bytes("b")}, {2, bytes("c")}}, {}},   // entries stay when a display was missing
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    auto items = encode_changed_images(cache, steps[i].images);
    std::vector<uint32_t> ids;
    for (auto& it : items) ids.push_back(it.id);
    EXPECT_EQ(ids, steps[i].sent) << "step " << i;
    for (auto& it : items) {
      auto raw = base64::decode_canonical(it.png);
      ASSERT_TRUE(raw) << "step " << i;
      bool found = false;
      for (auto& img : steps[i].images)
        if (img.id == it.id) found = std::string(img.png.begin(), img.png.end()) == *raw;
      EXPECT_TRUE(found) << "step " << i;
    }
  }
}

std::unique_ptr<Runtime> previews_runtime() {
  auto rt = Runtime::build(2);
  if (!rt.ok()) std::abort();
  return std::move(*rt);
}

struct Viewer {
  ToViewerSender tx;
  ToViewerReceiver rx;
  explicit Viewer(Runtime& rt) {
    auto [t, r] = to_viewer_channel(rt.context().get_executor());
    tx = t;
    rx = std::move(r);
  }
  template <class T>
  std::vector<T> all() {
    std::vector<T> out;
    while (auto m = rx.try_recv()) {
      if (auto* x = std::get_if<T>(&*m)) out.push_back(*x);
    }
    return out;
  }
};

bool run_previews(Runtime& rt, boost::asio::awaitable<void> task) {
  return quelt::testing::run_to_end(rt, std::move(task));
}

TEST(DisplayPreviews, FirstAnswerHasEveryDisplayTheSecondNone) {
  auto rt = previews_runtime();
  auto displays = std::make_shared<testing::WatchedDisplays>();
  auto state = std::make_shared<PreviewState>();
  Viewer v(*rt);
  state->busy = true;  // as the control loop sets it
  ASSERT_TRUE(run_previews(*rt, display_previews_send(displays, state, v.tx)));
  EXPECT_FALSE(state->busy.load());
  auto first = v.all<messages::server::Thumbs>();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].thumbs.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first[0].thumbs[i].id, i);
    auto raw = base64::decode_canonical(first[0].thumbs[i].png);
    ASSERT_TRUE(raw);
    auto png = quelt::testing::png_read_bgra(std::vector<uint8_t>(raw->begin(), raw->end()));
    ASSERT_TRUE(png);
    EXPECT_LE(png->width, 320u);
    EXPECT_LE(png->height, 200u);
    EXPECT_EQ(png->width, 256u);  // the test displays are smaller than the box: never enlarged
  }
  // Nothing changed on screen: an empty answer, still sent.
  state->busy = true;
  ASSERT_TRUE(run_previews(*rt, display_previews_send(displays, state, v.tx)));
  auto second = v.all<messages::server::Thumbs>();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_TRUE(second[0].thumbs.empty());
  EXPECT_EQ(messages::server_msg_json(second[0]), R"({"t":"thumbs","thumbs":[]})");
  EXPECT_FALSE(state->busy.load());
}

TEST(DisplayPreviews, FailedPicturesAreLeftOutAndAFailedListIsEmpty) {
  auto rt = previews_runtime();
  auto displays = std::make_shared<testing::WatchedDisplays>();
  auto state = std::make_shared<PreviewState>();
  Viewer v(*rt);
  displays->no_picture.insert(0);
  ASSERT_TRUE(run_previews(*rt, display_previews_send(displays, state, v.tx)));
  auto got = v.all<messages::server::Thumbs>();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].thumbs.size(), 1u);
  EXPECT_EQ(got[0].thumbs[0].id, 1u);
  // Display 0's picture comes back: it is new to this viewer.
  displays->no_picture.clear();
  ASSERT_TRUE(run_previews(*rt, display_previews_send(displays, state, v.tx)));
  got = v.all<messages::server::Thumbs>();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].thumbs.size(), 1u);
  EXPECT_EQ(got[0].thumbs[0].id, 0u);
  displays->displays_fail = true;
  ASSERT_TRUE(run_previews(*rt, display_previews_send(displays, state, v.tx)));
  got = v.all<messages::server::Thumbs>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].thumbs.empty());
}

// A desktop whose window list is the filtered list of its top-level windows.
struct Desktop : CapturePlatform {
  std::vector<TopLevelWindow> windows;
  std::map<uint32_t, WindowRect> bounds;
  bool fails = false;
  Result<std::vector<OutputEntry>> list_outputs() override { return std::vector<OutputEntry>{}; }
  std::vector<MonitorEntry> list_monitors() override { return {}; }
  std::optional<WindowRect> window_bounds(uint32_t h) override {
    auto it = bounds.find(h);
    if (it == bounds.end()) return std::nullopt;
    return it->second;
  }
  Result<std::vector<WindowEntry>> list_windows() override {
    if (fails) return make_error("no window manager");
    return top_windows_list(*this, 1);
  }
  std::vector<TopLevelWindow> top_level_windows() override { return windows; }
  std::optional<std::string> process_image_path(uint32_t) override { return "/usr/bin/editor"; }
  void add(uint32_t h, std::string title, WindowRect r, bool visible = true) {
    TopLevelWindow w;
    w.handle = h;
    w.title = std::move(title);
    w.pid = 10;
    w.visible = visible;
    windows.push_back(w);
    bounds[h] = r;
  }
};

TEST(WindowListSend, SendsTheFilteredListOrAnEmptyOne) {
  auto rt = previews_runtime();
  auto desktop = std::make_shared<Desktop>();
  desktop->add(7, "Notes", {10, 20, 610, 420});
  desktop->add(8, "Tiny", {0, 0, 50, 50});
  desktop->add(9, "Hidden", {0, 0, 500, 500}, false);
  desktop->add(10, "  ", {0, 0, 500, 500});
  auto state = std::make_shared<VideoState>(desktop, DisplayThreadStarter{}, FrameBroadcast::make(8), VideoOptions{});
  Viewer v(*rt);
  ASSERT_TRUE(run_previews(*rt, window_list_send(state, v.tx)));
  auto got = v.all<messages::server::Windows>();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].windows.size(), 1u);
  EXPECT_EQ(got[0].windows[0].id, 7u);
  EXPECT_EQ(got[0].windows[0].title, "Notes");
  EXPECT_EQ(got[0].windows[0].width, 600u);
  EXPECT_TRUE(got[0].icons.empty());
  desktop->fails = true;
  ASSERT_TRUE(run_previews(*rt, window_list_send(state, v.tx)));
  got = v.all<messages::server::Windows>();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].windows.empty());
  EXPECT_TRUE(got[0].icons.empty());
}

TEST(WindowListSend, TestDisplaysListTheirTwoWindows) {
  auto rt = previews_runtime();
  auto displays = std::make_shared<testing::WatchedDisplays>();
  Viewer v(*rt);
  ASSERT_TRUE(run_previews(*rt, window_list_send(displays, v.tx)));
  auto got = v.all<messages::server::Windows>();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].windows.size(), 2u);
  EXPECT_EQ(got[0].windows[0].id, 100u);
  EXPECT_EQ(got[0].windows[1].id, 101u);
}

}  // namespace
}  // namespace quelt::session
