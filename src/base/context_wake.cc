#include "base/context_wake.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <vector>

namespace quelt {

namespace asio = boost::asio;

struct ContextWake::State {
  explicit State(asio::any_io_executor ex) { channel.emplace(std::move(ex), 1); }
  // Under `mu`: the context shuts down. The channel goes with its service,
  // which must outlive it.
  void shut_locked() {
    shut = true;
    channel.reset();
  }
  std::mutex mu;
  bool shut = false;
  std::optional<asio::experimental::concurrent_channel<void(boost::system::error_code)>> channel;
};

namespace {

// Made after the context's channel service (a wake-up's channel exists
// before it is registered here), so shut down before it: services shut down
// newest first.
class WakeGuard : public asio::execution_context::service {
 public:
  using key_type = WakeGuard;
  static inline asio::execution_context::id id;
  explicit WakeGuard(asio::execution_context& ctx) : service(ctx) {}

  void add(const std::shared_ptr<ContextWake::State>& s) {
    std::lock_guard lock(mu_);
    std::erase_if(states_, [](const auto& w) { return w.expired(); });
    if (shut_) {
      std::lock_guard held(s->mu);
      s->shut_locked();
      return;
    }
    states_.push_back(s);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ContextWake::State>> states;
    {
      std::lock_guard lock(mu_);
      shut_ = true;
      states.swap(states_);
    }
    for (const auto& w : states) {
      if (auto s = w.lock()) {
        std::lock_guard held(s->mu);
        s->shut_locked();
      }
    }
  }

  std::mutex mu_;
  bool shut_ = false;
  std::vector<std::weak_ptr<ContextWake::State>> states_;
};

}  // namespace

ContextWake::ContextWake(asio::any_io_executor ex) : state_(std::make_shared<State>(ex)) {
  asio::use_service<WakeGuard>(asio::query(ex, asio::execution::context)).add(state_);
}

ContextWake::~ContextWake() = default;

void ContextWake::notify() {
  std::lock_guard lock(state_->mu);
  if (!state_->shut) state_->channel->try_send(boost::system::error_code{});
}

asio::awaitable<void> ContextWake::wait_for(std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Only the context's own thread waits, and it doesn't while the context shuts down.
  auto& channel = *state_->channel;
  co_await (channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
            timer.async_wait(asio::as_tuple(asio::use_awaitable)));
}

asio::awaitable<void> ContextWake::wait() {
  co_await state_->channel->async_receive(asio::as_tuple(asio::use_awaitable));
}

}  // namespace quelt
