// Work that blocks (the disk, devices, the clipboard, capture switches,
// listings, typing) runs on the process's pool of "quelt-blocking" threads,
// never on a runtime thread; the awaiting task goes on on its own executor
// afterwards. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>

#include "webtransport/webtransport.h"

namespace quelt::session {

// Enough that a slow clipboard owner or a slow disk does not hold up the rest.
inline constexpr int kBlockingThreads = 8;

// The pool's executor; its threads start at the first call.
boost::asio::any_io_executor blocking_executor();

// The value of `fn()` run on the pool; none when it ended abnormally (threw).
// The job owns `fn` and its answer: when the waiting task is cancelled (its
// session ended) it goes on at once with none, and the job finishes alone.
// Make the awaitable in a statement of its own and then co_await it: g++ 12
// destroys a temporary that stands inside a co_await expression twice.
template <class F>
wt::Task<std::optional<std::invoke_result_t<F&>>> run_blocking(F fn) {
  struct Job {
    explicit Job(boost::asio::any_io_executor ex) : done(ex, 1) {}
    std::optional<std::invoke_result_t<F&>> out;
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> done;
  };
  auto job = std::make_shared<Job>(co_await boost::asio::this_coro::executor);
  boost::asio::post(blocking_executor(), [job, fn = std::move(fn)]() mutable {
    try {
      job->out.emplace(fn());
    } catch (...) {
      job->out.reset();
    }
    job->done.try_send(boost::system::error_code{});
  });
  bool answered = false;
  try {
    auto waiting = job->done.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    // No structured binding: g++ 12 destroys it twice in a coroutine.
    auto got = co_await std::move(waiting);
    answered = !std::get<0>(got);
  } catch (const boost::system::system_error&) {
    // Cancelled before the wait began.
  }
  if (!answered) co_return std::nullopt;
  co_return std::move(job->out);
}

// The same for work whose value the caller cannot do without: when the work
// threw, the awaiting task ends with an exception (the session with it)
// instead of going on without a value.
template <class F>
wt::Task<std::invoke_result_t<F&>> run_blocking_value(F fn) {
  auto job = run_blocking(std::move(fn));
  auto out = co_await std::move(job);
  if (!out) throw std::runtime_error("blocking work failed");
  co_return std::move(*out);
}

}  // namespace quelt::session
