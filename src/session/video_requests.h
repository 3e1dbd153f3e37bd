// A viewer's requests that shape its video: screen size (`viewport`), refresh
// rate, sharp text, who draws the pointer, the window list and display
// previews. The control loop calls each after the message passed its gates;
// the display choices themselves go to display_switch (capture_switch.h).
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "messages/client_view.h"
#include "session/previews.h"
#include "session/shared.h"

namespace quelt::session {

inline constexpr uint32_t kViewportSideMax = 16'384;

// Each present width and height capped at 16,384; absent entries stay absent.
std::vector<std::optional<messages::client::SizePair>> viewport_size_cap(
    std::vector<std::optional<messages::client::SizePair>> streams);

// `viewport`, ignored while sharp text is on. The first one (video_state 0 -> 1)
// waits up to `first_limit` for the encoders to take its size, then holds
// capture for this viewer and asks every display for a key frame; later ones
// replace the request and are applied in the background.
boost::asio::awaitable<void> viewport_request(SessionShared& shared, uint64_t viewer_key, bool sharp_on,
                                              std::vector<std::optional<messages::client::SizePair>> streams,
                                              std::chrono::milliseconds first_limit = std::chrono::seconds(5));

// `refresh`: the viewer's measured rate, snapped, as its capture-rate request.
void refresh_request(const SessionShared& shared, uint64_t viewer_key, double hz);

// `sharp`: while on, the viewer's size wish is given up (and viewports are ignored).
void sharp_request(const SessionShared& shared, bool& sharp_on, uint64_t viewer_key, uint64_t viewer_id, bool on);

// `listWindows`: the `windows` answer comes later, from a task of the session's group.
void list_windows_request(const SessionShared& shared, TaskGroup& tasks);

// `thumbs`: one preview task per session at a time; a request while one runs is dropped.
void thumbs_request(const SessionShared& shared, TaskGroup& tasks, const std::shared_ptr<PreviewState>& previews);

}  // namespace quelt::session
