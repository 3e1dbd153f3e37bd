// The open computers' connections and views: a runtime of their own for
// the viewer engine, and the maker of each view over it. Its threads end
// with it, once the views it made have closed.
#pragma once

#include <memory>

#include "app/qt/open_screen.h"

namespace quelt::app::qt {

class RemoteViews {
 public:
  RemoteViews();
  ~RemoteViews();
  RemoteViews(const RemoteViews&) = delete;
  RemoteViews& operator=(const RemoteViews&) = delete;

  std::unique_ptr<QtScreen> open(const viewer::Target& target, std::shared_ptr<UiExecutor> ui,
                                 std::shared_ptr<Background> background, QWidget* window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Views made in this program, without the library's load: for a program
// that links the views in (the window tests).
ScreenMaker in_process_screens();

}  // namespace quelt::app::qt
