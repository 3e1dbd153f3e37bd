// What one run of the viewer self-test holds while its checks run, and the
// two waits they share. Asio shows here: include only from .cc files.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "selftest/local_clipboard.h"
#include "selftest/report.h"
#include "viewer/shared.h"

namespace quelt::selftest {

using Event = nlohmann::ordered_json;

inline constexpr auto kPollEvery = std::chrono::milliseconds(50);
// How long a check waits for what a working host does at once. Generous: on
// a busy machine (a build beside it, a sanitizer build of the host) an
// answer can take seconds, and a check that passes ends as soon as it sees it.
inline constexpr auto kAnswerLimit = std::chrono::seconds(30);
// An agent's question takes a child program's start and its MCP session first.
inline constexpr auto kAgentLimit = std::chrono::seconds(60);
// A lossless picture of a whole screen is the run's largest message: on a
// link the video has filled, it takes its share of the window for seconds.
inline constexpr auto kPictureLimit = std::chrono::seconds(60);

struct Run {
  std::string base;   // the test host's address, no trailing "/"
  std::string token;  // kept for the checks that hand it on
  viewer::Viewer* viewer = nullptr;
  std::shared_ptr<viewer::ViewerShared> shared;
  std::vector<CheckResult> results;
  std::vector<Event> kept;  // every drained viewer event, oldest first; never cleared

  // Kept between the steps of single checks.
  std::vector<uint8_t> test_picture;
  // Holds what was put back on this computer's clipboard for the rest of the run.
  std::unique_ptr<LocalClipboard> local_clipboard;
  // The host's displays as listed right after the previews.
  std::vector<Event> host_displays;

  void record(std::string name, bool passed, std::string detail = {}) {
    results.push_back({std::move(name), passed, std::move(detail)});
  }
  void skip(std::string name, std::string_view needs) { results.push_back(skipped_check(std::move(name), needs)); }
  // Moves the viewer's queued events onto the end of the kept list.
  void keep_events() {
    for (auto& e : shared->events.drain_json()) kept.push_back(std::move(e));
  }
};

inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex);
  timer.expires_after(d);
  auto waited = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(waited);
}

// True as soon as `pred` holds; at the deadline `pred`'s last answer. The
// waits take functions rather than template parameters: a coroutine
// template's frame would hold each caller's lambda type.
inline boost::asio::awaitable<bool> wait_until(std::chrono::seconds limit, std::function<bool()> pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) co_return pred();
    if (pred()) co_return true;
    auto pause = sleep_for(kPollEvery);
    co_await std::move(pause);
  }
}

// The first event `accept` takes among those kept from index `from` on; none
// once the limit has passed.
using EventTest = std::function<bool(const Event&)>;
inline boost::asio::awaitable<std::optional<Event>> wait_event_from(Run& run, size_t from, std::chrono::seconds limit,
                                                                    EventTest accept) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    run.keep_events();
    for (size_t i = from; i < run.kept.size(); ++i) {
      if (accept(run.kept[i])) co_return run.kept[i];
    }
    if (std::chrono::steady_clock::now() > deadline) co_return std::nullopt;
    auto pause = sleep_for(kPollEvery);
    co_await std::move(pause);
  }
}

// The first kept event `accept` takes, the scan always from the oldest, so an
// event of an earlier check counts too; none once the limit has passed.
inline boost::asio::awaitable<std::optional<Event>> wait_event(Run& run, std::chrono::seconds limit, EventTest accept) {
  return wait_event_from(run, 0, limit, std::move(accept));
}

// An event whose "t" is `t` and, when given, whose "text" is the string `text`.
bool event_is(const Event& e, std::string_view t, std::optional<std::string_view> text = std::nullopt);

// The checks, in the order they run; each records one result.
boost::asio::awaitable<void> check_sound(Run& run);
boost::asio::awaitable<void> check_microphone(Run& run);
boost::asio::awaitable<void> check_clipboard_to_host(Run& run);
boost::asio::awaitable<void> check_clipboard_image_to_host(Run& run);
boost::asio::awaitable<void> check_clipboard_from_host(Run& run);
boost::asio::awaitable<void> check_local_clipboard(Run& run);
boost::asio::awaitable<void> check_chat(Run& run);
boost::asio::awaitable<void> check_terminal(Run& run);
boost::asio::awaitable<void> check_gamepad(Run& run);
boost::asio::awaitable<void> check_local_controllers(Run& run);
boost::asio::awaitable<void> check_previews(Run& run);
boost::asio::awaitable<void> check_displays(Run& run);  // "one display", "all displays side by side" or none
boost::asio::awaitable<void> check_window(Run& run);
boost::asio::awaitable<void> check_privacy(Run& run);
boost::asio::awaitable<void> check_fit(Run& run);
boost::asio::awaitable<void> check_extend(Run& run);
boost::asio::awaitable<void> check_restart(Run& run);
boost::asio::awaitable<void> check_update(Run& run);
boost::asio::awaitable<void> check_record(Run& run);
boost::asio::awaitable<void> check_sharp(Run& run);
boost::asio::awaitable<void> check_drawing(Run& run);
boost::asio::awaitable<void> check_media(Run& run);
boost::asio::awaitable<void> check_file_browser(Run& run);
boost::asio::awaitable<void> check_host_files(Run& run);
boost::asio::awaitable<void> check_wake(Run& run);
boost::asio::awaitable<void> check_agent_question(Run& run);

// Every check after "connect", in the order they run.
inline constexpr boost::asio::awaitable<void> (*kChecks[])(Run&) = {check_sound,
                                                                    check_microphone,
                                                                    check_clipboard_to_host,
                                                                    check_clipboard_image_to_host,
                                                                    check_clipboard_from_host,
                                                                    check_local_clipboard,
                                                                    check_chat,
                                                                    check_terminal,
                                                                    check_gamepad,
                                                                    check_local_controllers,
                                                                    check_previews,
                                                                    check_displays,
                                                                    check_window,
                                                                    check_privacy,
                                                                    check_fit,
                                                                    check_extend,
                                                                    check_restart,
                                                                    check_update,
                                                                    check_record,
                                                                    check_sharp,
                                                                    check_drawing,
                                                                    check_media,
                                                                    check_file_browser,
                                                                    check_host_files,
                                                                    check_wake,
                                                                    check_agent_question};

}  // namespace quelt::selftest
