// Work that blocks (devices, the clipboard, installers) runs on a short-lived
// thread of its own while the session's task waits without blocking its
// runtime thread. Include only from .cc files: it brings Asio.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

#include "base/thread_name.h"

namespace quelt::session {

// The function's value; nothing when it raised or no thread could be started
// (the work "ended abnormally").
template <class F>
boost::asio::awaitable<std::optional<std::invoke_result_t<F>>> run_blocking(F fn) {
  using T = std::invoke_result_t<F>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  auto ex = co_await boost::asio::this_coro::executor;
  auto done = std::make_shared<Channel>(ex, 1);
  try {
    std::thread([done, fn = std::move(fn)]() mutable {
      set_thread_name("quelt-blocking");
      std::optional<T> out;
      try {
        out.emplace(fn());
      } catch (...) {
        out.reset();
      }
      done->try_send(boost::system::error_code{}, std::move(out));
    }).detach();
  } catch (const std::system_error&) {
    co_return std::nullopt;
  }
  auto got = co_await done->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (std::get<0>(got)) co_return std::nullopt;
  co_return std::move(std::get<1>(got));
}

}  // namespace quelt::session
