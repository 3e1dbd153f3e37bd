#include "rate/bitrate.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>

#include "base/thread_name.h"

namespace quelt::rate {

using namespace std::chrono_literals;

BitrateControl::BitrateControl(uint32_t ceiling, std::function<Instant()> clock, bool worker)
    : clock_(std::move(clock)), rate_(ceiling), demand_([this] { bitrate_wake(); }), use_worker_(worker) {}

BitrateControl::~BitrateControl() {
  {
    std::lock_guard lock(wake_mu_);
    closing_ = true;
  }
  wake_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BitrateControl::attach(BitrateOutputs outputs) {
  {
    std::lock_guard lock(outputs_mu_);
    outputs_ = std::move(outputs);
    attached_ = true;
  }
}

bool BitrateControl::net_stats_apply(const messages::Report& report) {
  bool changed;
  {
    std::lock_guard lock(rate_mu_);
    changed = report_rate_update(rate_, report, clock_());
  }
  if (changed) bitrate_wake();
  return changed;
}

void BitrateControl::bitrate_cap_slow_link() {
  std::function<bool()> viewers;
  {
    std::lock_guard lock(outputs_mu_);
    if (!attached_) return;
    viewers = outputs_.viewers_connected;
  }
  if (viewers && viewers()) return;
  {
    std::lock_guard lock(rate_mu_);
    if (rate_.target <= kSlowLinkBitrate) return;
    rate_.target = kSlowLinkBitrate;
    rate_.recovering = 0;
    rate_.dropped_at = clock_();
    rate_.probing = true;
  }
  bitrate_wake();
}

uint32_t BitrateControl::ceiling() const {
  std::lock_guard lock(rate_mu_);
  return rate_.cap;
}

uint32_t BitrateControl::target() const {
  std::lock_guard lock(rate_mu_);
  return rate_.target;
}

ReportRate BitrateControl::report_rate() const {
  std::lock_guard lock(rate_mu_);
  return rate_;
}

void BitrateControl::bitrate_wake() {
  ++wakes_;
  if (!use_worker_) return;
  {
    std::lock_guard lock(wake_mu_);
    if (closing_) return;
    if (!thread_.joinable()) thread_ = std::thread([this] { worker(); });
    wake_pending_ = true;
  }
  wake_cv_.notify_one();
}

void BitrateControl::bitrate_force_wake() {
  force_ = true;
  bitrate_wake();
}

void BitrateControl::worker() {
  set_thread_name("quelt-bitrate");
  std::unique_lock lock(wake_mu_);
  for (;;) {
    wake_cv_.wait(lock, [this] { return wake_pending_ || closing_; });
    if (closing_) return;
    // Every wake queued so far is handled by this one round.
    wake_pending_ = false;
    lock.unlock();
    bool attached;
    {
      std::lock_guard out(outputs_mu_);
      attached = attached_;
    }
    if (attached) bitrate_apply(force_.exchange(false));
    lock.lock();
  }
}

void BitrateControl::bitrate_apply(bool force) {
  uint32_t b = target();
  bool by_link = false;
  if (auto m = demand_.smallest(); m && *m < b) {
    b = *m;
    by_link = true;
  }
  const uint32_t last = last_applied_.load();
  if (!force && last != 0 && std::fabs(double(b) - double(last)) < 0.03 * double(last)) return;
  last_applied_ = b;
  if (last_logged_ == 0 || std::fabs(double(b) - double(last_logged_)) >= 0.15 * double(last_logged_)) {
    last_logged_ = b;
    spdlog::info("bitrate → {:.1f} Mbps{}", b / 1e6, by_link ? " (remote link)" : "");
  }
  BitrateOutputs out;
  {
    std::lock_guard lock(outputs_mu_);
    out = outputs_;
  }
  if (out.set_bitrate) out.set_bitrate(b);
  if (out.broadcast) out.broadcast(messages::server::Bitrate{b});
}

}  // namespace quelt::rate
