// Test helper: runs one awaitable on the process runtime and waits for its
// result, with a time limit so a stuck peer fails the test instead of
// hanging it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>

#include "base/runtime.h"

namespace quelt::testing {

// The awaitable's value, or none when it did not finish within `limit`
// (the task keeps running until the runtime ends). An exception it throws
// comes out of here.
template <class T>
std::optional<T> run_awaitable(Runtime& runtime, boost::asio::awaitable<T> task,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto done = boost::asio::co_spawn(runtime.context(), std::move(task), boost::asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return done.get();
}

}  // namespace quelt::testing
