// The host's one video bitrate: the report-driven shared target, capped by
// the smallest limit of the video-demand map, applied to the encoders by the
// thread "quelt-bitrate" whenever an input changes, and announced to every
// viewer with a `bitrate` message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "messages/hello.h"
#include "messages/server_msg.h"
#include "rate/demand.h"
#include "rate/flow.h"
#include "rate/report_rate.h"

namespace quelt::rate {

inline constexpr uint32_t kSlowLinkBitrate = 2'000'000;

// What applying a bitrate reaches; attached once the host's server state exists.
struct BitrateOutputs {
  std::function<void(uint32_t)> set_bitrate;           // the video backend
  std::function<void(messages::ServerMsg)> broadcast;  // every viewer session
  std::function<bool()> viewers_connected;             // the connected-viewer list is not empty
};

class BitrateControl {
 public:
  // `ceiling` is the host's `--mbps` in bits per second. Without `worker`
  // wakes are only counted and the caller applies (for tests).
  explicit BitrateControl(
      uint32_t ceiling, std::function<Instant()> clock = [] { return Clock::now(); }, bool worker = true);
  BitrateControl(const BitrateControl&) = delete;
  BitrateControl& operator=(const BitrateControl&) = delete;
  ~BitrateControl();  // ends the bitrate thread

  void attach(BitrateOutputs outputs);

  // A viewer's network report; returns whether the target changed.
  bool net_stats_apply(const messages::Report& report);
  // The first viewer of an idle host on a slow link starts at 2 Mbit/s.
  void bitrate_cap_slow_link();
  VideoDemandMap& demand() { return demand_; }

  // The shared ceiling (`cap`), read under the rate lock.
  uint32_t ceiling() const;
  uint32_t target() const;
  ReportRate report_rate() const;  // a copy, for tests and status

  void bitrate_wake();
  // The sharp-text mode: the next application happens even for a small change.
  void bitrate_force_wake();

  // One application; runs on the bitrate thread (tests call it directly).
  void bitrate_apply(bool force);
  uint32_t last_applied() const { return last_applied_.load(); }
  uint64_t wakes() const { return wakes_.load(); }

 private:
  void worker();

  std::function<Instant()> clock_;
  mutable std::mutex rate_mu_;
  ReportRate rate_;
  VideoDemandMap demand_;

  std::mutex outputs_mu_;
  BitrateOutputs outputs_;
  bool attached_ = false;

  std::atomic<uint32_t> last_applied_{0};
  uint32_t last_logged_ = 0;
  std::atomic<bool> force_{false};
  std::atomic<uint64_t> wakes_{0};
  const bool use_worker_;

  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  bool wake_pending_ = false;
  bool closing_ = false;
  std::thread thread_;  // started by the first wake
};

}  // namespace quelt::rate
