// Runs one blocking call (a child process, a disk read) on a thread of its
// own and resumes the awaiting session task with its result, so that no
// runtime thread waits on the operating system.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/thread_name.h"
#include "webtransport/webtransport.h"

namespace quelt::session {

template <class F>
wt::Task<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  namespace asio = boost::asio;
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [](auto handler, F fn) {
        std::thread([handler = std::move(handler), fn = std::move(fn)]() mutable {
          set_thread_name("quelt-blocking");
          R r = fn();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable { std::move(handler)(std::move(r)); });
        }).detach();
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace quelt::session
