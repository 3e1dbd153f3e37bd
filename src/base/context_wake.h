// A wake-up for a task on an io_context that any thread may ring at any
// time, the context's own shutdown included. An asio channel must not be
// sent to once its context has begun to shut down: the shutdown takes its
// waiting receiver away but leaves it marked as waiting, and the next send
// completes a receiver that isn't there. Teardown rings such wake-ups (a
// broadcast closing as the last session's services go), so here a guard
// service of the context, shut down before the channels' own, turns every
// wake-up of that context into a no-op first.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

namespace quelt {

class ContextWake {
 public:
  explicit ContextWake(boost::asio::any_io_executor ex);
  ~ContextWake();
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

  // Any thread; one pending wake-up is kept. Nothing once the context shuts down.
  void notify();
  // Until a wake-up or `limit`, whichever comes first.
  boost::asio::awaitable<void> wait_for(std::chrono::milliseconds limit);
  // Until a wake-up.
  boost::asio::awaitable<void> wait();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quelt
