#include "base/runtime.h"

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
// takes several. A thread whose last wait was this short waits for the next
// handler by polling instead; one that waited longer sleeps at once, so an
// idle or lightly used process spins for nothing.
constexpr std::chrono::microseconds kSpin{200};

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
  using clock = std::chrono::steady_clock;
  auto& ctx = *context_;
  const clock::duration limit = kSpin;
  const clock::duration too_long = limit + std::chrono::microseconds(1);
  clock::duration last_wait = too_long;
  for (;;) {
    bool found = false;
    if (last_wait <= limit) {
      const auto start = clock::now();
      while (!ctx.stopped()) {
        // Runs one ready handler, or looks at the sockets without blocking
        // when no other thread is waiting on them.
        if (ctx.poll_one() > 0) {
          found = true;
          last_wait = clock::now() - start;
          break;
        }
        // Fewer turns of the scheduler's lock, which working threads need.
        for (int i = 0; i < 16; ++i) cpu_relax();
        if (clock::now() - start > limit) break;
      }
      if (!found) last_wait = too_long;
    }
    if (!found) {
      const auto start = clock::now();
      if (ctx.run_one() == 0) return;  // stopped
      last_wait = clock::now() - start;
    }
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
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace quelt
