// A channel without bound from plain threads to one task on the runtime:
// sending never waits and needs no runtime; the receiving task awaits the
// next value, or the end once the sender is gone and the queue is drained.
// Include only from .cc files and headers of few users: it brings Asio.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quelt {

template <class T>
class UnboundedChannel {
  struct State {
    std::mutex mu;
    std::deque<T> queue;
    bool closed = false;
    bool receiver_gone = false;
    // The waiting task's wake-up and where it runs.
    std::optional<boost::asio::any_completion_handler<void()>> waiter;
    boost::asio::any_io_executor waiter_ex;

    // Hands the waiting task its wake-up, outside the lock.
    void wake(std::unique_lock<std::mutex>& lock) {
      if (!waiter) return;
      auto h = std::move(*waiter);
      waiter.reset();
      auto ex = std::move(waiter_ex);
      lock.unlock();
      boost::asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
    }
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;
    // The last (only) sending end closes the channel.
    ~Sender() {
      if (!s_) return;
      std::unique_lock lock(s_->mu);
      s_->closed = true;
      s_->wake(lock);
    }
    // Queues the value; gives it back when the receiver is gone.
    std::optional<T> send(T value) {
      std::unique_lock lock(s_->mu);
      if (s_->receiver_gone) return value;
      s_->queue.push_back(std::move(value));
      s_->wake(lock);
      return std::nullopt;
    }

   private:
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      s_->receiver_gone = true;
      s_->queue.clear();
    }
    // The next value in order; none once the channel is closed and empty.
    // One receive at a time; make the awaitable in a statement of its own.
    boost::asio::awaitable<std::optional<T>> receive() {
      auto state = s_;
      // Each awaitable in a statement of its own: g++ 12 destroys a temporary
      // inside a co_await expression twice.
      auto initiation = [state](auto handler) {
        boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
        std::unique_lock lock(state->mu);
        if (!state->queue.empty() || state->closed) {
          lock.unlock();
          boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(); });
          return;
        }
        state->waiter.emplace(std::move(handler));
        state->waiter_ex = std::move(ex);
      };
      auto woken = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
          std::move(initiation), boost::asio::use_awaitable);
      co_await std::move(woken);
      std::lock_guard lock(state->mu);
      if (state->queue.empty()) co_return std::nullopt;
      T value = std::move(state->queue.front());
      state->queue.pop_front();
      co_return value;
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace quelt
