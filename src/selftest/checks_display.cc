// The checks of displays, windows and what a viewer switches on the host,
// from the display previews to recording the session.
#include <fmt/format.h>

#include "json/record.h"
#include "messages/client_msg.h"
#include "selftest/check_details.h"
#include "selftest/checks_shared.h"
#include "selftest/hook.h"
#include "selftest/local_files.h"
#include "selftest/run_state.h"

namespace quelt::selftest {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace client = messages::client;

namespace {

std::vector<Event> host_display_list(const viewer::ViewerShared& shared) {
  std::vector<Event> out;
  for (const auto& entry : shared.host.display_entries()) out.push_back(Event::parse(json::to_json(entry)));
  return out;
}

uint64_t update_count(const std::string& base) {
  auto updates = hook_get_json(base, "/test/updates");
  return update_count_of(updates ? &*updates : nullptr);
}

}  // namespace

asio::awaitable<void> check_previews(Run& run) {
  run.viewer->send(client::Thumbs{});
  auto waiting = wait_event(run, kAnswerLimit, previews_event);
  const bool found = (co_await std::move(waiting)).has_value();
  run.record("display previews", found);
  run.host_displays = host_display_list(*run.shared);
}

asio::awaitable<void> check_displays(Run& run) {
  const auto chosen = second_display_id(run.host_displays);
  if (!chosen) co_return;  // one display: neither check applies
  run.viewer->send(client::SelectDisplay{static_cast<uint32_t>(*chosen)});
  auto one = wait_until(kAnswerLimit, [&] {
    auto streams = run.shared->host.displays();
    return !streams.empty() && streams.front().id == *chosen && run.shared->host.displays().size() == 1;
  });
  const bool single = co_await std::move(one);
  run.record("one display", single, fmt::format("display {}", *chosen));

  run.viewer->send(client::ShowAll{});
  auto all = wait_until(kAnswerLimit, [&] { return run.shared->host.displays().size() == run.host_displays.size(); });
  const bool every = co_await std::move(all);
  run.record("all displays side by side", every, fmt::format("{} streams", run.shared->host.displays().size()));
}

asio::awaitable<void> check_window(Run& run) {
  run.viewer->send(client::ListWindows{});
  auto listing = wait_event(run, kAnswerLimit, [](const Event& e) { return tagged(e, "windows"); });
  const std::optional<Event> windows = co_await std::move(listing);
  bool laid_out = false;
  if (auto id = first_window_id(windows)) {
    // Only a layout that answers this selection counts: the display checks
    // before left layouts of their own in the kept list.
    run.keep_events();
    const size_t from = run.kept.size();
    run.viewer->send(client::SelectWindow{static_cast<uint32_t>(*id)});
    auto layout = wait_event_from(run, from, kAnswerLimit, [](const Event& e) { return tagged(e, "layout"); });
    laid_out = (co_await std::move(layout)).has_value();
  }
  run.record("one window", laid_out, fmt::format("{} windows listed", windows_listed(windows)));
  run.viewer->send(client::ShowAll{});
}

asio::awaitable<void> check_privacy(Run& run) {
  const size_t baseline = hook_records(run.base, "privacy").size();
  run.viewer->send(client::Privacy{true});
  run.viewer->send(client::Privacy{false});
  auto waiting =
      wait_until(kAnswerLimit, [&] { return privacy_toggled_in(hook_records(run.base, "privacy"), baseline); });
  const bool toggled = co_await std::move(waiting);
  run.record("privacy mode", toggled);
}

asio::awaitable<void> check_fit(Run& run) {
  run.viewer->send(client::Fit{client::SizePair{1000, 700}});
  auto waiting = wait_until(kAnswerLimit, [&] {
    auto fit = hook_get_json(run.base, "/test/fit");
    return fit && fit_requested_in(*fit);
  });
  const bool asked = co_await std::move(waiting);
  run.viewer->send(client::Fit{std::nullopt});
  // The request is all a test host records; this computer never reshapes its desktop.
  run.record("fit to the window (asked of a test host)", asked);
}

asio::awaitable<void> check_extend(Run& run) {
  run.viewer->send(client::Extend{client::SizePair{1280, 800}, true});
  auto waiting = wait_until(kAnswerLimit, [&] { return extend_size_in(hook_records(run.base, "extend")); });
  const bool asked = co_await std::move(waiting);
  run.viewer->send(client::Extend{std::nullopt, false});
  run.record("use as another display (asked of a test host)", asked);
}

asio::awaitable<void> check_restart(Run& run) {
  const size_t baseline = hook_records(run.base, "restart").size();
  run.viewer->send(client::Restart{true});
  auto waiting = wait_until(kAnswerLimit, [&] { return hook_records(run.base, "restart").size() > baseline; });
  const bool asked = co_await std::move(waiting);
  run.record("restart Quelt there", asked, last_record_text(hook_records(run.base, "restart")));
}

asio::awaitable<void> check_update(Run& run) {
  const uint64_t baseline = update_count(run.base);
  run.viewer->send(client::Update{});
  auto waiting = wait_until(kAnswerLimit, [&] { return update_count(run.base) > baseline; });
  const bool asked = co_await std::move(waiting);
  run.record("update Quelt there", asked);
}

asio::awaitable<void> check_record(Run& run) {
  run.viewer->send(client::Record{true});
  auto starting = wait_event(run, kAnswerLimit, [](const Event& e) { return recording_event(e, true); });
  const bool started = (co_await std::move(starting)).has_value();
  auto recording = sleep_for(1500ms);
  co_await std::move(recording);
  run.viewer->send(client::Record{false});
  auto stopping = wait_event(run, kAnswerLimit, [](const Event& e) { return recording_event(e, false); });
  const std::optional<Event> stop = co_await std::move(stopping);
  std::optional<std::string> path;
  if (stop && stop->contains("path") && (*stop)["path"].is_string()) path = (*stop)["path"].get<std::string>();
  // Only a recording of the host's own naming is cleaned up; any other path
  // it names stays where it is.
  const bool deleted = path && recording_remove(*path);
  run.record("record the session", started && stop, recording_detail(path, deleted));
}

}  // namespace quelt::selftest
