#include "app/qt/root_window.h"

#include <QLabel>

#include "app/qt/open_screen.h"
#include "app/qt/page_view.h"
#include "app/qt/sidebar_view.h"
#include "app/qt/window.h"
#include "app/sidebar.h"
#include "base/version.h"

namespace quelt::app::qt {

RootWindow::RootWindow(MainWindow& window, std::shared_ptr<Store> store, std::shared_ptr<AppContext> app,
                       std::shared_ptr<const JobOps> ops, RootHooks hooks, const StartOptions& start)
    : QObject(&window), window_(&window), ui_(app->ui), refusal_source_(hooks.update_refusal) {
  SidebarActions actions;
  actions.page = [this](uint8_t page) { root_->select_page(page); };
  actions.screen = [this](size_t i) { root_->select_open_screen(i); };
  actions.update = [this] { root_->start_update(); };
  actions.check_updates = [this] { root_->check_updates(); };
  sidebar_ = new SidebarView(std::move(actions));
  window.set_sidebar(sidebar_);
  stand_in_ = new QLabel(window.centralWidget());
  stand_in_->setAlignment(Qt::AlignCenter);
  stand_in_->hide();
  setup_ =
      new PageView([this](std::string_view id, std::string_view) { (void)setup_page_click(*root_, setup_page_, id); },
                   window.centralWidget());
  setup_->setObjectName(QStringLiteral("setup"));
  setup_->hide();
  window.page().set_input_hooks([this](std::string_view id, std::string_view text) { root_->input_changed(id, text); },
                                [this](std::string_view id, std::string_view text) { root_->input_left(id, text); });
  if (refusal_source_) refusal_ = refusal_source_();
  hooks.redraw = [this] { schedule(); };
  hooks.set_title = [this](std::string_view title) {
    if (window_) window_->setWindowTitle(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
  };
  // The refusal is read when the Store changes, never while drawing.
  store_ = store;
  observer_ = store->observe([this] {
    if (refusal_source_) refusal_ = refusal_source_();
  });
  root_ = std::make_unique<QueltApp>(std::move(store), std::move(app), window.id(), std::move(ops), std::move(hooks),
                                     start);
  // Drawn on the next turn, once the window's sites have set their pages (or
  // at once by whoever calls render() first).
  schedule();
}

RootWindow::~RootWindow() {
  life_.end();
  root_.reset();
  store_->unobserve(observer_);
}

void RootWindow::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  auto alive = life_.watch();
  ui_->post([this, alive] {
    auto live = alive.lock();
    // A draw since the request already showed what it asked for.
    if (!live || !scheduled_) return;
    render();
  });
}

void RootWindow::click(std::string_view id, std::string_view value) {
  if (root_->input(id) != nullptr) {
    root_->input_committed(id, value);
    // What the root view emptied (the chat once sent) is emptied on screen too.
    if (const TextInput* input = root_->input(id); input != nullptr && input->text.empty())
      window_->page().set_input_text(input->id, "");
    return;
  }
  root_->click(id);
}

void RootWindow::set_input_text(const std::string& id, const std::string& text) {
  if (root_->input(id) == nullptr) return;
  root_->input_changed(id, text);
  if (window_) window_->page().set_input_text(id, text);
}

void RootWindow::set_look(Mode mode, float rem) {
  mode_ = mode;
  rem_ = rem;
  sidebar_->set_look(mode, rem);
}

void RootWindow::restyle(Mode mode, float rem) {
  set_look(mode, rem);
  render();
}

void RootWindow::render() {
  scheduled_ = false;
  if (!window_) return;
  const Frame frame = root_->frame();
  sidebar_->setVisible(frame.sidebar);
  if (frame.sidebar) sidebar_->render(sidebar_model(*root_, refusal_, kVersion));
  switch (frame.shows) {
    case Frame::Shows::wizard:
      // The wizard covers everything; drawn anew only when its state, the
      // Store's facts or the look changed.
      if (auto now = std::make_tuple(*frame.setup, frame.setup_facts, mode_, rem_); setup_drawn_ != now) {
        setup_page_ = render_setup_wizard(*frame.setup, frame.setup_facts);
        setup_->set_look(mode_, rem_);
        setup_->render(setup_page_.page);
        setup_drawn_ = std::move(now);
      }
      window_->show_instead(setup_);
      break;
    case Frame::Shows::screen:
      setup_drawn_.reset();
      if (auto* open = dynamic_cast<QtScreen*>(const_cast<OpenScreen*>(&root_->screen(*frame.screen)))) {
        const bool was_shown = open->widget()->isVisible();
        window_->show_instead(open->widget());
        if (!was_shown) open->focus();
        break;
      }
      stand_in_->setObjectName(QStringLiteral("open-screen"));
      stand_in_->setText(QString::fromStdString(root_->screen(*frame.screen).name()));
      window_->show_instead(stand_in_);
      break;
    case Frame::Shows::page:
      setup_drawn_.reset();
      window_->show_instead(nullptr);
      window_->page().render(frame.page);
      break;
  }
}

}  // namespace quelt::app::qt
