// Whether the virtual microphone's device is there, as the welcome offers it
// to viewers. Asking the sound server blocks (a connection and a listing, up
// to seconds when the server is slow), so it never runs on a session's
// thread: the answer is kept, and a welcome that finds it older than
// `fresh` goes on with it while a new check runs on the blocking pool. Only
// before the first answer does a welcome wait, at most `first_wait` (a sound
// server that does not answer would otherwise hold every first join for the
// check's whole limit), and welcomes that come together share that check.
// The host starts the first check when it starts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "webtransport/webtransport.h"

namespace quelt::session {

inline constexpr std::chrono::milliseconds kMicPresenceFresh{10'000};
inline constexpr std::chrono::milliseconds kMicPresenceFirstWait{1'000};

class MicPresence {
 public:
  explicit MicPresence(std::function<bool()> check, std::chrono::milliseconds fresh = kMicPresenceFresh,
                       std::chrono::milliseconds first_wait = kMicPresenceFirstWait);

  // The kept answer (a check started when it is stale), or the first one;
  // false when none came within `first_wait`.
  wt::Task<bool> get();
  // Starts a check unless one runs or the kept answer is fresh.
  void refresh();
  // What a check elsewhere found (the readiness checks after an install).
  void set(bool present);
  // Checks run so far.
  size_t checks() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process's own, over the sound server (always there in test mode).
MicPresence& mic_presence();

}  // namespace quelt::session
