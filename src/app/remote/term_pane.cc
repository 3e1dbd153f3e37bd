// The remote view's terminal pane: made and dropped by its toggle.
#include "app/remote/remote_view.h"
#include "app/remote/term_view.h"

namespace quelt::app::remote {

void RemoteView::toggle_terminal() {
  if (term_) {
    std::exchange(term_, nullptr)->close();
    ports_.repaint();
    ports_.focus_screen();
  } else {
    term_ = std::make_shared<TermView>([this](messages::ClientTerm msg) { viewer_.send(std::move(msg)); },
                                       [this] { return ports_.clipboard_read().text; }, ++shells_opened_);
    // The window puts the pane in and gives it the keyboard as it draws it.
    ports_.repaint();
  }
  sync_key_hooks();
}

}  // namespace quelt::app::remote
