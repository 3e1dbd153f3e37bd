// A computer open in the window on Qt: the remote view's core with its
// screen element "remote-screen" (black, focusable, the listeners and the
// bounds hand-off; its drawing comes with the display pictures), the token
// field "token-input", the chat field "chat-input" and the volume slider
// "volume-slider", and the desktop behind the core's ports: the clipboard,
// the keyboard capture of the window, game controllers, the file picker
// and the Trash prompt.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/executor.h"
#include "app/qt/open_screen.h"
#include "viewer/shared.h"

class QWidget;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

// An open screen the window can show, with the remote view's core.
class QtOpenScreen : public QtScreen {
 public:
  virtual remote::RemoteView& view() = 0;
};

// `window` is the main window the view's widget will show in; blocking work
// (opening what the host asks to open) goes to `background`.
std::unique_ptr<QtOpenScreen> make_remote_view(viewer::Viewer viewer, std::shared_ptr<UiExecutor> ui,
                                               std::shared_ptr<Background> background, QWidget* window);

}  // namespace quelt::app::qt
