// Runs a function on "quelt-rtc" and awaits its result on the caller's
// executor.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "rtc/rtc_thread.h"

namespace quelt::rtc {

template <class F>
auto rtc_call(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  auto ex = co_await boost::asio::this_coro::executor;
  auto ch = std::make_shared<Channel>(ex, 1);
  rtc_post([ch, f = std::move(f)]() mutable { ch->try_send(boost::system::error_code{}, std::optional<T>(f())); });
  auto [ec, value] = co_await ch->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return std::move(*value);
}

}  // namespace quelt::rtc
