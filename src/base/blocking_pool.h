// Work that blocks (the disk, devices, the clipboard, child processes,
// listings, typing) runs on the process's pool of "quelt-blocking" threads,
// never on a runtime thread; the awaiting task goes on on its own executor
// afterwards. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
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
  std::optional<std::invoke_result_t<F&>> out;
  auto pool = blocking_executor();
  auto work = [&]() -> boost::asio::awaitable<void> {
    out.emplace(fn());
    co_return;
  };
  try {
    auto spawned = boost::asio::co_spawn(pool, std::move(work), boost::asio::use_awaitable);
    co_await std::move(spawned);
  } catch (...) {
    out.reset();
  }
  co_return out;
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
