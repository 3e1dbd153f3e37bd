#include "computer/text_focus.h"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "base/blocking_pool.h"
#include "desktop/ui_reader.h"

namespace quelt::computer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::array<std::chrono::milliseconds, 3> kChecksAfter = {20ms, 120ms, 450ms};

asio::awaitable<void> text_focus_check(std::shared_ptr<TextFocusWatch> watch, TextFocusSend send, uint64_t generation) {
  const auto start = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (const auto after : kChecksAfter) {
    timer.expires_at(start + after);
    co_await timer.async_wait(asio::use_awaitable);
    if (watch->generation.load() != generation) co_return;  // a newer event checks for itself
    auto asked = run_blocking([watch] { return watch->check ? watch->check() : focused_accepts_text(); });
    const std::optional<int> answer = co_await std::move(asked);
    if (!answer || *answer == 2) continue;
    const uint8_t now = *answer == 1 ? 2 : 1;
    // One exchange: two racing checks never send the same answer twice.
    if (watch->last_sent.exchange(now) != now) send(now == 2);
  }
}

}  // namespace

void text_focus_after_input(const std::shared_ptr<TextFocusWatch>& watch, TextFocusSend send,
                            const asio::any_io_executor& executor) {
  if (!watch->watching.load()) return;
  const uint64_t generation = watch->generation.fetch_add(1) + 1;
  asio::co_spawn(executor, text_focus_check(watch, std::move(send), generation), asio::detached);
}

}  // namespace quelt::computer
