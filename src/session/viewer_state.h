// What the body of one viewer session holds from admission to its end: the
// admitted viewer, the state its control-message handlers own, and every
// host-wide registration made for it. Destroying it undoes them in a fixed
// order, so a session that ends, is reset or is cancelled while it waits
// leaves nothing behind and still gets its connection-log line.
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
#include "session/admission.h"
#include "session/shared.h"
#include "session/to_viewer.h"
#include "session/viewers.h"
#include "settings/settings.h"
#include "state/connection_entry.h"
#include "terminal/terminal.h"

namespace quelt {
class DisplayGuard;
class Recording;
}  // namespace quelt

namespace quelt::session {

struct PreviewState;
class LosslessSession;

// Which of the two host-wide pointer counts the viewer is in.
struct CursorPref {
  bool registered = false;
  bool in_video = false;
};

// The session's sound wish and codec; `kind` goes to SessionShared::audio_kind.
struct AudioCell {
  std::mutex mu;
  bool want = false;
  bool opus = false;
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

  // Undoes the registrations in their order; once.
  void cleanup();

  const std::shared_ptr<SessionShared> shared;
  const Admitted admitted;
  const Perms perms;
  const bool guest;
  const std::string client_addr;  // the first word of every log line
  const std::string display_name;
  ToViewerSender to_viewer;
  boost::asio::any_io_executor executor;  // where the session's side tasks run
  terminal::TerminalSlot term;            // the viewer's terminal, empty while none is open
  uint64_t viewer_id = 0;
  Settings settings;

  // Owned by the handlers of the control messages.
  bool sharp_on = false;
  std::unique_ptr<Recording> viewer_recording;
  CursorPref cursor_pref;
  AudioCell audio;
  std::shared_ptr<PreviewState> previews;  // the previews sent and the one-task flag
  SessionMic mic;  // the viewer's share of the virtual microphone's playback
  std::shared_ptr<std::atomic<bool>> lossless_reset = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<LosslessSession> lossless;  // started after the welcome
  // Chat lines: a burst, then what a person can type; the rest are dropped.
  BurstLimit chat_rate{kChatBurst, kChatEvery};
  LogLimiter chat_dropped{1, kChatDropNote};  // one line per interval, with the count

  // Host-wide registrations, undone by cleanup().
  bool codec_registered = false;
  bool sharp_registered = false;
  std::unique_ptr<DisplayGuard> display_guard;  // refresh rate and encode widths
  ViewerRegistration registration;
  ConnectionEntry connlog_entry;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

 private:
  bool cleaned_ = false;
};

// The viewer's pointer preference: `local` draws the pointer itself.
void cursor_pref_init(ViewerState& st, bool local);
void cursor_pref_set(ViewerState& st, bool local);

// The twin setters of the audio cell; both keep `audio_kind` and the Opus count in step.
void audio_opus_set(ViewerState& st, bool opus);
void audio_want_set(ViewerState& st, bool want);

// Queues an `error` for the viewer; dropped once the session's queue is closed.
void send_notice(const ToViewerSender& to_viewer, std::string text);

}  // namespace quelt::session
