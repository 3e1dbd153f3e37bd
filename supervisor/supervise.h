// The supervision loop of `queltw`, free of the operating system: it starts
// the host, waits for it or for a request, and decides what comes next. The
// world it acts on (processes, the request socket, signals, the clock, the
// log) is a seam, so the timing rules are tested without real time.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt::supervisor {

using Millis = std::chrono::milliseconds;

inline constexpr Millis kFailedStartWait{10000};
inline constexpr std::chrono::seconds kStreakReset{30};

// 2 shifted left by min(streak, 4) seconds, at most 30.
std::chrono::seconds backoff_delay(int streak);

// How a host ended: its exit code, or the signal that ended it.
struct HostEnd {
  int code = -1;  // -1 when unreadable or ended by a signal
  int signal = 0;
};

// "-1", "75", or "signal 9".
std::string host_end_text(const HostEnd& end);

enum class Wake { HostEnded, Restart, Stop, TimedOut };

struct Woken {
  Wake wake = Wake::TimedOut;
  HostEnd end;  // for HostEnded
};

class World {
 public:
  virtual ~World() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Opens the log for the host's output and starts it with QUELT_SUPERVISED=1.
  virtual Result<void> start_host(const std::filesystem::path& host) = 0;
  // Waits for the running host's end (when one runs), a request or a stop
  // signal, at most `limit` when given. A failed wait reads as Stop.
  virtual Woken wait(std::optional<Millis> limit) = 0;
  // Ends the running host and reaps it.
  virtual void end_host() = 0;
  // After a host that didn't quit cleanly: puts back what it left held (the
  // displays its privacy screen blacked out), whatever the wait before the
  // next start.
  virtual void put_back_after(const std::filesystem::path& host) = 0;
  // One line of the supervisor's log ("queltw: " is added).
  virtual void log(std::string_view text) = 0;
};

// Supervises until a stop request or a clean exit of the host.
void supervise_loop(World& world, const std::filesystem::path& host);

}  // namespace quelt::supervisor
