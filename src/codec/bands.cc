#include "codec/bands.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_name.h"
#include "codec/yuv.h"

namespace quelt {

// Bands are claimed from one word holding the run's number (high half) and
// the next band (low half), so a helper that wakes late for a finished run
// can never take a band of the next one.
struct BandPool::State {
  std::mutex run_mu;  // held for a whole run that uses the helpers
  std::mutex mu;
  std::condition_variable wake, done;
  uint32_t helpers = 0;
  bool stop = false;
  uint32_t run_id = 0;                                  // under mu
  const std::function<void(uint32_t)>* work = nullptr;  // under mu
  uint32_t count = 0;                                   // under mu
  uint32_t finished = 0;                                // under mu
  uint32_t seats = 0;                                   // helpers that may still join the run, under mu
  std::exception_ptr error;                             // the run's first failed band, under mu
  std::atomic<uint64_t> claim{0};

  // Takes and runs bands of run `id` until none is left; the number run.
  uint32_t take_bands(uint32_t id, uint32_t total, const std::function<void(uint32_t)>& fn) {
    uint32_t ran = 0;
    uint64_t cur = claim.load();
    for (;;) {
      if (static_cast<uint32_t>(cur >> 32) != id || static_cast<uint32_t>(cur) >= total) return ran;
      if (!claim.compare_exchange_weak(cur, cur + 1)) continue;
      try {
        fn(static_cast<uint32_t>(cur));
      } catch (...) {
        // Counted all the same, so the run still ends; the caller rethrows.
        std::lock_guard lock(mu);
        if (!error) error = std::current_exception();
      }
      ++ran;
      cur = claim.load();
    }
  }

  void helper_loop() {
    std::unique_lock lock(mu);
    uint32_t seen = 0;  // runs count from 1: a helper that starts late still joins the run going on
    for (;;) {
      wake.wait(lock, [&] { return stop || run_id != seen; });
      if (stop) return;
      seen = run_id;
      if (!work || seats == 0) continue;  // that run has ended, or has helpers enough
      --seats;
      const auto* fn = work;
      const uint32_t total = count;
      lock.unlock();
      const uint32_t ran = take_bands(seen, total, *fn);
      lock.lock();
      // The run can't end before its bands are counted, so these are its own.
      finished += ran;
      if (ran > 0 && finished == count) done.notify_all();
    }
  }
};

BandPool::BandPool(uint32_t helpers) : state_(std::make_shared<State>()) {
  for (uint32_t i = 0; i < helpers; ++i) {
    try {
      threads_.emplace_back([s = state_] {
        set_thread_name("quelt-bands");
        s->helper_loop();
      });
      ++state_->helpers;
    } catch (const std::system_error&) {
      break;  // the caller's thread does the bands of the missing helpers
    }
  }
}

BandPool::~BandPool() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  state_->wake.notify_all();
  // No run is under way once the pool goes: each helper ends at its next wake.
  for (auto& t : threads_) t.join();
}

uint32_t BandPool::helpers() const { return state_->helpers; }

void BandPool::run(uint32_t count, uint32_t threads, const std::function<void(uint32_t)>& work) {
  State& s = *state_;
  std::unique_lock run_lock(s.run_mu, std::try_to_lock);
  if (count <= 1 || threads <= 1 || s.helpers == 0 || !run_lock.owns_lock()) {
    for (uint32_t i = 0; i < count; ++i) work(i);
    return;
  }
  uint32_t id = 0;
  {
    std::lock_guard lock(s.mu);
    id = ++s.run_id;
    s.work = &work;
    s.count = count;
    s.finished = 0;
    s.error = nullptr;
    s.seats = threads - 1;
    s.claim.store(static_cast<uint64_t>(id) << 32);
  }
  if (threads - 1 >= s.helpers)
    s.wake.notify_all();
  else
    for (uint32_t i = 0; i + 1 < threads; ++i) s.wake.notify_one();
  const uint32_t ran = s.take_bands(id, count, work);
  std::unique_lock lock(s.mu);
  s.finished += ran;
  s.done.wait(lock, [&] { return s.finished == s.count; });
  s.work = nullptr;
  s.count = 0;
  if (std::exception_ptr error = std::exchange(s.error, nullptr)) {
    lock.unlock();
    run_lock.unlock();
    std::rethrow_exception(error);
  }
}

BandPool& conversion_bands() {
  // Lives as long as the process: encoder threads convert until the end.
  static BandPool* pool = new BandPool(encoder_threads() - 1);
  return *pool;
}

}  // namespace quelt
