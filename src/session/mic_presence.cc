#include "session/mic_presence.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <vector>

#include "session/blocking.h"
#include "session/standins.h"
#include "testmode/switch.h"

namespace quelt::session {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Answer = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

struct MicPresence::State {
  std::function<bool()> check;
  std::chrono::milliseconds fresh;
  std::chrono::milliseconds first_wait;
  mutable std::mutex mu;
  std::optional<bool> value;
  Clock::time_point at;
  bool checking = false;
  size_t checks = 0;
  std::vector<std::shared_ptr<Answer>> waiting;  // for the first answer

  // Under `mu`: the answer, and every waiter told.
  void keep(bool present) {
    value = present;
    at = Clock::now();
    for (auto& w : waiting) w->try_send(boost::system::error_code{}, present);
    waiting.clear();
  }
};

namespace {

// One check on the blocking pool; `state` stays alive until it is done.
void check_on_pool(std::shared_ptr<MicPresence::State> state) {
  asio::post(blocking_executor(), [state] {
    bool present = false;
    try {
      present = state->check();
    } catch (...) {
      present = false;  // a check that broke finds nothing
    }
    std::lock_guard lock(state->mu);
    ++state->checks;
    state->checking = false;
    state->keep(present);
  });
}

// Under `mu`: a check started when the kept answer is stale and none runs.
void refresh_locked(const std::shared_ptr<MicPresence::State>& state) {
  const bool stale = !state->value || Clock::now() - state->at >= state->fresh;
  if (!stale || state->checking) return;
  state->checking = true;
  check_on_pool(state);
}

}  // namespace

MicPresence::MicPresence(std::function<bool()> check, std::chrono::milliseconds fresh,
                         std::chrono::milliseconds first_wait)
    : state_(std::make_shared<State>()) {
  state_->check = std::move(check);
  state_->fresh = fresh;
  state_->first_wait = first_wait;
}

void MicPresence::refresh() {
  std::lock_guard lock(state_->mu);
  refresh_locked(state_);
}

wt::Task<bool> MicPresence::get() {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Answer> answer;
  {
    std::lock_guard lock(state_->mu);
    refresh_locked(state_);
    if (state_->value) co_return *state_->value;
    answer = std::make_shared<Answer>(ex, 1);
    state_->waiting.push_back(answer);
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(ex, state_->first_wait);
  auto first = co_await (answer->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         limit.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() != 0) co_return false;  // still checking: the next welcomes will know
  const auto& got = std::get<0>(first);
  co_return !std::get<0>(got) && std::get<1>(got);
}

void MicPresence::set(bool present) {
  std::lock_guard lock(state_->mu);
  state_->keep(present);
}

size_t MicPresence::checks() const {
  std::lock_guard lock(state_->mu);
  return state_->checks;
}

MicPresence& mic_presence() {
  // Live as long as the process: a check may still run while statics go.
  // One answer a mode: a host's never changes, but a test program's cases
  // change it, and an answer kept in one would stand for the other.
  static auto* real = new MicPresence([] { return standin::mic_driver_present(); });
  static auto* test = new MicPresence([] { return true; });
  return test_mode_enabled() ? *test : *real;
}

}  // namespace quelt::session
