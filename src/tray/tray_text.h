// What the tray says: the tooltip over the connected viewers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "session/viewers.h"

namespace quelt::tray {

// The tray host draws at most this many UTF-16 units of a tooltip.
inline constexpr size_t kTooltipUnits = 127;

// "Quelt: no one is viewing this computer", "Quelt: {description} is
// viewing" for one viewer, "Quelt: {n} viewing this computer" for more; the
// ages against `now` (FILETIME), cut to `kTooltipUnits`.
std::string tray_tooltip(const std::vector<session::ViewerInfo>& viewers, uint64_t now);

// The longest start of `text` (broken bytes read as U+FFFD) that fits in
// `units` UTF-16 units; a character that needs two units is never split.
std::string utf16_cut(std::string_view text, size_t units);

}  // namespace quelt::tray
