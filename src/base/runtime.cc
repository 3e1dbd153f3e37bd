#include "base/runtime.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "base/log_limit.h"
#include "base/thread_name.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quelt {

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Waking a sleeping thread costs tens of microseconds on a virtual machine,
// and the scheduler wakes one for nearly every hand-off: a packet's answer
// takes several. The lead, when its last wait was this short, waits for the
// next handler by polling instead; when it waited longer it sleeps at once,
// so an idle or lightly used process spins for nothing.
constexpr std::chrono::microseconds kSpin{200};
// Handlers found one after another for this long, with no look that found
// none between them: work is waiting, and one more thread comes to help.
constexpr std::chrono::microseconds kBacklog{100};
// A helper goes back to sleep once the work pauses for this long: a round
// trip's hand-offs, one at a time, are the lead's.
constexpr std::chrono::microseconds kHelperGrace{20};
// How often the sentry checks that the lead still looks for work; doubled,
// up to the longest, while the lead sleeps or is held up.
constexpr std::chrono::milliseconds kSentryFirst{2};
constexpr std::chrono::milliseconds kSentryLongest{128};

}  // namespace

struct Runtime::Guard {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

Runtime::Runtime() : context_(std::make_unique<boost::asio::io_context>()) {}

void Runtime::serve() {
  // A handler that throws (a thread the system refused, memory) fails
  // alone: the worker logs it and goes on serving the others.
  for (;;) {
    try {
      serve_until_stopped();
      return;
    } catch (const std::exception& e) {
      log_warn_limited("runtime", std::string("a task failed: ") + e.what());
    }
  }
}

void Runtime::serve_until_stopped() {
  for (;;) {
    if (!lead_taken_.exchange(true)) {
      struct Release {
        std::atomic<bool>& taken;
        ~Release() { taken = false; }
      } release{lead_taken_};
      lead();
      return;
    }
    help();
    if (park()) return;
  }
}

void Runtime::lead() {
  using clock = std::chrono::steady_clock;
  auto& ctx = *context_;
  const clock::duration limit = kSpin;
  const clock::duration too_long = limit + std::chrono::microseconds(1);
  clock::duration last_wait = too_long;
  // Start of the current run of handlers found with no empty look between.
  clock::time_point run_start = clock::now();
  for (;;) {
    bool found = false;
    if (last_wait <= limit) {
      const auto start = clock::now();
      auto look = start;  // when the look that may find a handler began
      bool first = true;
      while (!ctx.stopped()) {
        lead_turns_.fetch_add(1, std::memory_order_relaxed);
        // Runs one ready handler, or looks at the sockets without blocking
        // when no other thread is waiting on them.
        if (ctx.poll_one() > 0) {
          found = true;
          const auto now = clock::now();
          last_wait = now - start;
          if (!first) {
            // A new run begins with this handler: the looks before it found
            // nothing, and time spent waiting is no backlog.
            run_start = look;
          } else if (now - run_start > kBacklog) {
            call_helper();
            run_start = now;
          }
          break;
        }
        first = false;
        // Fewer turns of the scheduler's lock, which working threads need.
        for (int i = 0; i < 16; ++i) cpu_relax();
        look = clock::now();
        if (look - start > limit) break;
      }
      if (!found) last_wait = too_long;
    }
    if (!found) {
      if (ctx.stopped()) return;
      const auto start = clock::now();
      const size_t ran = ctx.run_one();
      lead_turns_.fetch_add(1, std::memory_order_relaxed);
      if (ran == 0) return;  // stopped
      run_start = clock::now();
      last_wait = run_start - start;
    }
  }
}

bool Runtime::help() {
  using clock = std::chrono::steady_clock;
  auto& ctx = *context_;
  bool any = false;
  auto run_start = clock::now();
  auto idle_since = run_start;
  bool idle = false;
  // Called in, a helper stays while work keeps coming: work that piles up
  // comes in runs with short gaps between them.
  while (!ctx.stopped()) {
    if (ctx.poll_one() > 0) {
      any = true;
      const auto now = clock::now();
      if (idle) {
        run_start = now;
        idle = false;
      } else if (now - run_start > kBacklog) {
        call_helper();
        run_start = now;
      }
      continue;
    }
    const auto now = clock::now();
    if (!idle) {
      idle = true;
      idle_since = now;
    } else if (now - idle_since > kHelperGrace) {
      break;
    }
    for (int i = 0; i < 16; ++i) cpu_relax();
  }
  return any;
}

void Runtime::call_helper() {
  {
    std::lock_guard lock(park_mu_);
    if (calls_ >= parked_) return;
    ++calls_;
  }
  helpers_woken_.fetch_add(1, std::memory_order_relaxed);
  park_cv_.notify_one();
}

bool Runtime::park() {
  std::unique_lock lock(park_mu_);
  ++parked_;
  for (;;) {
    if (stopping_) {
      --parked_;
      return true;
    }
    if (calls_ > 0) {
      --calls_;
      --parked_;
      return false;
    }
    if (sentry_) {
      park_cv_.wait(lock);
      continue;
    }
    // The sentry: a lead held up inside a handler (or sleeping inside the
    // io_context, which looks the same from here) gets a helper, so that a
    // handler that waits for another one, or runs long, stops nobody else.
    sentry_ = true;
    const uint64_t turns = lead_turns_.load(std::memory_order_relaxed);
    const bool timed_out = park_cv_.wait_for(lock, sentry_wait_) == std::cv_status::timeout;
    sentry_ = false;
    if (!timed_out) continue;
    if (lead_turns_.load(std::memory_order_relaxed) != turns) {
      sentry_wait_ = kSentryFirst;
      continue;
    }
    sentry_wait_ = std::min<std::chrono::milliseconds>(sentry_wait_ * 2, kSentryLongest);
    helpers_woken_.fetch_add(1, std::memory_order_relaxed);
    // Another parked thread keeps watch while this one helps: it may be
    // held up in turn.
    if (--parked_ > 0) park_cv_.notify_one();
    return false;
  }
}

Result<std::unique_ptr<Runtime>> Runtime::build(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> rt(new Runtime());
  rt->guard_ = std::make_unique<Guard>(Guard{boost::asio::make_work_guard(*rt->context_)});
  try {
    for (unsigned i = 0; i < threads; ++i) {
      rt->workers_.emplace_back([r = rt.get()] {
        set_thread_name("quelt-rt");
        r->serve();
      });
    }
  } catch (const std::system_error& e) {
    if (rt->workers_.empty()) return make_error(std::string("cannot start the runtime's threads: ") + e.what());
  }
  return rt;
}

Runtime::~Runtime() {
  guard_.reset();
  context_->stop();
  {
    std::lock_guard lock(park_mu_);
    stopping_ = true;
  }
  park_cv_.notify_all();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace quelt
