// Small routines of the host's start: the downloads folder, the test sound
// thread, the game-controller diagnostic's recorder and the one-off fleet
// report.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/framing.h"
#include "startup/neighbours.h"

namespace quelt {

// `Downloads` in the home folder, else the relative `Downloads`.
std::filesystem::path default_downloads_dir();

// The host's downloads folder: the one asked for, created (a failure is
// ignored: it is still the one asked for), else the default.
std::filesystem::path downloads_dir_pick(const std::optional<std::filesystem::path>& asked);

// Starts the detached test sound thread; the process ends with "failed to
// spawn thread" when it cannot start.
void testmode_audio_spawn(AudioSender sender, AudioListened listened = {});

// The game-controller diagnostic's callback: counts each event, prints its
// debug text on its own line to `out` and keeps the text.
struct GamepadRecord {
  std::atomic<uint64_t> count{0};
  std::mutex mutex;
  std::vector<std::string> lines;
};
std::function<void(const InputEvent&)> gamepad_event_recorder(std::shared_ptr<GamepadRecord> record,
                                                              std::FILE* out = stdout);

// Thread body after a fleet enrolment: one full report, outcome dropped.
void fleet_report_once();

}  // namespace quelt
