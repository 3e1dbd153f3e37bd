#include "desktop/privacy_screen.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quelt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A client of the test's own on the server, as a colour tool or a capture is.
class Peer {
 public:
  explicit Peer(const std::string& display) : display_(display), c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    auto* r = xcb_randr_get_screen_resources_current_reply(
        c_, xcb_randr_get_screen_resources_current(c_, screen_->root), nullptr);
    const xcb_randr_crtc_t* first = xcb_randr_get_screen_resources_current_crtcs(r);
    crtc_ = first[0];
    std::free(r);
  }
  ~Peer() { xcb_disconnect(c_); }

  CrtcRamp ramp() {
    auto ramps = screen_ramps(display_);
    return ramps && !ramps->empty() ? ramps->front() : CrtcRamp{};
  }
  // A ramp of the person's own: dimmer than the server's, never black.
  CrtcRamp set_own_ramp(uint16_t scale) {
    CrtcRamp ramp = this->ramp();
    for (size_t i = 0; i < ramp.red.size(); ++i) {
      const auto v = static_cast<uint16_t>(i * scale);
      ramp.red[i] = v;
      ramp.green[i] = static_cast<uint16_t>(v / 2);
      ramp.blue[i] = static_cast<uint16_t>(v / 3);
    }
    auto size = static_cast<uint16_t>(ramp.red.size());
    std::free(xcb_request_check(
        c_, xcb_randr_set_crtc_gamma_checked(c_, crtc_, size, ramp.red.data(), ramp.green.data(), ramp.blue.data())));
    return ramp;
  }
  bool black() {
    const CrtcRamp r = ramp();
    for (size_t i = 0; i < r.red.size(); ++i) {
      if (r.red[i] != 0 || r.green[i] != 0 || r.blue[i] != 0) return false;
    }
    return !r.red.empty();
  }
  // A window of one colour over the screen, and the screen's pixels as a
  // capture reads them.
  void paint(uint32_t colour) {
    const xcb_window_t w = xcb_generate_id(c_);
    const uint32_t values[] = {colour, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, w);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  uint32_t pixel(int16_t x, int16_t y) {
    auto* img =
        xcb_get_image_reply(c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, x, y, 1, 1, ~0u), nullptr);
    uint32_t p = 0;
    if (img != nullptr && xcb_get_image_data_length(img) >= 4) std::memcpy(&p, xcb_get_image_data(img), 4);
    std::free(img);
    return p & 0xffffff;
  }

 private:
  std::string display_;
  xcb_connection_t* c_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_randr_crtc_t crtc_ = 0;
};

template <class F>
bool eventually(F f, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrivacyScreenX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.ok()) GTEST_SKIP() << x_.reason();
    peer_.emplace(x_.display());
  }

  PrivacyScreenParts parts() {
    PrivacyScreenParts p;
    p.watch_input = [this] { return hooks_; };
    p.block_input = [this](bool on) { blocked_.push_back(on); };
    p.open_blank = [this] { return ScreenBlank::open(x_.display()); };
    p.marker = dir_ / "privacy-restore.json";
    p.upkeep = 50ms;
    return p;
  }

  testing::Xvfb x_{"800x600x24"};
  std::optional<Peer> peer_;
  testing::TempDir dir_;
  bool hooks_ = true;
  std::vector<bool> blocked_;
};

TEST_F(PrivacyScreenX, TheDisplaysGoBlackWhileCaptureSeesTheDesktopAndComeBackAsTheyWere) {
  const CrtcRamp own = peer_->set_own_ramp(200);
  peer_->paint(0x3366cc);
  ASSERT_EQ(peer_->pixel(50, 50), 0x3366ccu);

  PrivacyScreen screen(parts());
  ASSERT_TRUE(screen.set(true));
  EXPECT_TRUE(screen.running());
  EXPECT_TRUE(peer_->black());
  EXPECT_EQ(peer_->pixel(50, 50), 0x3366ccu) << "a capture still reads the desktop";
  EXPECT_EQ(blocked_, std::vector<bool>{true});
  // The marker holds the person's own ramp, not the black one.
  auto saved = blank_saved_parse(slurp(dir_ / "privacy-restore.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->display, x_.display());
  ASSERT_EQ(saved->ramps.size(), 1u);
  EXPECT_EQ(saved->ramps[0], own);

  // Twice is once.
  ASSERT_TRUE(screen.set(true));
  EXPECT_EQ(blocked_, std::vector<bool>{true});

  // A colour tool resets the gamma: it is black again within a pass, and
  // what comes back at the end is still the person's own.
  peer_->set_own_ramp(100);
  EXPECT_TRUE(eventually([&] { return peer_->black(); }));

  ASSERT_TRUE(screen.set(false));
  EXPECT_FALSE(screen.running());
  EXPECT_EQ(peer_->ramp(), own);
  EXPECT_EQ(blocked_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(fs::exists(dir_ / "privacy-restore.json"));
  screen.stop();  // off again does nothing
  EXPECT_EQ(blocked_.size(), 2u);
}

TEST_F(PrivacyScreenX, RefusedHooksLeaveTheDisplaysAndInputAlone) {
  const CrtcRamp own = peer_->set_own_ramp(200);
  hooks_ = false;
  PrivacyScreen screen(parts());
  auto on = screen.set(true);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.message(), "couldn't block local input (keyboard and mouse hooks refused)");
  EXPECT_FALSE(screen.running());
  EXPECT_EQ(peer_->ramp(), own);
  EXPECT_TRUE(blocked_.empty());
  EXPECT_FALSE(fs::exists(dir_ / "privacy-restore.json"));
}

TEST_F(PrivacyScreenX, WhatAHostThatDiedLeftBlackIsPutBackFromTheMarker) {
  const CrtcRamp own = peer_->set_own_ramp(200);
  const pid_t child = ::fork();
  if (child == 0) {
    auto* screen = new PrivacyScreen(parts());  // never stopped: the process dies with it up
    ::_exit(screen->set(true) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(peer_->black());
  ASSERT_TRUE(fs::exists(dir_ / "privacy-restore.json"));

  EXPECT_TRUE(privacy_screen_restore_leftover(dir_ / "privacy-restore.json"));
  EXPECT_EQ(peer_->ramp(), own);
  EXPECT_FALSE(fs::exists(dir_ / "privacy-restore.json"));
  EXPECT_FALSE(privacy_screen_restore_leftover(dir_ / "privacy-restore.json")) << "nothing left to do";

  // A marker whose displays aren't black any more (a server started since)
  // changes nothing, and the log says nothing came back.
  BlankSaved stale{x_.display(), {own}};
  stale.ramps[0].red.assign(stale.ramps[0].red.size(), 7);
  std::ofstream(dir_ / "privacy-restore.json") << blank_saved_text(stale);
  {
    testing::LogCapture log;
    EXPECT_TRUE(privacy_screen_restore_leftover(dir_ / "privacy-restore.json"));
    EXPECT_EQ(log.text().find("is back"), std::string::npos) << log.text();
  }
  EXPECT_EQ(peer_->ramp(), own);
}

// A damaged marker after a host died with the displays black: it is named
// and kept aside, and every wholly black display gets a plain ramp.
TEST_F(PrivacyScreenX, ADamagedMarkerIsKeptAsideAndTheBlackDisplaysGetAPlainRamp) {
  const fs::path marker = dir_ / "privacy-restore.json";
  for (const char* damaged : {"{\"display\": \":1\", \"ramps\": [{\"crtc\": 1}]}", "{\"disp"}) {
    peer_->set_own_ramp(200);
    auto blank = ScreenBlank::open(x_.display());
    ASSERT_TRUE(blank) << blank.message();
    ASSERT_TRUE((*blank)->blank());
    ASSERT_TRUE(peer_->black());
    std::ofstream(marker) << damaged;
    testing::ScopedEnv display("DISPLAY", x_.display());
    testing::LogCapture log;
    EXPECT_TRUE(privacy_screen_restore_leftover(marker));
    EXPECT_FALSE(peer_->black()) << damaged;
    const CrtcRamp now = peer_->ramp();
    ASSERT_FALSE(now.red.empty());
    EXPECT_EQ(now.red.front(), 0);
    EXPECT_EQ(now.red.back(), 0xffff);
    EXPECT_EQ(now.green, now.red);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(log.text().find("couldn't be used (not a saved gamma); kept it as " + marker.string() + ".bad"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("is back"), std::string::npos) << log.text();
    EXPECT_EQ(slurp(marker.string() + ".bad"), damaged);
    fs::remove(marker.string() + ".bad");
  }
}

// Without a marker on disk nothing goes black: a host that died would leave
// the displays black for good.
TEST_F(PrivacyScreenX, AMarkerThatCantBeWrittenRefusesPrivacy) {
  const CrtcRamp own = peer_->set_own_ramp(200);
  fs::create_directories(dir_ / "privacy-restore.json");
  PrivacyScreen screen(parts());
  auto on = screen.set(true);
  ASSERT_FALSE(on);
  EXPECT_TRUE(on.message().starts_with("privacy screen refused: can't keep the displays' own gamma in " +
                                       (dir_ / "privacy-restore.json").string()))
      << on.message();
  EXPECT_FALSE(screen.running());
  EXPECT_EQ(peer_->ramp(), own);
  EXPECT_TRUE(blocked_.empty());
  EXPECT_FALSE(privacy_screen_restore_leftover(dir_ / "privacy-restore.json")) << "a folder is no marker";
  EXPECT_TRUE(fs::is_directory(dir_ / "privacy-restore.json"));
}

TEST(PrivacyScreen, ADisplayThatCantBeReachedIsTheReason) {
  testing::TempDir dir;
  PrivacyScreenParts p;
  bool asked_hooks = false;
  p.watch_input = [&] { return asked_hooks = true; };
  p.block_input = [](bool) { FAIL() << "nothing to block"; };
  p.open_blank = [] { return ScreenBlank::open(":9321"); };
  p.marker = dir / "privacy-restore.json";
  PrivacyScreen screen(std::move(p));
  auto on = screen.set(true);
  ASSERT_FALSE(on);
  EXPECT_TRUE(on.message().starts_with("couldn't blank the screen: ")) << on.message();
  EXPECT_FALSE(asked_hooks);
}

}  // namespace
}  // namespace quelt
