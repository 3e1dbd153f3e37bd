#include "app/qt/remote_library.h"

#include <dlfcn.h>

#include <string>

#include "paths/program_library.h"

namespace quelt::app::qt {

namespace {

struct Loaded {
  RemoteOpen open = nullptr;
  RemoteEnd end = nullptr;
  void* views = nullptr;

  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  // Never closed: the toolkit keeps the library's widget classes and
  // handlers to the process's end.
  ~Loaded() {
    if (views != nullptr) end(views);
  }
};

Result<void> load(Loaded& into) {
  const auto library = program_library_path(kRemoteLibrary);
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return make_error(std::string("The remote view can't be loaded: ") + ::dlerror());
  auto start = reinterpret_cast<RemoteStart>(::dlsym(handle, kRemoteStart));
  into.open = reinterpret_cast<RemoteOpen>(::dlsym(handle, kRemoteOpen));
  into.end = reinterpret_cast<RemoteEnd>(::dlsym(handle, kRemoteEnd));
  if (start == nullptr || into.open == nullptr || into.end == nullptr) {
    return make_error("The remote view can't be loaded: " + library.string() + " lacks its entries");
  }
  into.views = start();
  return {};
}

}  // namespace

ScreenMaker remote_library_screens() {
  auto loaded = std::make_shared<Loaded>();
  return [loaded](const viewer::Target& target, std::shared_ptr<UiExecutor> ui, std::shared_ptr<Background> background,
                  QWidget* window) -> Result<std::unique_ptr<QtScreen>> {
    if (loaded->views == nullptr) {
      if (auto made = load(*loaded); !made) return made.error();
    }
    return std::unique_ptr<QtScreen>(loaded->open(loaded->views, target, ui, background, window));
  };
}

}  // namespace quelt::app::qt
