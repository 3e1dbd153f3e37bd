// The remote view library's exported symbols (`remote_library.h`).
#include <type_traits>

#include "app/qt/remote_library.h"
#include "app/qt/remote_views.h"
#include "base/blocking_pool.h"

using quelt::app::qt::RemoteViews;

extern "C" __attribute__((visibility("default"))) void* quelt_app_remote_start() { return new RemoteViews(); }

extern "C" __attribute__((visibility("default"))) quelt::app::qt::QtScreen* quelt_app_remote_open(
    void* views, const quelt::viewer::Target& target, const std::shared_ptr<quelt::app::UiExecutor>& ui,
    const std::shared_ptr<quelt::app::Background>& background, QWidget* window) {
  return static_cast<RemoteViews*>(views)->open(target, ui, background, window).release();
}

extern "C" __attribute__((visibility("default"))) void quelt_app_remote_end(void* views) {
  delete static_cast<RemoteViews*>(views);
  // This library's own pool: its threads end with its views.
  quelt::blocking_pool_end();
}

// The window's library calls these through the pointer types of
// `remote_library.h`: a definition that drifts from them doesn't build.
static_assert(std::is_same_v<decltype(&quelt_app_remote_start), quelt::app::qt::RemoteStart>);
static_assert(std::is_same_v<decltype(&quelt_app_remote_open), quelt::app::qt::RemoteOpen>);
static_assert(std::is_same_v<decltype(&quelt_app_remote_end), quelt::app::qt::RemoteEnd>);
