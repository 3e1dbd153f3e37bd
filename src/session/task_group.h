// The child tasks of one viewer session. The session awaits join() before it
// returns, so no task of a session outlives it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <cstddef>
#include <memory>

namespace quelt::session {

class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor ex);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a task in the group; an exception ends only that task (and is logged).
  void spawn(boost::asio::awaitable<void> task);
  // Resolves once every task started so far has ended.
  boost::asio::awaitable<void> join();
  size_t running() const { return state_->running.load(); }

 private:
  struct State {
    explicit State(boost::asio::any_io_executor ex) : idle(ex, 1) {}
    std::atomic<size_t> running{0};
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> idle;
  };
  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

}  // namespace quelt::session
