#include "session/handlers_view.h"

#include "session/video_requests.h"

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "capture/video_source.h"
#include "rate/bitrate.h"
#include "recording/recording.h"
#include "session/blocking.h"
#include "session/routines.h"
#include "session/side_tasks.h"
#include "session/standins.h"
#include "testmode/test_input.h"
#include "testmode/test_mode.h"
#include "video/cursor_shape.h"
#include "video/encode_width.h"
#include "video/refresh_rate.h"
#include "video/sharp_text.h"

namespace quelt::session {

namespace asio = boost::asio;
using messages::client::SizePair;

namespace {


std::string sizes_text(const std::vector<std::optional<SizePair>>& streams) {
  std::string out = "[";
  for (size_t i = 0; i < streams.size(); ++i) {
    if (i) out += ", ";
    out += streams[i] ? std::to_string((*streams[i])[0]) + "x" + std::to_string((*streams[i])[1]) : "none";
  }
  return out + "]";
}

std::string target_text(const CaptureTarget& t) {
  struct V {
    std::string operator()(const CaptureTarget::Single& s) const {
      return s.index ? "Single " + std::to_string(*s.index) : std::string("Single");
    }
    std::string operator()(const CaptureTarget::All&) const { return "All"; }
    std::string operator()(const CaptureTarget::Window& w) const { return "Window " + std::to_string(w.handle); }
    std::string operator()(const CaptureTarget::App& a) const {
      return "App " + std::to_string(a.display) + " " + std::to_string(a.pid) + (a.top ? " top" : "");
    }
  };
  return std::visit(V{}, t.v);
}

void keyframes_all(ViewerState& st) {
  if (st.shared->services->video) st.shared->services->video->request_keyframe(std::nullopt);
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

wt::Task<void> on_viewport(ViewerState& st, const messages::client::Viewport& m) {
  if (st.sharp_on) co_return;
  const auto streams = viewport_size_cap(m.streams);
  WidthRequest request = width_request_from_viewport(streams);
  SessionShared& shared = *st.shared;
  uint8_t expected = 0;
  if (!shared.video_state.compare_exchange_strong(expected, 1)) {
    resolution_clear_request(st.viewer_id, std::move(request));
    co_return;
  }
  // The first viewport: the viewer's size reaches the displays before video starts.
  spdlog::info("{}: first viewport {}", st.client_addr, sizes_text(streams));
  auto applied = std::make_shared<std::atomic<bool>>(false);
  resolution_request(st.viewer_id, std::move(request), [applied] { applied->store(true); });
  const auto limit = shared.services->timings.first_viewport_limit;
  const auto until = std::chrono::steady_clock::now() + limit;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!applied->load()) {
    if (std::chrono::steady_clock::now() >= until) {
      spdlog::warn("{}: its first size is taking a while; going on", st.client_addr);
      break;
    }
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
  }
  shared.video_state.store(2);
  capture_hold_acquire(shared);
  keyframes_all(st);
}

wt::Task<void> on_display_switch(ViewerState& st, CaptureTarget target) {
  spdlog::info("{}: layout {}", st.client_addr, target_text(target));
  auto video = st.shared->services->video;
  Result<std::vector<DisplayDesc>> opened = make_error("no capture on this host");
  if (video) {
    auto open = [video, target] { return video->open_capture(target); };
    auto got = co_await run_blocking(std::move(open));
    opened = got ? std::move(*got) : Result<std::vector<DisplayDesc>>(make_error("the switch ended abnormally"));
  }
  if (!opened) {
    spdlog::warn("{}: switch display failed: {}", st.client_addr, log_escape(opened.message()));
    send_notice(st.to_viewer, "switch display: " + opened.message());
    co_return;
  }
  keyframes_all(st);
}

void on_refresh(ViewerState& st, const messages::client::Refresh& m) {
  const uint32_t fps = snap_refresh_hz(m.hz);
  spdlog::info("{}: screen refreshes at {} Hz; asks for {} fps", st.client_addr, m.hz, fps);
  refresh_set_viewer_rate(st.viewer_id, fps);
}

void on_sharp(ViewerState& st, const messages::client::Sharp& m) {
  st.sharp_on = m.on;
  // While sharp text is on, the viewer's size wish is given up.
  if (m.on) resolution_clear_request(st.viewer_id, WidthRequest{});
  sharp_set_wish(st.viewer_id, m.on ? 1 : 0);
  spdlog::info("{}: sharp text {}", st.client_addr, on_off(m.on));
}

void on_lossless_reset(ViewerState& st) {
  if (st.lossless_reset) st.lossless_reset->store(true);
}

void on_video(ViewerState& st, const messages::client::Video& m) {
  st.shared->video_on.store(m.on);
  // A bridged viewer's video goes through the bridge, which is not built yet.
  if (m.on) keyframes_all(st);
  spdlog::info("{}: video {}", st.client_addr, m.on ? "resumed" : "paused");
}

void on_audio(ViewerState& st, const messages::client::Audio& m) {
  audio_want_set(st, m.on);
  spdlog::info("{}: audio {}", st.client_addr, on_off(m.on));
}

void on_net_stats(ViewerState& st, const messages::Report& m) {
  auto* bitrate = st.shared->services->bitrate;
  if (!bitrate) return;
  messages::Report report = m;
  // A viewer that acknowledges frames paces by them; its latency would count twice.
  if (st.shared->acks.load()) {
    report.latency_ms.reset();
    report.dropped = 0;
  }
  bitrate->net_stats_apply(report);
}

void on_local_cursor(ViewerState& st, const messages::client::LocalCursor& m) {
  const bool was_on = st.shared->cursor_on.load();
  cursor_pref_set(st, m.on);
  if (!was_on && st.shared->cursor_on.load()) {
    if (auto shape = cursor_latest_shape()) st.to_viewer.send(std::move(*shape));
  }
}

void on_fit(ViewerState& st, const messages::client::Fit& m) {
  if (test_mode_enabled()) {
    FitSize size;
    if (m.size) size = std::make_pair((*m.size)[0], (*m.size)[1]);
    testmode_note_request(size);
    return;
  }
  if (m.size) send_notice(st.to_viewer, "Fitting the desktop to this device is only available on a Mac for now.");
}

void on_extend(ViewerState& st, const messages::client::Extend& m) {
  if (!st.perms.owner) {
    send_notice(st.to_viewer, "Only this computer's owner can add a display.");
    st.to_viewer.send(messages::server::Extended{false});
    return;
  }
  if (test_mode_enabled()) {
    nlohmann::ordered_json value;
    value["size"] = m.size ? nlohmann::ordered_json::array({(*m.size)[0], (*m.size)[1]}) : nlohmann::ordered_json();
    value["hidpi"] = m.hidpi;
    testmode_record("extend", std::move(value));
    if (m.size) st.to_viewer.send(messages::server::Extended{true});
    return;
  }
  if (!m.size) return;
  send_notice(st.to_viewer, "Using this device as a second display isn't available on Linux yet.");
  st.to_viewer.send(messages::server::Extended{false});
}

void on_app(ViewerState& st, const messages::client::App& m) {
  if (!st.admitted.app_link) {
    send_notice(st.to_viewer, "This isn't an app link.");
    return;
  }
  if (test_mode_enabled()) {
    nlohmann::ordered_json value;
    value["bundle"] = *st.admitted.app_link;
    value["size"] = nlohmann::ordered_json::array({m.size[0], m.size[1]});
    testmode_record("app", std::move(value));
    st.to_viewer.send(messages::server::AppState{false, std::string("App links aren't simulated in test mode.")});
    return;
  }
  st.to_viewer.send(messages::server::AppState{false, std::string("App links work on a Mac for now.")});
}

void on_record(ViewerState& st, const messages::client::Record& m) {
  if (!m.on) {
    if (!st.viewer_recording) return;
    const std::string path = st.viewer_recording->path().string();
    st.viewer_recording.reset();
    st.to_viewer.send(messages::server::Recording{false, path});
    return;
  }
  if (st.viewer_recording && recording_is_active(*st.viewer_recording)) return;
  ToViewerSender to_viewer = st.to_viewer;
  auto rec = recording_start(st.display_name, [to_viewer](messages::ServerMsg msg) { return to_viewer.send(std::move(msg)); });
  if (!rec) {
    send_notice(st.to_viewer, record_failed_text(rec.error()));
    return;
  }
  st.viewer_recording = std::move(*rec);
  st.to_viewer.send(messages::server::Recording{true, st.viewer_recording->path().string()});
}

// The window list and the previews belong to capture switching; until it
// arrives the viewer gets the empty answers of a failed listing.
void on_list_windows(ViewerState& st) { st.to_viewer.send(messages::server::Windows{}); }

void on_thumbs(ViewerState& st) {
  if (!st.thumbs_busy || st.thumbs_busy->exchange(true)) return;
  st.to_viewer.send(messages::server::Thumbs{});
  st.thumbs_busy->store(false);
}

}  // namespace quelt::session
