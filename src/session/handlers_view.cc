#include "session/handlers_view.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "audio/capture.h"
#include "capture/video_source.h"
#include "rate/bitrate.h"
#include "recording/recording.h"
#include "remote/registry.h"
#include "session/routines.h"
#include "session/standins.h"
#include "testmode/input.h"
#include "testmode/switch.h"
#include "video/video_services.h"

namespace quelt::session {

namespace {

void keyframes_all(ViewerState& st) {
  if (st.shared->services->video) st.shared->services->video->request_keyframe(std::nullopt);
}

const char* on_off(bool on) { return on ? "on" : "off"; }

}  // namespace

void on_lossless_reset(ViewerState& st) {
  if (st.lossless_reset) st.lossless_reset->store(true);
}

void on_video(ViewerState& st, const messages::client::Video& m) {
  st.shared->video_on.store(m.on);
  // A bridged viewer's frames may go as RTP, which only the bridge can stop;
  // an app link's bridge sends video only once its app shows.
  if (const auto& bridge = st.shared->bridge) {
    const bool app_link = st.admitted.app_link.has_value();
    remote::remote_peer_set_video(bridge->bridge_id, m.on && (!app_link || st.shared->app_gate.app_ready.load()));
  }
  if (m.on) keyframes_all(st);
  spdlog::info("{}: video {}", st.client_addr, m.on ? "resumed" : "paused");
}

void on_audio(ViewerState& st, const messages::client::Audio& m) {
  audio_want_set(st, m.on);
  spdlog::info("{}: audio {}", st.client_addr, on_off(m.on));
  // Asked for sound that can't be had: say so rather than play silence.
  const auto& problem = st.shared->services->sound_problem;
  if (m.on && problem && problem->now()) {
    st.to_viewer.send(messages::server::Notice{"No sound to share: this computer has no sound output right now."});
  }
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
    if (auto shape = st.shared->services->video_services->cursor_latest.get()) st.to_viewer.send(std::move(*shape));
  }
}

void on_fit(ViewerState& st, const messages::client::Fit& m) {
  if (test_mode_enabled()) {
    FitSize size;
    if (m.size) size = std::make_pair((*m.size)[0], (*m.size)[1]);
    testmode_note_request(size);
    return;
  }
  if (m.size) send_notice(st.to_viewer, "This computer doesn't fit its desktop to the viewing device.");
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
  send_notice(st.to_viewer, "This computer doesn't use a viewing device as another display.");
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
  st.to_viewer.send(messages::server::AppState{false, std::string("App links aren't available on this computer yet.")});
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
  auto rec = recording_start(st.shared->services->recording, st.display_name,
                             [to_viewer](messages::ServerMsg msg) { return to_viewer.send(std::move(msg)); });
  if (!rec) {
    send_notice(st.to_viewer, record_failed_text(rec.error()));
    return;
  }
  st.viewer_recording = std::move(*rec);
  st.to_viewer.send(messages::server::Recording{true, st.viewer_recording->path().string()});
}

}  // namespace quelt::session
