#include "session/welcome.h"

#include <spdlog/spdlog.h>

#include <boost/asio/this_coro.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/task_group.h"
#include "capture/video_source.h"
#include "computer/context.h"
#include "computer/questions.h"
#include "media/now_playing.h"
#include "push/deliver.h"
#include "push/vapid.h"
#include "rate/bitrate.h"
#include "recording/recording.h"
#include "session/admission.h"
#include "session/blocking.h"
#include "session/chats_session.h"
#include "session/control.h"
#include "session/host_viewers.h"
#include "session/mic_presence.h"
#include "session/routines.h"
#include "session/side_tasks.h"
#include "session/standins.h"
#include "testmode/switch.h"
#include "update/check.h"
#include "video/video_services.h"
#include "web/identity.h"

namespace quelt::session {

namespace asio = boost::asio;

namespace {

messages::DisplayEntry display_entry(const DisplayDesc& d) {
  return messages::DisplayEntry{d.id, d.width, d.height, d.x, d.y, d.points_width, d.points_height, d.main, d.builtin};
}

std::vector<messages::DisplayEntry> display_entries(const std::vector<DisplayDesc>& list) {
  std::vector<messages::DisplayEntry> out;
  out.reserve(list.size());
  for (const auto& d : list) out.push_back(display_entry(d));
  return out;
}

const std::string& computer_name_once() {
  static const std::string name = web::computer_display_name();
  return name;
}

bool video_over_rtp(const SessionShared& shared) { return shared.bridge && shared.bridge->video_rtp; }

}  // namespace

bool lossless_offered(const SessionShared& shared) {
  const auto& video = shared.services->video;
  return video && video->lossless_allowed() && !video_over_rtp(shared);
}

void session_register(ViewerState& st, const messages::client::Hello& hello) {
  SessionShared& shared = *st.shared;
  // The connection log's line, written when the session ends.
  st.connlog_entry = st.admitted.connlog_entry;
  st.started = std::chrono::steady_clock::now();
  st.viewer_id = st.admitted.viewer_id;
  if (st.viewer_id != 0) st.connlog_written = Undo([&st] { connlog_line_append(st); });
  st.settings = st.admitted.settings;  // read by admission, off the session's thread
  // What the viewer decodes and asks of the video.
  auto video = shared.services->video_services;
  st.display_guard = std::make_unique<DisplayGuard>(*video, st.viewer_id);
  refresh_set_viewer_rate(*video, st.viewer_id, kRefreshDefaultHz);
  codec_register_viewer(*video, st.viewer_id, codec_list_has(hello.codecs, "hevc"), video_over_rtp(shared));
  st.codec_registration = Undo([video, id = st.viewer_id] { codec_unregister_viewer(*video, id); });
  sharp_register_viewer(*video, st.viewer_id, codec_list_has(hello.codecs, "hevc-rext"));
  st.sharp_registration = Undo([video, id = st.viewer_id] { sharp_forget_session(*video, id); });
  audio_opus_set(st, codec_list_has(hello.codecs, "opus"));
  shared.nack.store(codec_list_has(hello.codecs, "nack"));
  st.sharp_on = false;
  // The connected-viewer list.
  ViewerInfo info = st.admitted.info;
  ViewerList& list = shared.services->viewers->list;
  wt::Session conn = shared.conn;
  st.registration = ViewerRegistration(
      list, std::move(info), [conn](uint32_t code, std::string_view reason) mutable { conn.close(code, reason); });
  // The recording the settings ask for.
  if (st.settings.record) {
    ToViewerSender to_viewer = st.to_viewer;
    auto rec = recording_start(shared.services->recording, st.display_name,
                               [to_viewer](messages::ServerMsg m) { return to_viewer.send(std::move(m)); });
    if (rec) {
      st.viewer_recording = std::move(*rec);
    } else {
      spdlog::warn("{}: recording: {}", st.client_addr, log_escape(rec.message()));
    }
  }
}

void someone_joined(const ViewerState& st) {
  if (st.perms.owner) return;
  std::string text = st.display_name;
  ViewerList& list = st.shared->services->viewers->list;
  auto snapshot = list.subscribe().current();
  if (snapshot) {
    for (const auto& v : *snapshot) {
      if (v.id == st.viewer_id) text = viewer_describe(v, filetime_now());
    }
  }
  // Without the age words at the end.
  if (auto cut = text.rfind(" · "); cut != std::string::npos) text.resize(cut);
  if (const auto& push = st.shared->services->push)
    push->notify("Someone joined", text, "joined-" + std::to_string(st.viewer_id));
}

messages::HostFeatures features_build(const ViewerState& st, bool mic) {
  const SessionShared& shared = *st.shared;
  const bool app = st.admitted.app_link.has_value();
  const auto& video = shared.services->video;
  messages::HostFeatures f;
  f.viewer_typing_v1 = true;
  f.privacy = privacy_screen_available() && !app;
  f.gamepad = standin::gamepad_bus_present();
  f.mic = mic;
  f.mic_install = st.perms.owner && !f.mic;
  f.windows = video && video->supports_windows() && !app;
  f.terminal = st.admitted.terminal_allowed;
  f.chats = st.admitted.terminal_allowed && st.perms.owner;
  f.restart = true;
  f.record = true;
  f.hevc = video && video->supports_hevc();
  if (st.perms.owner && !shared.bridge) f.forward_ports = st.settings.forward_ports;
  f.lossless = lossless_offered(shared);
  f.push = push::push_public_key_text();
  f.nack = true;
  f.browse = st.perms.owner && st.perms.files;
  f.extend = test_mode_enabled() && !app;
  f.extend_ack = true;
  f.fit = test_mode_enabled() && !app;
  const Scope* scope = viewer_access_scope(st.admitted.access);
  f.support = shared.services->support || (scope && scope->support);
  f.cursor = true;
  return f;
}

messages::server::Welcome welcome_build(const ViewerState& st, bool mic, std::vector<messages::DisplayEntry> displays,
                                        std::vector<messages::DisplayEntry> streams) {
  messages::server::Welcome w;
  w.displays = std::move(displays);
  w.streams = std::move(streams);
  w.audio = true;
  // Outside test mode the viewer learns the system it really talks to.
  w.host_os = test_mode_enabled() ? host_os_name() : "linux";
  w.guest = st.guest;
  w.session = st.viewer_id;
  w.perms = messages::ViewerPerms{st.perms.input, st.perms.clipboard, st.perms.files, st.perms.owner};
  w.features = features_build(st, mic);
  w.name = st.settings.name;
  w.accent = st.settings.accent;
  w.computer = computer_name_once();
  w.codec = codec_is_hevc(*st.shared->services->video_services) ? "hevc" : "h264";
  // No app look-up exists on this system: an app link's welcome has no `app`.
  return w;
}

wt::Task<Result<void>> welcome_send(ViewerState& st, wt::SendStream send, const messages::client::Hello& hello,
                                    ToViewerReceiver to_viewer) {
  SessionShared& shared = *st.shared;
  // A guest's access is checked again every 10 s.
  const auto period = shared.services->timings.recheck_period;
  if (const auto* pass = std::get_if<viewer_access::GuestPass>(&st.admitted.access)) {
    st.tasks().spawn_until_end(
        grant_recheck_task(shared.conn, st.client_addr, shared.services->access_store, pass->token, period));
  } else if (const auto* guest = std::get_if<viewer_access::TailnetGuest>(&st.admitted.access)) {
    auto rules = [services = shared.services](const std::string& login) { return acl_check_account(*services, login); };
    st.tasks().spawn_until_end(
        acl_recheck_task(shared.conn, st.client_addr, guest->login, guest->scope, std::move(rules), period));
  }
  // The displays, gathered apart from the session's task.
  std::vector<messages::DisplayEntry> displays, streams;
  auto video = shared.services->video;
  if (!st.admitted.app_link && video) {
    auto list_all = [video] { return video->all_displays(); };
    auto listed = co_await run_blocking(std::move(list_all));
    if (listed && listed->ok()) displays = display_entries(listed->value());
    streams = display_entries(video->selected_displays());
  }
  // The sound server is asked on the blocking pool, and not at every join.
  auto mic_check = mic_presence().get();
  const bool mic = co_await std::move(mic_check);
  someone_joined(st);
  const messages::ServerMsg welcome = welcome_build(st, mic, std::move(displays), std::move(streams));
  if (auto sent = co_await control_send(send, welcome); !sent) co_return sent.error();

  // Video starts by itself when no viewport comes.
  st.tasks().spawn_until_end(video_start_fallback(st.shared, shared.services->timings.video_fallback));
  // What brings the viewer up to date, in this order.
  std::vector<messages::ServerMsg> follow;
  if (shared.services->bitrate) follow.push_back(messages::server::Bitrate{shared.services->bitrate->target()});
  PrivacyState& privacy = shared.services->viewers->privacy;
  if (privacy.active()) follow.push_back(messages::server::Privacy{true});
  if (st.viewer_recording) {
    follow.push_back(messages::server::Recording{true, st.viewer_recording->path().string()});
  }
  if (!st.admitted.app_link) {
    if (auto snapshot = media::now_playing_snapshot_json()) {
      st.tasks().spawn_until_end(now_playing_delayed_send(std::move(*snapshot), st.to_viewer, std::chrono::seconds(3)));
    }
  }
  // Paused or stopped agents first, then the questions that wait.
  if (const auto& questions = st.shared->services->questions) {
    if (const AgentFlags agents = questions->status.flags(); agents.paused || agents.stopped) {
      follow.push_back(messages::server::AgentStatus{{agents.paused, agents.stopped}});
    }
    for (auto& ask : computer::agent_questions_list(*questions)) follow.push_back(std::move(ask));
  }
  if (st.perms.owner) {
    if (auto newer = update::update_available()) follow.push_back(messages::server::UpdateAvailable{"0.21.0", *newer});
  }
  cursor_pref_init(st, hello.cursor);
  if (shared.cursor_on.load()) {
    if (auto shape = shared.services->video_services->cursor_latest.get()) follow.push_back(std::move(*shape));
  }
  for (const auto& m : follow) {
    if (auto sent = co_await control_send(send, m); !sent) co_return sent.error();
  }
  // From here on everything for the viewer goes through the queue.
  std::optional<HostMessages> host;
  if (shared.services->host_messages) host = shared.services->host_messages.subscribe();
  st.tasks().spawn(
      to_viewer_pump(send, std::move(to_viewer), std::move(host), st.perms.clipboard, st.shared, st.perms.owner));
  // The owner's agent chats.
  if (const auto& registry = shared.services->chats; registry && st.perms.owner && st.admitted.terminal_allowed) {
    chats::chat_subscribe(*registry, st.executor, session_chat_outbox(st.to_viewer));
  }
  co_return Result<void>();
}

}  // namespace quelt::session
