// Work that blocks (capture switches, listings, thumbnails) runs on a pool of
// its own threads ("quelt-blocking"), never on a runtime thread; the awaiting
// task resumes on its own executor afterwards.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace quelt::session {

// The process's pool for blocking work, started on first use.
boost::asio::any_io_executor blocking_executor();
// Names the pool thread it runs on (once per thread).
void blocking_thread_enter();

// Runs `f` on the pool and gives its value; none when it ended abnormally (threw).
// Make the awaitable in a statement of its own and then co_await it: g++ 12
// destroys a lambda temporary that stands inside a co_await expression twice.
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F&>>> blocking_work_run(F f) {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R>, "blocking work gives a value");
  return boost::asio::co_spawn(
      blocking_executor(),
      [f = std::move(f)]() mutable -> boost::asio::awaitable<std::optional<R>> {
        blocking_thread_enter();
        try {
          co_return std::optional<R>(f());
        } catch (...) {
          co_return std::nullopt;
        }
      },
      boost::asio::use_awaitable);
}

}  // namespace quelt::session
