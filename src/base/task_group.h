// The tasks of one owner (a viewer session, a remote peer, the host): every
// task the owner starts runs in its group, and the owner awaits join() before
// it returns, so no task outlives it. Start tasks and end() the group on its
// executor (the owner's strand): a task is then under way, up to its first
// wait, before end() can cancel it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>

namespace quelt {

class TaskGroup {
 public:
  explicit TaskGroup(boost::asio::any_io_executor ex);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts a task that ends by itself once its owner is over (its streams
  // fail, its queue closes). An exception ends only that task, logged with
  // its text.
  void spawn(boost::asio::awaitable<void> task);
  // Starts a task that waits on a clock or on the host (a delayed message, a
  // re-check every 10 s): the owner's end() cancels its wait, and a task
  // started after end() is not started at all.
  void spawn_until_end(boost::asio::awaitable<void> task);
  // The owner is over: cancels the waits of the spawn_until_end tasks.
  void end();
  // Resolves once every task started so far has ended.
  boost::asio::awaitable<void> join();
  size_t running() const;

 private:
  struct State;
  void start(boost::asio::awaitable<void> task, bool until_end);
  boost::asio::any_io_executor ex_;
  std::shared_ptr<State> state_;
};

// Tasks of every group that have not ended yet, process-wide.
size_t task_groups_running();

}  // namespace quelt
