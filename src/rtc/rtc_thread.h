// "quelt-rtc": the one thread of the process that runs every peer's GLib
// main context (libnice's agents and their sockets), the DTLS, SRTP and
// SCTP work of each packet, and the timers of all of it. Anything else
// reaches a peer by posting to it.
#pragma once

#include <chrono>
#include <functional>

struct _GMainContext;
struct _GSource;

namespace quelt::rtc {

// Started on first use; runs until the process ends.
_GMainContext* rtc_context();
// Runs `fn` on the thread, after anything posted before it.
void rtc_post(std::function<void()> fn);
bool rtc_on_thread();

// A timer on the thread, stopped when dropped or stopped; create, start,
// stop and drop it on the thread only.
class RtcTimer {
 public:
  RtcTimer() = default;
  ~RtcTimer() { stop(); }
  RtcTimer(const RtcTimer&) = delete;
  RtcTimer& operator=(const RtcTimer&) = delete;

  // Calls `fn` every `period` until it returns false or the timer stops.
  void start(std::chrono::milliseconds period, std::function<bool()> fn);
  // Calls `fn` once after `delay`.
  void once(std::chrono::milliseconds delay, std::function<void()> fn);
  void stop();
  bool running() const { return source_ != nullptr; }

 private:
  struct Call;
  _GSource* source_ = nullptr;
};

}  // namespace quelt::rtc
