#include "session/task_group.h"

#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

namespace quelt::session {

namespace asio = boost::asio;

TaskGroup::TaskGroup(asio::any_io_executor ex) : ex_(ex), state_(std::make_shared<State>(ex)) {}

void TaskGroup::spawn(asio::awaitable<void> task) {
  state_->running.fetch_add(1);
  asio::co_spawn(ex_, std::move(task), [state = state_](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        spdlog::warn("session task failed: {}", x.what());
      } catch (...) {
        spdlog::warn("session task failed");
      }
    }
    if (state->running.fetch_sub(1) == 1) state->idle.try_send(boost::system::error_code{});
  });
}

asio::awaitable<void> TaskGroup::join() {
  while (state_->running.load() > 0) {
    co_await state_->idle.async_receive(asio::use_awaitable);
  }
}

}  // namespace quelt::session
