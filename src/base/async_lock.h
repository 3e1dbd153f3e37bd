// An exclusive lock for tasks of the asynchronous runtime: a task that waits
// for it is suspended, never a runtime thread. Include only from .cc files:
// it brings Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "base/blocking_pool.h"

namespace quelt {

// A one-place channel, full while the lock is held. Waiters resume on their
// own executors; the channel's own is the blocking pool's, which lives as
// long as the process, so the lock may outlive any runtime that used it.
class AsyncLock {
 public:
  // Held until dropped.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

   private:
    void release() {
      if (lock_ != nullptr) std::exchange(lock_, nullptr)->slot_.try_receive([](boost::system::error_code) {});
    }
    AsyncLock* lock_ = nullptr;
  };

  AsyncLock() : slot_(blocking_executor(), 1) {}

  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock() {
    if (!slot_.try_send(boost::system::error_code{})) return std::nullopt;
    return Guard(this);
  }

  // Waits in turn. Make the awaitable in a statement of its own.
  boost::asio::awaitable<Guard> lock() {
    boost::system::error_code ec;
    co_await slot_.async_send(boost::system::error_code{}, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return Guard(this);
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace quelt
