// The app on Qt: the application object, the theme that follows the
// desktop, the text size, the windows, and the show requests of later starts.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/jobs.h"
#include "app/qt/open_screen.h"
#include "ipc/app_entry.h"

class QApplication;

namespace boost::asio {
class io_context;
}

namespace quelt::app {
struct StoreSources;
struct StartOptions;
class Store;
class UiExecutor;
}  // namespace quelt::app

namespace quelt::app::qt {

class MainWindow;
class RootWindow;

// The app's one wiring: its runtime, Store, jobs and windows, each window's
// pages and the chain their clicks go through. `quelt app` runs on it, and
// the window tests and the gallery build their windows with it.
class AppWiring {
 public:
  // The Store's sources over the app's runtime; by default the real ones.
  using Sources = std::function<StoreSources(boost::asio::io_context&)>;
  // `screens` makes the open computers' views: by default the remote view's
  // library, loaded with the first.
  AppWiring(QApplication& application, const std::filesystem::path& config_dir, Sources sources = {},
            ScreenMaker screens = {});
  ~AppWiring();
  AppWiring(const AppWiring&) = delete;
  AppWiring& operator=(const AppWiring&) = delete;

  MainWindow& open_window(const StartOptions& start);
  // The root view of an open window, or null.
  RootWindow* root_window(WindowId id);
  // A later start of the app for this folder: the first window to the front.
  void show_requested();
  std::shared_ptr<UiExecutor> ui() const;
  Store& store();
  // The colours and text size again, as a change of the desktop's appearance does.
  void restyle();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Runs the app until Quit or until its last window closes; the exit status.
int run_app_window(const QueltAppStart& start);

}  // namespace quelt::app::qt
