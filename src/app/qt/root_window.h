// The root view in a main window: the sidebar beside the page, the
// wizard's or a computer's place when they show, the inputs' texts kept in
// the root view, and one draw per turn however many changes asked for it.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "app/root_view.h"
#include "app/setup_pages.h"

class QLabel;

namespace quelt::app::qt {

class MainWindow;
class SidebarView;
class PageView;

class RootWindow final : public QObject {
 public:
  // Made as the window's child: it ends with the window. `hooks` gets its
  // redraw and title from here.
  RootWindow(MainWindow& window, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app,
             std::shared_ptr<const JobOps> ops, RootHooks hooks, const StartOptions& start);
  ~RootWindow() override;

  QueltApp& root() { return *root_; }
  // The page's clicks: an input's Enter commits it.
  void click(std::string_view id, std::string_view value);
  // An input's text set from outside the person's typing, kept and shown.
  void set_input_text(const std::string& id, const std::string& text);
  // Draws now (a test, or after the window's own restyle).
  void render();
  // Colours and text size changed: drawn again.
  void restyle(Mode mode, float rem);
  // The look of the next draw, nothing drawn now (the window's first).
  void set_look(Mode mode, float rem);

 private:
  void schedule();

  QPointer<MainWindow> window_;
  std::shared_ptr<UiExecutor> ui_;
  Lifetime life_;
  bool scheduled_ = false;
  SidebarView* sidebar_ = nullptr;
  QLabel* stand_in_ = nullptr;
  PageView* setup_ = nullptr;  // the wizard's steps
  // What the wizard was last drawn from: a Store change that alters none of
  // it leaves its widgets (and a click under way) alone.
  std::optional<std::tuple<SetupState, SetupFacts, Mode, float>> setup_drawn_;
  SetupPage setup_page_;  // as drawn last: its table says what a click does
  Mode mode_ = Mode::light;
  float rem_ = 14;
  std::optional<std::string> refusal_;
  std::function<std::optional<std::string>()> refusal_source_;
  std::shared_ptr<Store> store_;
  Store::ObserverId observer_ = 0;
  std::unique_ptr<QueltApp> root_;
};

}  // namespace quelt::app::qt
