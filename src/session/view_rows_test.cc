// The control loop's view rows over real loopback sessions against the test
// displays, with the host's video wiring in place: a refresh request changes
// the encoder's rate, sharp text brings lossless crops on 0x50 streams,
// previews and the window list answer, a display switch moves the video, a
// viewport box changes the encoded width, and the owner records the video.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <set>

#include "base/base64.h"
#include "capture/video_state.h"
#include "messages/stream_header.h"
#include "rate/bitrate.h"
#include "session/capture_testing.h"
#include "session/host_video.h"
#include "session/media_video.h"
#include "session/session_testing.h"
#include "session/shared.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/displays.h"
#include "testmode/pattern.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"
#include "video/lossless_crops.h"
#include "video/png_read_test_util.h"
#include "video/video_services.h"
#include "viewer/assembler.h"
#include "viewer/decode.h"

// What the tests' coroutines hand back through the harness's `got`: named
// with linkage, as the frame its template makes of each needs wherever
// this file is compiled (GCC warns of one of a type without, once the
// file is part of a unity unit).
namespace quelt::session::view_rows_results {

struct Crop {
  nlohmann::ordered_json header;
  std::optional<quelt::testing::DecodedPng> png;
  std::vector<std::string> modes;  // the `sharp` messages' modes
};

struct DisplaySwitchSeen {
  viewer::PictureRef before, after;
  std::vector<messages::server::Layout> layouts;
};

}  // namespace quelt::session::view_rows_results

namespace quelt::session {
namespace {

using namespace std::chrono_literals;
using messages::ServerMsg;
using testing::got;
using testing::join;
using testing::send;
using testing::SessionHarness;
using testing::until;

// The test displays' own colours as B, G, R.
constexpr std::array<uint8_t, 3> kDisplay0{200, 80, 30};
constexpr std::array<uint8_t, 3> kDisplay1{30, 160, 89};

// A host as its start builds it: the test displays, video to sessions, and
// the switch and video decisions wired over the sessions' broadcast.
struct Host {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv config{"QUELT_CONFIG_DIR", dir.path().string()};
  quelt::testing::ScopedEnv size;
  rate::BitrateControl bitrate{4'000'000, [] { return rate::Clock::now(); }, false};
  std::shared_ptr<TestDisplays> displays;
  std::shared_ptr<testing::RecordingInjector> injector = std::make_shared<testing::RecordingInjector>();
  HostVideo wired;
  SessionHarness h;

  explicit Host(uint32_t fps_cap = 30, std::string test_size = "256x144")
      : size("QUELT_TEST_SIZE", test_size),
        h(
            timings(), 4,
            [this](const std::shared_ptr<SessionShared>& shared) {
              return media_video(shared, bitrate, shared->services->video_services);
            },
            [this, fps_cap](SessionServices& s) {
              displays = testmode_start_pattern(s.frames, fps_cap, 2'000'000, s.video_services->capture);
              (void)displays->open_capture(CaptureTarget::single(0));
              s.video = displays;
              s.host_messages = Broadcast<messages::ServerMsg>::make(64);
              wired = host_video_wire(s, injector, nullptr);
            }) {}

  static SessionTimings timings() {
    SessionTimings t;
    t.video_fallback = 60s;  // only a viewport starts video here
    return t;
  }
};

template <class T>
std::vector<T> of_type(const std::vector<ServerMsg>& msgs) {
  std::vector<T> out;
  for (const auto& m : msgs)
    if (auto* x = std::get_if<T>(&m)) out.push_back(*x);
  return out;
}

// Share of pixels within `tolerance` of a colour.
double share_near(const std::vector<uint8_t>& bgra, std::array<uint8_t, 3> c, int tolerance) {
  const size_t pixels = bgra.size() / 4;
  size_t n = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &bgra[i * 4];
    if (std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance && std::abs(p[2] - c[2]) <= tolerance)
      ++n;
  }
  return pixels ? double(n) / double(pixels) : 0.0;
}

// Decodes the session's video until a picture satisfies `ok` (a function,
// not a template's lambda: a coroutine template's frame would hold a type
// without linkage).
wt::Task<Result<viewer::PictureRef>> picture_until(wt::Session& s, std::function<bool(const viewer::Picture&)> ok) {
  viewer::FrameAssembler assembler(viewer::Clock::now());
  viewer::DecoderSlot slot;
  for (;;) {
    auto d = co_await s.recv_datagram();
    if (!d) co_return d.error();
    auto head = proto_fragment_header_read(*d);
    if (!head || head->stream != 0) continue;
    assembler.push_fragment(*head, *d, viewer::Clock::now());
    for (auto& f : assembler.take_delivered()) {
      auto out = slot.decode(f);
      if (out.picture && ok(*out.picture)) co_return out.picture;
    }
  }
}

// Decodes the session's video until a picture is mostly of colour `c`.
wt::Task<Result<viewer::PictureRef>> picture_of(wt::Session& s, std::array<uint8_t, 3> c) {
  return picture_until(s, [c](const viewer::Picture& p) { return share_near(p.bgra, c, 24) > 0.8; });
}

// Decodes the session's video until a picture's width satisfies `ok`; its width.
wt::Task<Result<uint32_t>> width_until(wt::Session& s, std::function<bool(uint32_t)> ok) {
  auto waiting = picture_until(s, [ok](const viewer::Picture& p) { return ok(p.width); });
  auto picture = co_await std::move(waiting);
  if (!picture) co_return picture.error();
  co_return (*picture)->width;
}

TEST(ViewRows, RefreshChangesTheEncodersFrameRate) {
  quelt::testing::LogCapture log;
  Host host(120);
  auto& rate = test_encoder_state().fps;
  auto seen =
      host.h.run(got([](SessionHarness& h, std::atomic<uint32_t>& rate) -> wt::Task<Result<std::vector<uint32_t>>> {
        auto v = co_await join(h);
        if (!v) co_return v.error();
        if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
        std::vector<uint32_t> seen{rate.load()};
        // Screens of 75, 120 and 60 Hz as browsers measure them: each snapped rate reaches the encoder.
        for (const char* msg :
             {R"({"t":"refresh","hz":74.97})", R"({"t":"refresh","hz":119.88})", R"({"t":"refresh","hz":59.94})"}) {
          const uint32_t before = rate.load();
          if (auto sent = co_await send(v->control, msg); !sent) co_return sent.error();
          boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
          for (int i = 0; i < 500 && rate.load() == before; ++i) {
            tick.expires_after(10ms);
            co_await tick.async_wait(boost::asio::use_awaitable);
          }
          seen.push_back(rate.load());
        }
        v->session.close(0, "done");
        co_return seen;
      }(host.h, rate)));
  ASSERT_TRUE(seen) << seen.message();
  EXPECT_EQ(*seen, (std::vector<uint32_t>{60, 75, 120, 60}));
  EXPECT_NE(log.text().find("frame rate: up to 75 fps for this host's viewers"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("asks for 120 fps"), std::string::npos) << log.text();
}

TEST(ViewRows, AViewportBoxChangesTheEncodedWidthWithinTheLadder) {
  // The test host's floor of 160 pixels; elsewhere 640 would keep this display native.
  const quelt::testing::ScopedTestMode test_mode;
  // The encoder halves or keeps the picture: a 640-pixel display halves for a small box.
  Host host(30, "640x360");
  auto widths =
      host.h.run(got([](SessionHarness& h) -> wt::Task<Result<std::vector<uint32_t>>> {
                   auto v = co_await join(h);
                   if (!v) co_return v.error();
                   if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
                   std::vector<uint32_t> seen;
                   // No box: the display's native width.
                   if (auto sent = co_await send(v->control, R"({"t":"viewport","streams":[null]})"); !sent)
                     co_return sent.error();
                   auto native = co_await width_until(v->session, [](uint32_t w) { return w == 640; });
                   if (!native) co_return native.error();
                   seen.push_back(*native);
                   // A small box: a narrower rung; the encoder halves the picture.
                   if (auto sent = co_await send(v->control, R"({"t":"viewport","streams":[[100,56]]})"); !sent)
                     co_return sent.error();
                   auto narrow = co_await width_until(v->session, [](uint32_t w) { return w < 640; });
                   if (!narrow) co_return narrow.error();
                   seen.push_back(*narrow);
                   // A box larger than the display: native again.
                   if (auto sent = co_await send(v->control, R"({"t":"viewport","streams":[[4000,2250]]})"); !sent)
                     co_return sent.error();
                   auto back = co_await width_until(v->session, [](uint32_t w) { return w == 640; });
                   if (!back) co_return back.error();
                   seen.push_back(*back);
                   v->session.close(0, "done");
                   co_return seen;
                 }(host.h)),
                 60s);
  ASSERT_TRUE(widths) << widths.message();
  ASSERT_EQ(widths->size(), 3u);
  EXPECT_EQ(*widths, (std::vector<uint32_t>{640, 320, 640}));
}

using Crop = view_rows_results::Crop;

TEST(ViewRows, SharpOnAStillPictureSendsALosslessCropOnAP50Stream) {
  Host host;
  auto crop = host.h.run(got([](SessionHarness& h) -> wt::Task<Result<Crop>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
    if (auto s = co_await send(v->control, R"({"t":"viewport","streams":[[256,144]]})"); !s) co_return s.error();
    // The picture stands still, as when nothing moves on the desktop.
    test_encoder_state().paused = true;
    if (auto s = co_await send(v->control, R"({"t":"sharp","on":true})"); !s) co_return s.error();
    Crop crop;
    auto told = co_await until<messages::server::Sharp>(v->control);
    if (!told) co_return told.error();
    for (auto& m : of_type<messages::server::Sharp>(*told)) crop.modes.push_back(m.mode);
    auto uni = co_await v->session.accept_uni();
    if (!uni) co_return uni.error();
    std::vector<uint8_t> bytes;
    for (;;) {
      auto chunk = co_await uni->read_some(1 << 20);
      if (!chunk) co_return chunk.error();
      bytes.insert(bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
      if (chunk->fin) break;
    }
    v->session.close(0, "done");
    if (bytes.size() < 5 || bytes[0] != messages::kind_byte(messages::StreamKind::kPatch)) {
      co_return make_error("not a crop stream");
    }
    const uint32_t len = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | uint32_t(bytes[4]) << 24;
    if (bytes.size() < 5 + size_t(len)) co_return make_error("cut short");
    crop.header = nlohmann::ordered_json::parse(bytes.begin() + 5, bytes.begin() + 5 + len);
    crop.png = quelt::testing::png_read_bgra(std::vector<uint8_t>(bytes.begin() + 5 + len, bytes.end()));
    co_return crop;
  }(host.h)));
  test_encoder_state().paused = false;
  ASSERT_TRUE(crop) << crop.message();
  EXPECT_EQ(crop->modes, std::vector<std::string>{"sharp"});
  const auto& head = crop->header;
  std::vector<std::string> keys;
  for (auto& [k, _] : head.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"stream", "x", "y", "w", "h", "fw", "fh", "capture_us"}));
  // Nothing was sent before: the whole picture.
  EXPECT_EQ(head["stream"], 0);
  EXPECT_EQ(head["x"], 0);
  EXPECT_EQ(head["y"], 0);
  EXPECT_EQ(head["w"], 256);
  EXPECT_EQ(head["h"], 144);
  EXPECT_EQ(head["fw"], 256);
  EXPECT_EQ(head["fh"], 144);
  EXPECT_GT(head["capture_us"].get<uint64_t>(), 0u);
  ASSERT_TRUE(crop->png);
  ASSERT_EQ(crop->png->width, 256u);
  ASSERT_EQ(crop->png->height, 144u);
  // Lossless: every pixel is exactly display 0's colour or the white bar, and
  // the bar is one band 24 columns wide, cut (not wrapped) at the right edge.
  std::set<uint32_t> white_columns;
  size_t other = 0;
  const auto& px = crop->png->bgra;
  for (uint32_t y = 0; y < 144; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      const uint8_t* p = &px[(size_t(y) * 256 + x) * 4];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) {
        if (y == 0) white_columns.insert(x);
      } else if (!(p[0] == kDisplay0[0] && p[1] == kDisplay0[1] && p[2] == kDisplay0[2])) {
        ++other;
      }
    }
  }
  EXPECT_EQ(other, 0u);
  ASSERT_FALSE(white_columns.empty());
  const uint32_t bar = *white_columns.begin();
  EXPECT_EQ(bar % 8, 0u) << bar;
  std::set<uint32_t> band;
  for (uint32_t x = bar; x < std::min(bar + 24, 256u); ++x) band.insert(x);
  EXPECT_EQ(white_columns, band) << bar;
}

TEST(ViewRows, ThumbsAndListWindowsAnswerWithPreviewsAndTheWindowList) {
  Host host;
  auto answers = host.h.run(got([](SessionHarness& h) -> wt::Task<Result<std::vector<ServerMsg>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
    std::vector<ServerMsg> answers;
    for (const char* msg : {R"({"t":"thumbs"})", R"({"t":"listWindows"})", R"({"t":"thumbs"})"}) {
      if (auto s = co_await send(v->control, msg); !s) co_return s.error();
      // One co_await per statement: g++ 12 cannot lower one inside a conditional.
      Result<std::vector<ServerMsg>> reply = make_error("no answer");
      if (std::string(msg).find("thumbs") != std::string::npos) {
        auto waiting = until<messages::server::Thumbs>(v->control);
        reply = co_await std::move(waiting);
      } else {
        auto waiting = until<messages::server::Windows>(v->control);
        reply = co_await std::move(waiting);
      }
      if (!reply) co_return reply.error();
      answers.push_back(reply->back());
    }
    v->session.close(0, "done");
    co_return answers;
  }(host.h)));
  ASSERT_TRUE(answers) << answers.message();
  ASSERT_EQ(answers->size(), 3u);
  const auto& first = std::get<messages::server::Thumbs>((*answers)[0]);
  ASSERT_EQ(first.thumbs.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first.thumbs[i].id, i);
    auto raw = base64::decode_canonical(first.thumbs[i].png);
    ASSERT_TRUE(raw);
    auto png = quelt::testing::png_read_bgra(std::vector<uint8_t>(raw->begin(), raw->end()));
    ASSERT_TRUE(png);
    EXPECT_LE(png->width, 320u);
    EXPECT_LE(png->height, 200u);
    EXPECT_GT(share_near(png->bgra, i == 0 ? kDisplay0 : kDisplay1, 4), 0.8) << "display " << i;
  }
  const auto& windows = std::get<messages::server::Windows>((*answers)[1]);
  std::set<uint32_t> ids;
  for (const auto& w : windows.windows) ids.insert(w.id);
  EXPECT_EQ(ids, (std::set<uint32_t>{100, 101}));
  // The previews are of still pictures: the second answer leaves them out, and still comes.
  const auto& second = std::get<messages::server::Thumbs>((*answers)[2]);
  EXPECT_TRUE(second.thumbs.empty());
}

TEST(ViewRows, ADisplaySwitchReopensCaptureAndTheVideoFollows) {
  Host host;
  using Seen = view_rows_results::DisplaySwitchSeen;
  auto seen = host.h.run(got([](SessionHarness& h) -> wt::Task<Result<Seen>> {
                           auto v = co_await join(h);
                           if (!v) co_return v.error();
                           if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
                           if (auto s = co_await send(v->control, R"({"t":"viewport","streams":[[256,144]]})"); !s)
                             co_return s.error();
                           Seen seen;
                           auto before = co_await picture_of(v->session, kDisplay0);
                           if (!before) co_return before.error();
                           seen.before = *before;
                           if (auto s = co_await send(v->control, R"({"t":"selectDisplay","id":1})"); !s)
                             co_return s.error();
                           auto told = co_await until<messages::server::Layout>(v->control);
                           if (!told) co_return told.error();
                           seen.layouts = of_type<messages::server::Layout>(*told);
                           auto after = co_await picture_of(v->session, kDisplay1);
                           if (!after) co_return after.error();
                           seen.after = *after;
                           v->session.close(0, "done");
                           co_return seen;
                         }(host.h)),
                         60s);
  ASSERT_TRUE(seen) << seen.message();
  ASSERT_EQ(seen->layouts.size(), 1u);
  ASSERT_EQ(seen->layouts[0].streams.size(), 1u);
  EXPECT_EQ(seen->layouts[0].streams[0].id, 1u);
  ASSERT_TRUE(seen->layouts[0].displays);
  EXPECT_EQ(seen->layouts[0].displays->size(), 2u);
  EXPECT_EQ(host.injector->streamed, std::vector<uint32_t>{1});
  EXPECT_GT(share_near(seen->after->bgra, kDisplay1, 24), 0.8);
  EXPECT_LT(share_near(seen->after->bgra, kDisplay0, 24), 0.1);
}

TEST(ViewRows, TheOwnerRecordsTheWiredHostsVideoIntoAFile) {
  Host host;
  quelt::testing::ScopedEnv home("HOME", host.dir.path().string());
  auto told = host.h.run(got([](SessionHarness& h) -> wt::Task<Result<std::vector<messages::server::Recording>>> {
    auto v = co_await join(h);
    if (!v) co_return v.error();
    if (auto w = co_await until<messages::server::Welcome>(v->control); !w) co_return w.error();
    if (auto s = co_await send(v->control, R"({"t":"viewport","streams":[[256,144]]})"); !s) co_return s.error();
    std::vector<messages::server::Recording> told;
    for (const char* msg : {R"({"t":"record","on":true})", R"({"t":"record","on":false})"}) {
      if (auto s = co_await send(v->control, msg); !s) co_return s.error();
      auto answer = co_await until<messages::server::Recording>(v->control);
      if (!answer) co_return answer.error();
      for (auto& r : of_type<messages::server::Recording>(*answer)) told.push_back(r);
      boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
      tick.expires_after(700ms);
      co_await tick.async_wait(boost::asio::use_awaitable);
    }
    v->session.close(0, "done");
    co_return told;
  }(host.h)));
  ASSERT_TRUE(told) << told.message();
  ASSERT_EQ(told->size(), 2u);
  EXPECT_TRUE((*told)[0].on);
  EXPECT_FALSE((*told)[1].on);
  ASSERT_TRUE((*told)[1].path);
  EXPECT_EQ((*told)[0].path, (*told)[1].path);
  // The file is there, in the home folder's recordings folder, with the video in it.
  const std::filesystem::path file(*(*told)[1].path);
  EXPECT_EQ(file.parent_path(), host.dir.path() / "Videos" / "Quelt");
  EXPECT_TRUE(SessionHarness::wait_until([&] { return std::filesystem::exists(file); }));
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(file, ec), 0u);
}

}  // namespace
}  // namespace quelt::session
