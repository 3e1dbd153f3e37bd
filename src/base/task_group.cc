#include "base/task_group.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <list>
#include <memory>
#include <mutex>

namespace quelt {

namespace asio = boost::asio;

namespace {

std::atomic<size_t> g_tasks{0};

}  // namespace

struct TaskGroup::State {
  explicit State(asio::any_io_executor ex) : idle(ex, 1) {}
  std::atomic<size_t> running{0};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> idle;
  std::mutex mu;
  bool ended = false;
  // One per running spawn_until_end task; end() has the armed ones emitted.
  // A signal is armed once co_spawn has put its handler in the slot: until
  // then an emit would call a handler half made. Its task runs on a strand
  // of its own, where the emit runs too: the task's waits put their own
  // handlers in the slot as they start, which an emit from another thread
  // would meet half done.
  struct Signal {
    explicit Signal(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
    asio::any_io_executor strand;
    asio::cancellation_signal signal;
    bool armed = false;
    static void emit_on_strand(const std::shared_ptr<Signal>& s) {
      asio::post(s->strand, [s] { s->signal.emit(asio::cancellation_type::terminal); });
    }
  };
  std::list<std::shared_ptr<Signal>> signals;
};

TaskGroup::TaskGroup(asio::any_io_executor ex) : ex_(ex), state_(std::make_shared<State>(ex)) {}

TaskGroup::~TaskGroup() = default;

void TaskGroup::spawn(asio::awaitable<void> task) { start(std::move(task), false); }

void TaskGroup::spawn_until_end(asio::awaitable<void> task) { start(std::move(task), true); }

void TaskGroup::start(asio::awaitable<void> task, bool until_end) {
  std::shared_ptr<State::Signal> signal;
  {
    std::lock_guard lock(state_->mu);
    if (until_end && state_->ended) return;
    if (until_end) signal = state_->signals.emplace_back(std::make_shared<State::Signal>(ex_));
  }
  state_->running.fetch_add(1);
  g_tasks.fetch_add(1);
  auto done = [state = state_, until_end, signal](std::exception_ptr e) {
    bool ended = false;
    {
      std::lock_guard lock(state->mu);
      ended = state->ended;
      if (until_end) state->signals.remove(signal);
    }
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const boost::system::system_error& x) {
        // The wait end() cancelled: the task ended as it should.
        if (!(ended && x.code() == asio::error::operation_aborted)) spdlog::warn("task failed: {}", x.what());
      } catch (const std::exception& x) {
        spdlog::warn("task failed: {}", x.what());
      } catch (...) {
        spdlog::warn("task failed");
      }
    }
    g_tasks.fetch_sub(1);
    if (state->running.fetch_sub(1) == 1) state->idle.try_send(boost::system::error_code{});
  };
  if (until_end) {
    asio::co_spawn(signal->strand, std::move(task),
                   asio::bind_cancellation_slot(signal->signal.slot(), std::move(done)));
    std::lock_guard lock(state_->mu);
    signal->armed = true;
    // An end() meanwhile passed it by: it is told now, unless its task ended
    // already (its completion took it off the list).
    const bool running = std::find(state_->signals.begin(), state_->signals.end(), signal) != state_->signals.end();
    if (state_->ended && running) State::Signal::emit_on_strand(signal);
  } else {
    asio::co_spawn(ex_, std::move(task), std::move(done));
  }
}

void TaskGroup::end() {
  std::lock_guard lock(state_->mu);
  state_->ended = true;
  for (auto& signal : state_->signals) {
    if (signal->armed) State::Signal::emit_on_strand(signal);
  }
}

asio::awaitable<void> TaskGroup::join() {
  while (state_->running.load() > 0) {
    co_await state_->idle.async_receive(asio::use_awaitable);
  }
}

size_t TaskGroup::running() const { return state_->running.load(); }

size_t task_groups_running() { return g_tasks.load(); }

}  // namespace quelt
