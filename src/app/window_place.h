// The main window's size and whether it was maximised, kept as `window` in
// `app.json` beside the text size, so that the next start opens as the
// person left it.
#pragma once

#include <filesystem>
#include <optional>

namespace quelt::app {

struct WindowPlace {
  int width = 0;
  int height = 0;  // of the window when not maximised
  bool maximised = false;
  bool operator==(const WindowPlace&) const = default;
};

// What app.json keeps; none when it keeps nothing usable (no entry, sizes
// that aren't positive or past 100000 px).
std::optional<WindowPlace> window_place_load(const std::filesystem::path& app_json);
// Writes it beside what else the file holds; a failed write only costs the
// next start the size.
void window_place_save(const std::filesystem::path& app_json, const WindowPlace& place);

}  // namespace quelt::app
