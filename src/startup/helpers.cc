#include "startup/helpers.h"

#include "base/thread_name.h"

#include <pthread.h>

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/atomic_file.h"
#include "base/thread_owner.h"
#include "fleet/fleet.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

fs::path downloads_dir_pick(const std::optional<fs::path>& asked) {
  if (!asked) return default_downloads_dir();
  std::error_code ec;
  fs::create_directories(*asked, ec);  // an uncreatable folder is still the one asked for
  return *asked;
}

fs::path default_downloads_dir() {
  fs::path home = home_dir();
  return home.empty() ? fs::path("Downloads") : home / "Downloads";
}

void testmode_audio_spawn(AudioSender sender, AudioListened listened) {
  try {
    // The test host's sound, until the host stops: a stopped host is listened
    // to at once, and its next packet ends the loop.
    host_threads().start(
        "quelt-test-audio", [sender = std::move(sender), listened = std::move(listened)](const ThreadStop& stop) {
          testmode_audio_loop([&](RawSoundPacket p) { return !stop.stopped() && sender(std::move(p)); },
                              [&] { return stop.stopped() || !listened || listened(); });
        });
  } catch (const std::system_error&) {
    spdlog::critical("failed to spawn thread");
    std::abort();
  }
}

std::function<void(const InputEvent&)> gamepad_event_recorder(std::shared_ptr<GamepadRecord> record, std::FILE* out) {
  return [record = std::move(record), out](const InputEvent& event) {
    record->count.fetch_add(1);
    std::string text = input_event_debug_text(event);
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
    std::lock_guard lock(record->mutex);
    record->lines.push_back(std::move(text));
  };
}

void fleet_report_once() { (void)fleet_report_build(FleetReportKind::kReport); }

}  // namespace quelt
