// Small routines of the host's start: the downloads folder, the test sound
// thread, the game-controller diagnostic's recorder and the one-off fleet
// report.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto/framing.h"
#include "startup/neighbours.h"

namespace quelt {

// Creates the folder (a failure is ignored) and records it as the downloads
// folder unless one is already recorded: the first call wins.
void downloads_dir_set(const std::filesystem::path& dir);

// The recorded folder, else `Downloads` in the home folder, else the
// relative `Downloads`.
std::filesystem::path default_downloads_dir();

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
