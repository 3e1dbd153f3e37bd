// Work that blocks (the disk, devices, the clipboard, child processes,
// listings, typing) runs on the process's pool of "quelt-blocking" threads,
// never on a runtime thread; the awaiting task goes on on its own executor
// afterwards. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace quelt {

// Enough that a slow clipboard owner or a slow disk does not hold up the rest.
inline constexpr int kBlockingThreads = 8;

// The pool's executor; its threads start at the first call.
boost::asio::any_io_executor blocking_executor();

// The value of `fn()` run on the pool; none when it ended abnormally (threw).
// Make the awaitable in a statement of its own and then co_await it: g++ 12
// destroys a temporary that stands inside a co_await expression twice.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> run_blocking(F fn) {
  using T = std::invoke_result_t<F&>;
  // The job owns what it touches: a task dropped meanwhile leaves it nothing
  // to write into.
  struct Job {
    F fn;
    std::optional<T> out;
  };
  auto job = std::make_shared<Job>(Job{std::move(fn), std::nullopt});
  auto initiation = [job](auto handler) {
    // Untracked: once the answer is queued on the caller's runtime, the pool
    // thread touches nothing of it, so that runtime may end at once.
    auto back = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.untracked);
    boost::asio::post(blocking_executor(), [job, back, h = std::move(handler)]() mutable {
      try {
        job->out.emplace(job->fn());
      } catch (...) {
        job->out.reset();
      }
      boost::asio::post(back, [h = std::move(h)]() mutable { std::move(h)(); });
    });
  };
  auto done = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                        boost::asio::use_awaitable);
  co_await std::move(done);
  co_return std::move(job->out);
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
