// An open computer as the window shows it, whichever library made it: the
// window's own side of the remote view (`remote_view.h` has the rest).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/executor.h"
#include "app/root_view.h"
#include "base/result.h"

class QWidget;

namespace quelt::app::qt {

class QtScreen : public OpenScreen {
 public:
  virtual QWidget* widget() = 0;
  // Its widget was put in the window: the screen element takes the keys.
  virtual void focus() = 0;
  // The app's own notice in this screen's window (an empty one says nothing).
  std::function<void(Notice notice)> notice;
};

// Makes the view of `target` in `window`, the view's blocking work going to
// `background`; why, when it can't.
using ScreenMaker =
    std::function<Result<std::unique_ptr<QtScreen>>(const viewer::Target& target, std::shared_ptr<UiExecutor> ui,
                                                    std::shared_ptr<Background> background, QWidget* window)>;

}  // namespace quelt::app::qt
