// Work that blocks (the disk, devices, the clipboard, child processes,
// listings, typing) runs on the process's pool of "quelt-blocking" threads,
// never on a runtime thread; the awaiting task goes on on its own executor
// afterwards. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quelt {

// Enough that a slow clipboard owner or a slow disk does not hold up the rest.
inline constexpr int kBlockingThreads = 8;

// The pool's executor; its threads start at the first call.
boost::asio::any_io_executor blocking_executor();
// For a loaded library's copy of the pool, at the end of its entry: the
// jobs queued run to their end, then the threads end, so none outlives the
// entry (the leak checker can't read such threads at exit). Nothing may be
// posted afterwards.
void blocking_pool_end();

// A strand on the pool: the jobs posted to one lane run one at a time, in
// order, and a wait in one holds up only its own lane.
boost::asio::any_io_executor blocking_lane();

// The value of `fn()` run on the pool; none when it ended abnormally (threw).
// The job owns `fn` and its answer: when the waiting task is cancelled (its
// session ended) it goes on at once with none, and the job finishes alone.
// The answer is handed back holding no work on the caller's runtime, which
// may end as soon as it has it.
// Make the awaitable in a statement of its own and then co_await it: g++ 12
// destroys a temporary that stands inside a co_await expression twice.
// `run_blocking_on` runs it on `where` (the pool or one of its lanes).
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking_on(boost::asio::any_io_executor where,
                                                                                F fn) {
  using T = std::invoke_result_t<F&>;
  // The job owns what it touches: a task dropped or cancelled meanwhile
  // leaves it nothing to write into.
  struct Job {
    F fn;
    std::optional<T> out;
  };
  auto job = std::make_shared<Job>(Job{std::move(fn), std::nullopt});
  auto initiation = [job, where](auto handler) {
    using Handler = decltype(handler);
    // The answer and a cancellation race for the waiting task; the first
    // takes it, the other finds nothing.
    struct Waiter {
      std::mutex lock;
      std::optional<Handler> handler;
    };
    auto waiter = std::make_shared<Waiter>();
    // Untracked: once the answer is queued on the caller's runtime, the pool
    // thread touches nothing of it, so that runtime may end at once.
    auto back = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.untracked);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    waiter->handler.emplace(std::move(handler));
    auto answer = [waiter, back](bool answered) mutable {
      std::optional<Handler> taken;
      {
        std::lock_guard<std::mutex> held(waiter->lock);
        if (waiter->handler) {
          taken.emplace(std::move(*waiter->handler));
          waiter->handler.reset();
        }
      }
      if (!taken) return;
      // The slot's handler stays installed: a cancellation may be running it
      // on another thread this very moment (the other side of `||` on a
      // runtime of several threads), and clearing it would free it under
      // that thread. Left in place, it finds the handler taken and does
      // nothing; whoever owns the slot replaces or frees it later.
      boost::asio::post(back, [h = std::move(*taken), answered]() mutable { std::move(h)(answered); });
    };
    if (slot.is_connected()) slot.assign([answer](boost::asio::cancellation_type) mutable { answer(false); });
    boost::asio::post(where, [job, answer]() mutable {
      try {
        job->out.emplace(job->fn());
      } catch (...) {
        job->out.reset();
      }
      answer(true);
    });
  };
  bool answered = false;
  try {
    auto done = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
        std::move(initiation), boost::asio::use_awaitable);
    answered = co_await std::move(done);
  } catch (const boost::system::system_error&) {
    // Cancelled before the wait began.
  }
  if (!answered) co_return std::nullopt;
  co_return std::move(job->out);
}

template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking(F fn) {
  return run_blocking_on(blocking_executor(), std::move(fn));
}

// The same for work whose value the caller cannot do without: when the work
// threw, the awaiting task ends with an exception instead of going on without
// a value.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking_value(F fn) {
  auto job = run_blocking(std::move(fn));
  auto out = co_await std::move(job);
  if (!out) throw std::runtime_error("blocking work failed");
  co_return std::move(*out);
}

}  // namespace quelt
