// The checks of chat, the remote terminal and game controllers.
#include <fmt/format.h>

#include "base/base64.h"
#include "messages/client_msg.h"
#include "selftest/checks_shared.h"
#include "selftest/hook.h"
#include "selftest/run_state.h"
#include "selftest/term_screen.h"
#include "viewer/gamepads.h"

namespace quelt::selftest {

using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

constexpr std::string_view kAnswer = "quelt-42";

}  // namespace

asio::awaitable<void> check_chat(Run& run) {
  run.viewer->send(messages::client::Chat{"hello from the app"});
  auto waiting =
      wait_event(run, kAnswerLimit, [](const Event& e) { return event_is(e, "chat", "hello from the app"); });
  const bool found = (co_await std::move(waiting)).has_value();
  run.record("chat", found);
}

asio::awaitable<void> check_terminal(Run& run) {
  run.viewer->send(messages::ClientTerm(messages::term::Open{80, 24, 0}));
  auto settle = sleep_for(500ms);
  co_await std::move(settle);
  // Only the shell's answer reads "quelt-42": the typed line doesn't.
  run.viewer->send(messages::ClientTerm(messages::term::Input{base64::encode("echo quelt-$((40+2))\r")}));
  std::string output;
  auto waiting = wait_until(kAnswerLimit, [&] {
    run.keep_events();
    output = terminal_output_of(run.kept);
    return output.find(kAnswer) != std::string::npos;
  });
  const bool held = co_await std::move(waiting);
  const std::string screen = terminal_screen_text(output);
  const bool shown = screen.find(kAnswer) != std::string::npos;
  run.record("terminal", held && shown, first_line_with(screen, kAnswer));
  run.viewer->send(messages::ClientTerm(messages::term::Close{}));
}

asio::awaitable<void> check_gamepad(Run& run) {
  run.viewer->send_event(Gamepad{0, 2, 0, 1.0f});
  run.viewer->send_event(Gamepad{0, 0, 0, 1.0f});
  run.viewer->send_event(MouseMoveBy{12.0f, -3.0f});
  auto waiting = wait_until(kAnswerLimit, [&] {
    auto input = hook_get_json(run.base, "/test/input");
    return input && gamepad_moved_in(*input);
  });
  const bool ok = co_await std::move(waiting);
  run.record("gamepad + captured mouse", ok);
}

asio::awaitable<void> check_local_controllers(Run& run) {
  viewer::PadSlots slots{};
  uint32_t events = 0;
  viewer::viewer_gamepad_poll(slots, [&](const InputEvent&) { ++events; });
  viewer::PadSlots again;
  viewer::poll_local_gamepads(again);
  bool some = false;
  for (const auto& s : again) some = some || s.connected;
  run.record("controllers on this computer", true,
             fmt::format("{} connected, {} events", some ? "some" : "none", events));
  co_return;
}

}  // namespace quelt::selftest
