// Keeping the display list in step with the desktop, and a captured window's
// stream on the display where the window now lies. Runs once a second.
#include <spdlog/spdlog.h>

#include <algorithm>

#include "capture/video_state.h"

namespace quelt {

void VideoState::displays_changed() {
  auto monitors = platform_->list_monitors();
  monitors_sort(monitors);
  bool changed;
  {
    std::lock_guard mlock(monitors_mu_);
    changed = monitors != monitors_;
  }
  if (changed) {
    std::lock_guard lock(displays_mu_);
    // Before the first listing there is nothing to reconcile: that listing picks the displays up.
    if (displays_) {
      auto outputs = platform_->list_outputs();
      Result<void> reconciled =
          outputs.ok() ? start_display_threads(*displays_, *outputs) : Result<void>(outputs.error());
      if (!reconciled.ok()) {
        // The monitor list stays as it was, so the next call sees the change again.
        spdlog::warn("displays changed, but listing them failed: {}", reconciled.message());
      } else if (outputs->size() == monitors.size()) {
        // Stored only once both views agree; until then every call lists again.
        std::lock_guard mlock(monitors_mu_);
        monitors_ = std::move(monitors);
      }
    }
  }
  {
    std::lock_guard lock(displays_mu_);
    if (displays_) {
      auto& slots = *displays_;
      auto holder = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s->window.load() != 0; });
      if (holder != slots.end()) {
        const uint32_t handle = (*holder)->window;
        auto bounds = platform_->window_bounds(handle);
        auto target = bounds ? window_display_pick(*bounds, slots) : std::nullopt;
        if (target && *target != (*holder)->index) {
          spdlog::info("window {} moved to display {}", handle, *target);
          (*holder)->assign_stream(-1, 0);
          slots[*target]->assign_stream(0, handle);
          std::lock_guard slock(selection_mu_);
          selection_ = {*target};
        }
      }
    }
  }
  update_demand();
}

}  // namespace quelt
