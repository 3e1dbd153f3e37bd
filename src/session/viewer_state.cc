#include "session/viewer_state.h"

#include <spdlog/spdlog.h>

#include "recording/recording.h"
#include "session/lossless_session.h"
#include "session/media_sound.h"
#include "session/previews.h"
#include "state/connlog.h"
#include "video/video_services.h"

namespace quelt::session {

CursorPref::~CursorPref() {
  if (!registered_) return;
  if (in_video_) {
    video_.pointer.video_wanters.fetch_sub(1);
    cursor_update_pointer_mode(video_);
  } else {
    video_.pointer.local_viewers.fetch_sub(1);
  }
}

void CursorPref::set(bool local) {
  auto& g = video_.pointer;
  if (!registered_) {
    registered_ = true;
    in_video_ = !local;
    if (local) {
      g.local_viewers.fetch_add(1);
    } else {
      g.video_wanters.fetch_add(1);
      cursor_update_pointer_mode(video_);
    }
    return;
  }
  if (local == !in_video_) return;
  in_video_ = !local;
  if (local) {
    g.local_viewers.fetch_add(1);
    g.video_wanters.fetch_sub(1);
  } else {
    g.local_viewers.fetch_sub(1);
    g.video_wanters.fetch_add(1);
  }
  cursor_update_pointer_mode(video_);
}

AudioCell::~AudioCell() {
  {
    std::lock_guard lock(mu_);
    if (want_ && opus_) counters_.opus_listeners.fetch_sub(1);
    want_ = false;
  }
  shared_.audio_kind.store(AudioKind::kNone);
}

// A session listens to Opus while it wants sound and takes Opus; the Opus
// thread encodes only while their count is above 0.
void AudioCell::set(bool AudioCell::*field, bool value) {
  std::lock_guard lock(mu_);
  const bool listened = want_ && opus_;
  this->*field = value;
  const bool listens = want_ && opus_;
  if (listens && !listened) counters_.opus_listeners.fetch_add(1);
  if (listened && !listens) counters_.opus_listeners.fetch_sub(1);
  shared_.audio_kind.store(!want_ ? AudioKind::kNone : opus_ ? AudioKind::kOpus : AudioKind::kPcm);
}

void AudioCell::set_opus(bool opus) { set(&AudioCell::opus_, opus); }

void AudioCell::set_want(bool want) { set(&AudioCell::want_, want); }

ViewerState::ViewerState(std::shared_ptr<SessionShared> s, Admitted a, std::string name)
    : shared(std::move(s)),
      admitted(std::move(a)),
      perms(admitted.perms),
      guest(!admitted.perms.owner),
      client_addr(shared->client_ip),
      display_name(std::move(name)),
      to_viewer(shared->to_viewer),
      audio(*shared, session_counters(shared->services.get())),
      queue_closed([queue = shared->to_viewer] { queue.close(); }),
      previews(std::make_shared<PreviewState>()),
      capture_hold_released([cells = shared] { cells->capture_hold.release(); }),
      cursor_pref(*shared->services->video_services),
      mic_stopped([this] { mic_playback_set(*shared, mic, false); }) {}

ViewerState::~ViewerState() = default;

void cursor_pref_init(ViewerState& st, bool local) {
  st.shared->cursor_on.store(local);
  st.cursor_pref.set(local);
}

void cursor_pref_set(ViewerState& st, bool local) {
  st.shared->cursor_on.store(local);
  if (st.cursor_pref.registered()) st.cursor_pref.set(local);
}

void audio_opus_set(ViewerState& st, bool opus) { st.audio.set_opus(opus); }

void audio_want_set(ViewerState& st, bool want) { st.audio.set_want(want); }

void connlog_line_append(const ViewerState& st) {
  ConnectionEntry entry = st.connlog_entry;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - st.started);
  entry.secs = secs.count() > 0 ? static_cast<uint64_t>(secs.count()) : 0;
  connlog_append(entry);
}

void send_notice(const ToViewerSender& to_viewer, std::string text) {
  to_viewer.send(messages::server::Error{std::move(text)});
}

}  // namespace quelt::session
