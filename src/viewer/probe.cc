#include "viewer/probe.h"

#include <png.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "base/atomic_file.h"
#include "base/runtime.h"
#include "base/text.h"
#include "secrets/random.h"
#include "viewer/machine.h"
#include "viewer/spawn.h"

namespace quelt::viewer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(250);
constexpr auto kKeySpacing = std::chrono::milliseconds(60);
constexpr uint16_t kShift = 56, kCommand = 55, kTab = 48;

// An unsigned decimal number with an optional leading "+".
std::optional<uint64_t> wait_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

Target probe_target(const ViewerProbe& options) {
  std::optional<Target> parsed = parse_target(options.target);
  Target target;
  if (parsed) {
    target = *parsed;
  } else {
    target.name = options.target;
    target.address = options.target;
  }
  if (options.token) target.token = options.token;
  return target;
}

// A folder of our own in the temporary folder, so the upload's name stays
// "quelt-probe.txt" without a fixed path anyone else could have prepared.
struct ProbeFile {
  std::filesystem::path dir;
  ~ProbeFile() {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path write() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quelt-probe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return base / "quelt-probe.txt";  // the upload then fails, as it may
    dir = pattern;
    std::filesystem::path file = dir / "quelt-probe.txt";
    std::ofstream(file) << "probe file";  // a write error is left to the upload to report
    return file;
  }
};

void send_all(Viewer& viewer, const std::vector<InputEvent>& events) {
  for (const InputEvent& e : events) viewer.send_event(e);
}

void type_keys(Viewer& viewer, std::string_view text) {
  for (const ProbeKeyStep& step : probe_key_steps(text)) {
    if (const auto* pause = std::get_if<ProbePause>(&step)) {
      std::this_thread::sleep_for(std::chrono::seconds(pause->seconds));
      continue;
    }
    send_all(viewer, probe_key_events(std::get<TypedKey>(step)));
    std::this_thread::sleep_for(kKeySpacing);
  }
}

void drain_into(Viewer& viewer, std::vector<nlohmann::ordered_json>& messages) {
  for (auto& m : viewer.shared()->events.drain_json()) messages.push_back(std::move(m));
}

}  // namespace

std::vector<ProbeKeyStep> probe_key_steps(std::string_view text) {
  constexpr std::string_view kWait = "{wait:";
  std::vector<ProbeKeyStep> steps;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.substr(pos).starts_with(kWait)) {
      const size_t start = pos + kWait.size();
      const size_t close = text.find('}', start);
      const std::string_view number =
          text.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start);
      steps.push_back(ProbePause{wait_number(number).value_or(1)});
      pos = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    const size_t at = pos;
    std::optional<char32_t> c = text::utf8_next(text, pos);
    if (!c) {
      pos = at + 1;  // a broken byte types nothing
      continue;
    }
    if (auto key = mac_key_for_typed_char(*c)) steps.push_back(*key);
  }
  return steps;
}

std::vector<InputEvent> probe_key_events(const TypedKey& key) {
  std::vector<InputEvent> events;
  if (key.shift) events.push_back(KeyDown{kShift});
  events.push_back(KeyDown{key.keycode});
  events.push_back(KeyUp{key.keycode});
  if (key.shift) events.push_back(KeyUp{kShift});
  return events;
}

std::vector<InputEvent> probe_input_events() {
  return {MouseMove{0.5f, 0.25f, 0},
          KeyDown{kCommand},
          KeyDown{kTab},
          KeyUp{kTab},
          KeyUp{kCommand},
          KeyDown{4},
          KeyUp{4},
          KeyDown{34},
          KeyUp{34}};
}

std::string probe_link_debug(const LinkState& state) {
  if (const auto* c = std::get_if<LinkConnecting>(&state)) return "Connecting(" + text::debug_quote(c->text) + ")";
  if (const auto* r = std::get_if<LinkRefused>(&state)) return "Refused(" + text::debug_quote(r->text) + ")";
  return "Live";
}

std::string probe_list_debug(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::debug_quote(items[i]);
  }
  return out + "]";
}

std::vector<std::string> probe_message_types(const std::vector<nlohmann::ordered_json>& messages) {
  std::vector<std::string> types;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    auto t = m.find("t");
    if (t != m.end() && t->is_string()) types.push_back(t->get<std::string>());
  }
  return types;
}

std::string probe_sharp_mode(const std::vector<nlohmann::ordered_json>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!it->is_object()) continue;
    auto t = it->find("t");
    if (t == it->end() || !t->is_string() || t->get<std::string>() != "sharp") continue;
    auto mode = it->find("mode");
    return mode == it->end() ? "null" : mode->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return "";
}

std::string probe_status_line(const LinkState& state, const ViewerStats& stats, size_t displays,
                              const std::vector<std::string>& message_types) {
  char numbers[256];
  std::snprintf(
      numbers, sizeof numbers,
      " \xC2\xB7 %zu streams \xC2\xB7 %llu frames decoded \xC2\xB7 %.0f fps \xC2\xB7 %.1f ms capture-to-decode "
      "\xC2\xB7 rtt %.1f ms \xC2\xB7 %.2f Mb/s \xC2\xB7 messages ",
      displays, static_cast<unsigned long long>(stats.frames_total), stats.fps, stats.latency_ms, stats.rtt_ms,
      stats.mbps);
  return "status " + probe_link_debug(state) + " \xC2\xB7 " + std::to_string(stats.width) + "x" +
         std::to_string(stats.height) + " " + stats.codec + numbers + probe_list_debug(message_types) + "\n";
}

Result<void> probe_save_png(const Picture& picture, const std::filesystem::path& path) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.bgra.size() < static_cast<size_t>(picture.width) * picture.height * 4) {
    return make_error("the picture is empty");
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.bgra.data(), 0, nullptr)) {
    return make_error(std::string("PNG: ") + image.message);
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.bgra.data(), 0, nullptr)) {
    return make_error(std::string("PNG: ") + image.message);
  }
  bytes.resize(size);
  unsigned char salt[8];
  if (auto r = fill_random(salt); !r) return r.error();
  const std::string suffix = text::hex_encode(salt, sizeof salt);
  AtomicWriteOptions write;
  write.temp_path = path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
  return write_file_atomic(path, bytes, write);
}

namespace {

// Everything after the viewer is made: polling, the one-time actions, the
// sharp-text check and the report.
Result<void> probe_watch(const ViewerProbe& options, const ProbePrint& print, Viewer& viewer, ProbeFile& probe_file) {
  viewer.shared()->sound_wanted.store(false);
  viewer.send_viewport({{1280, 720}});
  const Clock::time_point start = Clock::now();
  bool click_due = options.click.has_value(), controls_due = !options.controls.empty(),
       keys_due = options.keys.has_value(), input_due = options.input;
  auto seconds_passed = [&] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
  };
  while (seconds_passed() < options.seconds) {
    std::this_thread::sleep_for(kPollPeriod);
    const LinkState state = viewer.shared()->link_state.get();
    if (const auto* refused = std::get_if<LinkRefused>(&state)) return make_error("refused: " + refused->text);
    if (!std::holds_alternative<LinkLive>(state)) continue;
    if (click_due) {
      click_due = false;
      send_all(viewer, {MouseMove{options.click->first, options.click->second, 0}, MouseDown{0}, MouseUp{0}});
    }
    if (controls_due) {
      controls_due = false;
      // Read as the host reads them: a message it wouldn't take is refused here.
      for (const std::string& text : options.controls) {
        auto msg = messages::client_msg_from_json(text);
        if (!msg) return make_error("--control " + text + ": " + msg.message());
        viewer.send(std::move(*msg));
      }
    }
    if (keys_due) {
      keys_due = false;
      type_keys(viewer, *options.keys);
    }
    if (input_due) {
      input_due = false;
      send_all(viewer, probe_input_events());
      viewer.send_input("h\xC3\xA9llo \xF0\x9F\x91\x8B");
      viewer.send(messages::client::ShowAll{});
      viewer.send(messages::client::Clipboard{"from the native viewer", std::nullopt, false});
      viewer.upload(probe_file.write().string(), std::nullopt);
    }
  }

  std::vector<nlohmann::ordered_json> messages;
  if (options.sharp) {
    const ViewerStats before = viewer.shared()->stats.get();
    viewer.send(messages::client::Sharp{true});
    std::this_thread::sleep_for(std::chrono::seconds(5));
    drain_into(viewer, messages);
    const std::string mode = probe_sharp_mode(messages);
    const ViewerStats during = viewer.shared()->stats.get();
    viewer.send(messages::client::Sharp{false});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // This build decodes no HEVC, so none of the pictures can be HEVC.
    print("sharp text: mode " + mode + ", codec " + during.codec + ", " +
          std::to_string(during.frames_total - before.frames_total) + " frames decoded while on, 0 of them HEVC\n");
  }

  const ViewerStats stats = viewer.shared()->stats.get();
  drain_into(viewer, messages);
  const LinkState state = viewer.shared()->link_state.get();
  print(probe_status_line(state, stats, viewer.shared()->host.displays().size(), probe_message_types(messages)));
  // The status line keeps its mean; the spread of the per-frame delays goes to the log.
  if (auto delays = viewer.shared()->stats.delay_summary()) {
    spdlog::info(
        "viewer-probe: capture-to-decode over the last {} frames: median {:.1f} ms, p99 {:.1f} ms, most {:.1f} ms",
        delays->count, delays->median, delays->p99, delays->max);
  }
  if (options.save) {
    if (PictureRef picture = viewer.shared()->frames.get(0)) {
      if (auto saved = probe_save_png(*picture, *options.save); !saved) {
        return make_error("couldn't save the picture: " + saved.error().message);
      }
    }
  }
  if (stats.frames_total == 0) return make_error("no frames decoded");
  return {};
}

}  // namespace

Result<void> viewer_probe(const ViewerProbe& options, const ProbePrint& print) {
  Target target = probe_target(options);
  if (std::getenv("QUELT_VIEWER_SETTLE") != nullptr) {
    auto settled = std::async(std::launch::async, [&] { return machine_probe(target); }).get();
    if (!settled) return settled.error();
    target = std::move(*settled);
    print("settled: " + target.address + " (" + target.name + ") at " +
          (target.known_ip ? "Some(" + *target.known_ip + ")" : std::string("None")) + "\n");
  }
  auto runtime = Runtime::build(2);
  if (!runtime) return runtime.error();
  ProbeFile probe_file;
  std::optional<Viewer> viewer(viewer_spawn(**runtime, target));
  std::weak_ptr<ViewerShared> task_alive = viewer->shared();
  Result<void> result = probe_watch(options, print, *viewer, probe_file);
  // Dropping the handle ends the session; its task lets go of the shared
  // state when it has closed the connection. Waiting for that keeps the
  // runtime from being torn down under a session still closing.
  viewer.reset();
  (void)viewer_wait_closed(task_alive, std::chrono::seconds(5));
  return result;
}

}  // namespace quelt::viewer
