// The checks of sound both ways and of the clipboard both ways.
#include <fmt/format.h>

#include <cstdlib>

#include "base/base64.h"
#include "base/text.h"
#include "messages/client_msg.h"
#include "platform/sound.h"
#include "selftest/checks_shared.h"
#include "selftest/hook.h"
#include "selftest/run_state.h"
#include "viewer/sound_queue.h"

namespace quelt::selftest {

using namespace std::chrono_literals;
namespace asio = boost::asio;

bool event_is(const Event& e, std::string_view t, std::optional<std::string_view> text) {
  if (!e.is_object()) return false;
  auto tag = e.find("t");
  if (tag == e.end() || !tag->is_string() || tag->get_ref<const std::string&>() != t) return false;
  if (!text) return true;
  auto got = e.find("text");
  return got != e.end() && got->is_string() && got->get_ref<const std::string&>() == *text;
}

asio::awaitable<void> check_sound(Run& run) {
  auto& played = viewer::viewer_audio_frames_played();
  const uint64_t baseline = played.load();
  auto waiting = wait_until(
      kAnswerLimit, [&] { return run.shared->stats.get().audio_packets > 100 && played.load() > baseline + 4800; });
  const bool ok = co_await std::move(waiting);
  run.record(
      "sound", ok,
      fmt::format("{} packets, {} frames played", run.shared->stats.get().audio_packets, played.load() - baseline));
}

asio::awaitable<void> check_microphone(Run& run) {
  // The viewer records this computer's default input: with no sound server there is none.
  if (auto server = SoundServer::connect("Quelt self-test"); !server) {
    run.skip("microphone", "a sound server (" + server.message() + ")");
    co_return;
  }
  const size_t baseline = hook_records(run.base, "mic").size();
  run.viewer->mic(true);
  auto waiting = wait_until(kAnswerLimit, [&] { return hook_records(run.base, "mic").size() > baseline + 20; });
  const bool ok = co_await std::move(waiting);
  std::optional<std::string> error;
  auto first_error = [&](const std::vector<Event>& events) {
    for (const auto& e : events) {
      if (!event_is(e, "_error")) continue;
      auto msg = e.find("msg");
      error = msg == e.end() ? std::string("null") : msg->dump();
      return;
    }
  };
  first_error(run.kept);
  // Looked at only: these events don't join the kept list.
  if (!error) first_error(run.shared->events.drain_json());
  std::string detail;
  if (error) {
    detail = *error;
  } else {
    const size_t now = hook_records(run.base, "mic").size();
    detail = fmt::format("{} packets reached the host", now > baseline ? now - baseline : 0);
  }
  run.record("microphone", ok, std::move(detail));
  run.viewer->mic(false);
}

asio::awaitable<void> check_clipboard_to_host(Run& run) {
  run.viewer->send(messages::client::Clipboard{"from the viewer", std::string("<b>from the viewer</b>"), false});
  auto waiting = wait_until(kAnswerLimit, [&] {
    auto text = hook_get_text(run.base, "/test/clipboard");
    return text && *text == "from the viewer";
  });
  const bool ok = co_await std::move(waiting);
  auto text = hook_get_text(run.base, "/test/clipboard");
  run.record("clipboard to host", ok, text ? *text : std::string());
}

asio::awaitable<void> check_clipboard_image_to_host(Run& run) {
  run.test_picture = test_png();
  run.viewer->send_blob("image/png", run.test_picture, "pic", false);
  auto waiting = wait_until(kAnswerLimit, [&] {
    auto rich = hook_get_json(run.base, "/test/clipboard/rich");
    return rich && host_clip_image_in(*rich, run.test_picture);
  });
  const bool ok = co_await std::move(waiting);
  run.record("clipboard image to host", ok);
}

asio::awaitable<void> check_clipboard_from_host(Run& run) {
  Event body = Event::object();
  body["text"] = "from the host";
  body["image"] =
      base64::encode(std::string_view(reinterpret_cast<const char*>(run.test_picture.data()), run.test_picture.size()));
  (void)hook_request(run.base, "POST", "/test/clipboard/rich", body.dump());
  auto announced =
      wait_event(run, kAnswerLimit, [](const Event& e) { return event_is(e, "clipboard", "from the host"); });
  std::optional<Event> clip_event = co_await std::move(announced);
  bool has_image = false;
  if (clip_event) {
    auto image = clip_event->find("image");
    has_image = image != clip_event->end() && image->is_boolean() && image->get<bool>();
  }
  run.viewer->send(messages::client::ClipboardImage{1});
  auto arrived = wait_event(run, kAnswerLimit, [](const Event& e) { return event_is(e, "_clipboardImage"); });
  const bool got = (co_await std::move(arrived)).has_value();
  bool good = false;
  if (got) {
    auto held = run.shared->host.take_clip();
    good = held && !held->data.empty();
  }
  run.record("clipboard from host", has_image && good);
}

asio::awaitable<void> check_local_clipboard(Run& run) {
  run.local_clipboard = LocalClipboard::open();
  if (!run.local_clipboard) {
    const char* display = std::getenv("DISPLAY");
    run.skip("this computer's clipboard", display == nullptr || *display == '\0'
                                              ? std::string("an X display (DISPLAY is not set)")
                                              : "an X display (" + text::debug_quote(display) + " does not answer)");
    co_return;
  }
  run.results.push_back(local_clipboard_check(run.local_clipboard.get(), run.test_picture));
}

}  // namespace quelt::selftest
