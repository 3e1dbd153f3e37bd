// `viewer-gamepad`: what the viewer reads from this computer's game
// controllers, printed as it changes for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "viewer/gamepads.h"

namespace quelt::cli {

// Where the controllers are read from; the real ones unless a test says.
struct GamepadSource {
  std::function<std::string()> describe = viewer::describe_local_gamepads;
  std::function<void(viewer::PadSlots&, const std::function<void(const InputEvent&)>&)> poll =
      viewer::viewer_gamepad_poll;
};

// Every 8 ms for `seconds`: "controllers: [...]" whenever the description
// changes, each event's debug text; then "<n> events". With `out`, the
// printed lines (joined by line breaks, none after the last) are written
// there at the end; failing that write is the command's only failure.
Result<void> viewer_gamepad(uint64_t seconds, const std::optional<std::filesystem::path>& out,
                            const std::function<void(std::string_view)>& print, const GamepadSource& source = {});

}  // namespace quelt::cli
