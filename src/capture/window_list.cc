#include "capture/window_list.h"

#include <map>
#include <string>

#include "base/text.h"
#include "capture/picture.h"

namespace quelt {

std::vector<WindowEntry> top_windows_list(CapturePlatform& platform, uint32_t own_pid) {
  std::vector<WindowEntry> out;
  std::map<uint32_t, std::string> names;
  for (const TopLevelWindow& w : platform.top_level_windows()) {
    if (w.cloaked || !w.visible || w.pid == own_pid) continue;
    if (!(w.app_window || (!w.has_owner && !w.tool_window))) continue;
    if (text::trim(w.title).empty()) continue;
    auto bounds = platform.window_bounds(w.handle);
    if (!bounds) continue;
    const int64_t width = int64_t{bounds->right} - bounds->left, height = int64_t{bounds->bottom} - bounds->top;
    if (width <= 99 || height <= 99) continue;
    auto it = names.find(w.pid);
    if (it == names.end()) {
      auto path = platform.process_image_path(w.pid);
      it = names.emplace(w.pid, path ? app_name_from_path(*path) : std::string()).first;
    }
    WindowEntry e;
    e.id = w.handle;
    e.app = it->second;
    e.title = w.title;
    e.width = static_cast<uint64_t>(width) & ~uint64_t{1};
    e.height = static_cast<uint64_t>(height) & ~uint64_t{1};
    e.x = bounds->left;
    e.y = bounds->top;
    e.points_width = double(width);
    e.points_height = double(height);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace quelt
