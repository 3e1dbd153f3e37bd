#include "app/qt/remote_views.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/qt/remote_view.h"
#include "base/runtime.h"
#include "viewer/spawn.h"

namespace quelt::app::qt {

struct RemoteViews::Impl {
  static constexpr unsigned kRuntimeThreads = 2;
  std::unique_ptr<Runtime> runtime = std::move(Runtime::build(kRuntimeThreads).value());
  std::vector<std::weak_ptr<viewer::ViewerShared>> viewers;
};

RemoteViews::RemoteViews() : impl_(std::make_unique<Impl>()) {}

RemoteViews::~RemoteViews() {
  // A closed viewer's session ends on its own a moment after its queue
  // closes, letting go of its state last; it is let finish before the
  // runtime goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (const auto& v : impl_->viewers) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    (void)viewer::viewer_wait_closed(v, std::max(left, std::chrono::milliseconds(0)));
  }
}

std::unique_ptr<QtScreen> RemoteViews::open(const viewer::Target& target, std::shared_ptr<UiExecutor> ui,
                                            std::shared_ptr<Background> background, QWidget* window) {
  viewer::Viewer v = viewer::viewer_spawn(*impl_->runtime, target);
  std::erase_if(impl_->viewers, [](const auto& w) { return w.expired(); });
  impl_->viewers.push_back(v.shared());
  return make_remote_view(std::move(v), std::move(ui), std::move(background), window);
}

ScreenMaker in_process_screens() {
  auto views = std::make_shared<RemoteViews>();
  return [views](const viewer::Target& target, std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background,
                 QWidget* window) -> Result<std::unique_ptr<QtScreen>> {
    return views->open(target, std::move(ui), std::move(background), window);
  };
}

}  // namespace quelt::app::qt
