// The quick-support window: 480×640 centred (at least 420×560), the header
// with the logo, the code card, its buttons, the list card drawn by the
// page renderer, and "Stop sharing" at the foot. Ctrl+Q and the menu's
// "Stop sharing and quit" and closing the window all leave the same way.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/jobs.h"
#include "app/support_screen.h"
#include "app/text_size.h"
#include "ipc/support_entry.h"

class QApplication;
class QLabel;
class QPushButton;
class QFrame;

namespace quelt::app::qt {

class PageView;

class SupportWindow final : public QMainWindow {
 public:
  using Click = std::function<void(std::string_view id)>;
  // `leave` for Ctrl+Q, the menu item and the window closed.
  SupportWindow(Click click, std::function<void()> leave);

  void set_look(Mode mode, float rem);
  void render(const SupportScreen& screen);
  void show_notice(const Notice& notice);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  int px(double rem) const;
  void restyle();

  Click click_;
  std::function<void()> leave_;
  Mode mode_ = Mode::light;
  float rem_ = 14;
  SupportScreen screen_;
  QWidget* body_;
  QLabel* logo_;
  QLabel* title_;
  QLabel* subtitle_;
  QFrame* code_card_;
  QLabel* card_label_;
  QLabel* card_value_;
  std::map<std::string, QPushButton*> buttons_;
  PageView* list_;
  QLabel* footnote_;
  QLabel* notice_;
};

class Appearance;

// The window with its view on a running QApplication: the notices, the
// clipboard and the way out (the session ended, then the app quits).
class SupportWindowApp final : public AppHooks, public SupportWindowHooks, public ClipboardWriter {
 public:
  SupportWindowApp(QApplication& application, const QueltSupportStart& start);
  ~SupportWindowApp() override;

  SupportWindow& window() { return *window_; }
  // The session has ended and the app was told to quit.
  bool ended() const { return ended_; }

  // AppHooks
  bool quitting() const override { return quitting_; }
  bool window_open(WindowId) const override;
  void show_notice(WindowId, Notice notice) override;
  void refresh_host_state() override {}

  // SupportWindowHooks
  void redraw() override;
  void hide() override;
  void quit() override;
  ClipboardWriter& clipboard() override { return *this; }

  // ClipboardWriter
  void write_text(const std::string& text) override;

 private:
  QApplication& application_;
  TextSizeStore sizes_;
  std::shared_ptr<AppContext> context_;
  std::unique_ptr<Appearance> appearance_;
  std::unique_ptr<SupportWindow> window_;
  std::shared_ptr<SupportView> view_;
  bool quitting_ = false;
  bool ended_ = false;
};

// Runs the window until the session has ended; the exit status.
int run_support_window(const QueltSupportStart& start);

}  // namespace quelt::app::qt
