// What the body of one viewer session holds from admission to its end: the
// admitted viewer, the state its control-message handlers own, and every
// host-wide registration made for it, each as a handle that undoes its own
// registration when dropped. The handles are declared in the order of their
// undo, so a session that ends, is reset or is cancelled while it waits leaves
// nothing behind and still gets its connection-log line.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/mic.h"
#include "base/burst_limit.h"
#include "base/log_limit.h"
#include "base/undo.h"
#include "session/admission.h"
#include "session/counters.h"
#include "session/shared.h"
#include "session/to_viewer.h"
#include "session/viewers.h"
#include "settings/settings.h"
#include "state/connection_entry.h"
#include "terminal/terminal.h"

namespace quelt {
class DisplayGuard;
class VideoServices;
class Recording;
}  // namespace quelt

namespace quelt {
class TaskGroup;
}  // namespace quelt

namespace quelt::session {

struct PreviewState;
class LosslessSession;
using ::quelt::TaskGroup;

// Which of the host-wide pointer counts the viewer is in; its share goes back
// when the handle is dropped.
class CursorPref {
 public:
  explicit CursorPref(VideoServices& video) : video_(video) {}
  CursorPref(const CursorPref&) = delete;
  CursorPref& operator=(const CursorPref&) = delete;
  ~CursorPref();
  // `local`: the viewer draws the pointer itself; else it wants it in the video.
  // The first call counts the viewer in, later ones move it between the counts.
  void set(bool local);
  bool registered() const { return registered_; }
  bool in_video() const { return in_video_; }

 private:
  VideoServices& video_;
  bool registered_ = false;
  bool in_video_ = false;
};

// The session's sound wish and codec, behind one lock: `kind` goes to
// SessionShared::audio_kind and the Opus listener count follows. Dropped, it
// gives its listener share back and leaves the kind at none.
class AudioCell {
 public:
  AudioCell(SessionShared& shared, const SessionCounters& counters) : shared_(shared), counters_(counters) {}
  AudioCell(const AudioCell&) = delete;
  AudioCell& operator=(const AudioCell&) = delete;
  ~AudioCell();
  void set_opus(bool opus);
  void set_want(bool want);

 private:
  void set(bool AudioCell::*field, bool value);
  SessionShared& shared_;
  const SessionCounters& counters_;
  std::mutex mu_;
  bool want_ = false;
  bool opus_ = false;
};

inline constexpr unsigned kChatBurst = 10;
inline constexpr std::chrono::seconds kChatEvery{1};
inline constexpr std::chrono::seconds kChatDropNote{10};

class ViewerState {
 public:
  ViewerState(std::shared_ptr<SessionShared> shared, Admitted admitted, std::string display_name);
  ~ViewerState();
  ViewerState(const ViewerState&) = delete;
  ViewerState& operator=(const ViewerState&) = delete;

  // The session's task group, where every task started for the viewer runs.
  TaskGroup& tasks() const { return *shared->tasks; }

  const std::shared_ptr<SessionShared> shared;
  const Admitted admitted;
  const Perms perms;
  const bool guest;
  const std::string client_addr;  // the first word of every log line
  const std::string display_name;
  ToViewerSender to_viewer;
  boost::asio::any_io_executor executor;  // the session's, for the lossless crops
  uint64_t viewer_id = 0;
  Settings settings;
  bool sharp_on = false;
  SessionMic mic;  // the viewer's share of the virtual microphone's playback
  // Chat lines: a burst, then what a person can type; the rest are dropped.
  BurstLimit chat_rate{kChatBurst, kChatEvery};
  LogLimiter chat_dropped{1, kChatDropNote};  // one line per interval, with the count
  ConnectionEntry connlog_entry;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // The registrations, each a handle that undoes its own when dropped.
  // Members go last-declared first, so read from the bottom up this is the
  // order of the undo; a new registration gets its handle where its undo
  // belongs. The session's own cells (`audio_kind`, `mic_on`, the capture
  // hold) are left as a new session would find them.
  AudioCell audio;                              // last: the Opus count, then no sound kind
  Undo queue_closed;                            // what is left for the viewer has nowhere to go; the pump ends
  Undo connlog_written;                         // the connection log's line, once registered
  std::unique_ptr<DisplayGuard> display_guard;  // display sizes and the refresh rate it asked for
  Undo codec_registration;                      // codec choice forgets the viewer
  Undo sharp_registration;                      // sharp text forgets it, after the crops stopped
  std::shared_ptr<std::atomic<bool>> lossless_reset = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PreviewState> previews;       // the previews sent and the one-task flag
  std::unique_ptr<LosslessSession> lossless;    // started after the welcome
  ViewerRegistration registration;              // off the connected-viewer list
  Undo capture_hold_released;                   // the last hold lets capture linger, then stop
  std::unique_ptr<Recording> viewer_recording;  // ends and lets go of capture
  CursorPref cursor_pref;                       // the pointer counts
  terminal::TerminalSlot term;                  // the viewer's terminal, empty while none is open
  Undo mic_stopped;                             // first: the viewer's microphone stops playing
};

// The viewer's pointer preference: `local` draws the pointer itself.
void cursor_pref_init(ViewerState& st, bool local);
void cursor_pref_set(ViewerState& st, bool local);

// The twin setters of the audio cell; both keep `audio_kind` and the Opus count in step.
void audio_opus_set(ViewerState& st, bool opus);
void audio_want_set(ViewerState& st, bool want);

// Appends the session's connection-log line, its length counted from `started`.
void connlog_line_append(const ViewerState& st);

// Queues an `error` for the viewer; dropped once the session's queue is closed.
void send_notice(const ToViewerSender& to_viewer, std::string text);

}  // namespace quelt::session
