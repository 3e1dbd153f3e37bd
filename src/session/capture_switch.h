// A viewer's choice of display, all displays or one window, and the watch
// that brings every viewer back to the main display when the chosen window
// closes. The switch itself is capture_target_switch, shared by all viewers.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/target_switch.h"
#include "session/shared.h"

namespace quelt::session {

// Switches the shared capture for this viewer's choice, on the blocking pool.
// A failure is logged and told to this viewer as an `error`; a window chosen
// is then watched (window_closed_fallback, started on its own).
boost::asio::awaitable<void> display_switch(SessionShared& shared, std::shared_ptr<const CaptureSwitchHost> host,
                                            CaptureTarget target);

struct WindowWatch {
  std::shared_ptr<const CaptureSwitchHost> host;
  uint32_t window = 0;
  uint64_t generation = 0;  // made by the switch to this window
  // x, y, width, height as the window list last gave them; none before the first sighting.
  std::optional<std::array<double, 4>> bounds;
  std::chrono::milliseconds period{1000};
};

// Once a period, until any later switch: follows the window's rectangle and,
// when it is gone, switches back to the main display and tells every viewer.
boost::asio::awaitable<void> window_closed_fallback(WindowWatch watch);

inline constexpr const char* kWindowClosedText = "The window you were viewing closed, so here's the main display.";

}  // namespace quelt::session
