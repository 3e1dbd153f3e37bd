#include "session/viewer_state.h"

#include <spdlog/spdlog.h>

#include "audio/opus_thread.h"
#include "recording/recording.h"
#include "session/lossless_session.h"
#include "session/previews.h"
#include "session/media_sound.h"
#include "state/connlog.h"
#include "video/codec_choice.h"
#include "video/cursor_thread.h"
#include "video/encode_width.h"
#include "video/sharp_text.h"

namespace quelt::session {

ViewerState::ViewerState(std::shared_ptr<SessionShared> s, Admitted a, std::string name)
    : shared(std::move(s)),
      admitted(std::move(a)),
      perms(admitted.perms),
      guest(!admitted.perms.owner),
      client_addr(shared->client_ip),
      display_name(std::move(name)),
      to_viewer(shared->to_viewer),
      previews(std::make_shared<PreviewState>()) {}

ViewerState::~ViewerState() { cleanup(); }

void ViewerState::cleanup() {
  if (cleaned_) return;
  cleaned_ = true;
  // The viewer's microphone stops playing.
  mic_playback_set(*shared, mic, false);
  // No terminal outlives its viewer.
  terminal::terminal_kill(term);
  // The pointer counts.
  if (cursor_pref.registered) {
    auto& g = pointer_globals();
    if (cursor_pref.in_video) {
      g.video_wanters.fetch_sub(1);
      cursor_update_pointer_mode();
    } else {
      g.local_viewers.fetch_sub(1);
    }
    cursor_pref.registered = false;
  }
  // A recording this viewer started ends and lets go of capture.
  viewer_recording.reset();
  // The capture hold: the last one lets capture linger, then stop.
  shared->capture_hold.release();
  // Off the connected-viewer list.
  registration = ViewerRegistration();
  // The lossless crops stop before sharp text forgets the viewer.
  lossless.reset();
  // The session's own flags.
  previews.reset();
  lossless_reset.reset();
  // Sharp text and codec choice forget the viewer.
  if (sharp_registered) sharp_forget_session(viewer_id);
  if (codec_registered) codec_unregister_viewer(viewer_id);
  // Display sizes and the refresh rate this viewer asked for.
  display_guard.reset();
  // The connection log's line.
  if (viewer_id != 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    connlog_entry.secs = secs.count() > 0 ? static_cast<uint64_t>(secs.count()) : 0;
    connlog_append(connlog_entry);
  }
  // What is left for the viewer has nowhere to go now; the pump ends.
  to_viewer.close();
  {
    std::lock_guard lock(audio.mu);
    if (audio.want && audio.opus) audio_opus_listeners().fetch_sub(1);
    audio.want = false;
  }
  shared->audio_kind.store(AudioKind::kNone);
}

void cursor_pref_init(ViewerState& st, bool local) {
  st.shared->cursor_on.store(local);
  auto& g = pointer_globals();
  if (local) {
    g.local_viewers.fetch_add(1);
  } else {
    g.video_wanters.fetch_add(1);
    cursor_update_pointer_mode();
  }
  st.cursor_pref = CursorPref{true, !local};
}

void cursor_pref_set(ViewerState& st, bool local) {
  st.shared->cursor_on.store(local);
  auto& g = pointer_globals();
  if (local && st.cursor_pref.in_video) {
    g.local_viewers.fetch_add(1);
    g.video_wanters.fetch_sub(1);
    cursor_update_pointer_mode();
    st.cursor_pref.in_video = false;
  } else if (!local && !st.cursor_pref.in_video) {
    g.local_viewers.fetch_sub(1);
    g.video_wanters.fetch_add(1);
    cursor_update_pointer_mode();
    st.cursor_pref.in_video = true;
  }
}

namespace {

// The Opus thread encodes only while this count is above 0.
void opus_listeners_step(bool up) {
  if (up) {
    audio_opus_listeners().fetch_add(1);
  } else {
    audio_opus_listeners().fetch_sub(1);
  }
}

AudioKind audio_kind_of(const AudioCell& a) {
  if (!a.want) return AudioKind::kNone;
  return a.opus ? AudioKind::kOpus : AudioKind::kPcm;
}

}  // namespace

void audio_opus_set(ViewerState& st, bool opus) {
  std::lock_guard lock(st.audio.mu);
  const bool before = st.audio.opus;
  st.audio.opus = opus;
  if (st.audio.want && before != opus) opus_listeners_step(opus);
  st.shared->audio_kind.store(audio_kind_of(st.audio));
}

void audio_want_set(ViewerState& st, bool want) {
  std::lock_guard lock(st.audio.mu);
  const bool before = st.audio.want;
  st.audio.want = want;
  if (st.audio.opus && before != want) opus_listeners_step(want);
  st.shared->audio_kind.store(audio_kind_of(st.audio));
}

void send_notice(const ToViewerSender& to_viewer, std::string text) {
  to_viewer.send(messages::server::Error{std::move(text)});
}

}  // namespace quelt::session
