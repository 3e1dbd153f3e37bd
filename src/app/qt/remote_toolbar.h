// The toolbar across the top of a remote view, 40/14 rem high: the status
// dot, the computer's name, its status and transfer lines, and the buttons
// "remote-displays", "remote-sound" (its trigger "remote-sound-btn" and the
// popover "remote-sound-panel" with "media-prev", "media-play",
// "media-next", "remote-mute" and the volume slider), "remote-chat",
// "remote-files", "remote-term", "remote-draw", "remote-more" (the menu
// "remote-more-menu", rebuilt from the last draw at each opening),
// "remote-keys", "remote-full" and "remote-close". Drawn from the core's
// toolbar model; every text from the host is plain text.
#pragma once

#include <QFrame>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "app/remote/more_menu.h"

class QLabel;
class QMenu;
class QPushButton;
class QSlider;

namespace quelt::app::remote {
class RemoteView;
}

namespace quelt::app::qt {

class RemoteToolbar final : public QWidget {
 public:
  // `volume` is the view's slider: laid out in the sound popover.
  RemoteToolbar(QWidget* parent, remote::RemoteView& view, QSlider* volume);
  ~RemoteToolbar() override;

  // Brings what is shown up to the view's state.
  void refresh();
  QMenu* more_menu() const { return more_menu_; }
  QMenu* displays_menu() const { return displays_menu_; }

  // Set by the remote view: the terminal's toggle and whether it is open,
  // what follows opening the chat, the end of the session, and the entries
  // of the displays menu as it opens.
  std::function<void()> on_term_toggle;
  std::function<bool()> term_open;
  std::function<void()> on_chat_shown;
  std::function<void()> on_close;
  std::function<void(QMenu&)> fill_displays_menu;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPushButton* add_button(const char* id, QWidget* parent);
  void fill_more_menu();
  void refresh_sound();
  void place_sound_panel();

  remote::RemoteView& view_;
  remote::MenuSnapshot snapshot_;  // as of the last draw
  QLabel *dot_, *name_, *status_, *progress_;
  std::map<std::string, QPushButton*> buttons_;  // by id
  QWidget* sound_;                               // holds "remote-sound-btn"
  QMenu *more_menu_, *displays_menu_;
  QFrame* sound_panel_;
  QLabel *caption_, *title_, *artist_;
  QWidget* media_row_;
  QWidget* mute_row_;
  QPushButton *prev_, *play_, *next_, *mute_;
  QSlider* volume_;
  int dot_state_ = -1;
  std::pair<float, int> styled_{0, -1};  // the text size and mode last styled for
};

}  // namespace quelt::app::qt
