// Test helper: runs one awaitable on the process runtime and waits for its
// result, with a time limit so a stuck peer fails the test instead of
// hanging it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "base/runtime.h"

namespace quelt::testing {

// The awaitable's value, or none when it did not finish within `limit`
// (the task keeps running until the runtime ends). An exception it throws
// comes out of here.
template <class T>
std::optional<T> run_awaitable(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return done.get();
}

template <class T>
std::optional<T> run_awaitable(Runtime& runtime, boost::asio::awaitable<T> task,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return run_awaitable(runtime.context(), std::move(task), limit);
}

// For a task without a value: whether it finished within `limit`.
inline bool run_to_end(Runtime& runtime, boost::asio::awaitable<void> task,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto done = boost::asio::co_spawn(runtime.context(), std::move(task), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) return false;
  done.get();
  return true;
}

// The same for a test that cannot go on without the value: a task that does
// not finish in time fails the test and ends the process rather than hang.
template <class T>
T run_or_abort(boost::asio::io_context& io, boost::asio::awaitable<T> task,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto value = run_awaitable(io, std::move(task), limit);
  if (!value) {
    std::fprintf(stderr, "a task of the test did not finish in time\n");
    std::abort();
  }
  return std::move(*value);
}

}  // namespace quelt::testing
