#include "cli/viewer_gamepad.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <vector>

#include "base/runtime.h"
#include "cli/viewer_confirm.h"
#include "startup/neighbours.h"

namespace quelt::cli {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr auto kPass = std::chrono::milliseconds(8);

struct GamepadLog {
  std::vector<std::string> lines;
  uint32_t events = 0;
};

asio::awaitable<void> watch(uint64_t seconds, const GamepadSource& source,
                            const std::function<void(std::string_view)>& print, GamepadLog& log) {
  auto add = [&](std::string line) {
    print(line + "\n");
    log.lines.push_back(std::move(line));
  };
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  std::optional<std::string> shown;
  viewer::PadSlots slots{};
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (Clock::now() < end) {
    const Clock::time_point started = Clock::now();
    std::string description = source.describe();
    if (description != shown) {
      add("controllers: [" + description + "]");
      shown = std::move(description);
    }
    source.poll(slots, [&](const InputEvent& event) {
      ++log.events;
      add(input_event_debug_text(event));
    });
    timer.expires_at(started + kPass);
    co_await timer.async_wait(asio::use_awaitable);
  }
  add(std::to_string(log.events) + " events");
}

}  // namespace

Result<void> viewer_gamepad(uint64_t seconds, const std::optional<std::filesystem::path>& out,
                            const std::function<void(std::string_view)>& print, const GamepadSource& source) {
  auto runtime = Runtime::build(1);
  if (!runtime) return runtime.error();
  GamepadLog log;
  std::promise<std::exception_ptr> done;
  asio::co_spawn((*runtime)->context(), watch(seconds, source, print, log),
                 [&](std::exception_ptr e) { done.set_value(e); });
  if (auto failed = done.get_future().get()) std::rethrow_exception(failed);
  if (!out) return {};
  std::string text;
  for (size_t i = 0; i < log.lines.size(); ++i) text += (i ? "\n" : "") + log.lines[i];
  return write_out_file(*out, text);
}

}  // namespace quelt::cli
