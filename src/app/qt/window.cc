#include "app/qt/window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/qt/notice.h"
#include "app/qt/page_view.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

// The keys of the five actions; Ctrl+W is bound and does nothing.
struct Binding {
  QKeySequence keys;
  Action action;
};

std::vector<Binding> bindings() {
  return {
      {QKeySequence(Qt::CTRL | Qt::Key_Q), Action::quit},
      {QKeySequence(Qt::CTRL | Qt::Key_W), Action::close},
      {QKeySequence(Qt::CTRL | Qt::Key_Equal), Action::bigger},
      {QKeySequence(Qt::CTRL | Qt::Key_Plus), Action::bigger},
      {QKeySequence(Qt::CTRL | Qt::Key_Minus), Action::smaller},
      {QKeySequence(Qt::CTRL | Qt::Key_0), Action::actual_size},
  };
}

struct MenuItem {
  const char* menu;
  const char* item;
  Action action;
  const char* keys;  // shown beside the item; the bindings above take them
};

const MenuItem kMenus[] = {
    {"Quelt", "Quit Quelt", Action::quit, "Ctrl+Q"},
    {"View", "Bigger Text", Action::bigger, "Ctrl++"},
    {"View", "Smaller Text", Action::smaller, "Ctrl+-"},
    {"View", "Actual Size", Action::actual_size, "Ctrl+0"},
};

}  // namespace

MainWindow::MainWindow(WindowId id, std::function<void(Action)> act, ClickHandler on_click) : id_(id) {
  setObjectName(QStringLiteral("quelt-main"));
  setWindowTitle(QStringLiteral("Quelt"));
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(780, 540);
  resize(980, 680);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), QSize(980, 680));
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  QMenu* menu = nullptr;
  for (const MenuItem& item : kMenus) {
    if (menu == nullptr || menu->title() != QLatin1String(item.menu))
      menu = menuBar()->addMenu(QString::fromLatin1(item.menu));
    const Action action = item.action;
    // After a tab a menu shows the keys in its own column, without binding
    // them a second time beside the application's shortcuts.
    QAction* entry =
        menu->addAction(QString::fromLatin1(item.item) + QLatin1Char('\t') + QString::fromLatin1(item.keys), this,
                        [act, action] { act(action); });
    entry->setObjectName(QString::fromLatin1(item.item));
  }
  for (const Binding& binding : bindings()) {
    auto* shortcut = new QShortcut(binding.keys, this);
    shortcut->setContext(Qt::ApplicationShortcut);
    const Action action = binding.action;
    connect(shortcut, &QShortcut::activated, this, [act, action] { act(action); });
  }

  auto* central = new QWidget(this);
  row_ = new QHBoxLayout(central);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(0);
  page_ = new PageView(std::move(on_click), central);
  row_->addWidget(page_, 1);
  setCentralWidget(central);
  notice_ = make_notice_label(central);
}

void MainWindow::restyle(Mode mode, float rem) {
  mode_ = mode;
  page_->set_look(mode, rem);
  page_->rerender();
}

void MainWindow::show_notice(const Notice& notice) { show_notice_label(notice_, centralWidget(), mode_, notice); }

void MainWindow::set_sidebar(QWidget* sidebar) {
  sidebar->setParent(centralWidget());
  row_->insertWidget(0, sidebar);
}

void MainWindow::show_instead(QWidget* other) {
  // A closed computer's widget is deleted and `instead_` reads null: the
  // page must still come back, so only the swap is skipped when nothing changed.
  if (other != instead_) {
    if (instead_ != nullptr) {
      row_->removeWidget(instead_);
      instead_->hide();
    }
    instead_ = other;
    if (other != nullptr) {
      other->setParent(centralWidget());
      row_->addWidget(other, 1);
      other->show();
    }
  }
  page_->setVisible(other == nullptr);
}

WindowPlace MainWindow::place() const {
  const QSize size = isMaximized() || isFullScreen() ? normalGeometry().size() : this->size();
  return WindowPlace{size.width(), size.height(), isMaximized()};
}

void MainWindow::show_at(const std::optional<WindowPlace>& place) {
  if (place) {
    QSize size(place->width, place->height);
    // A size kept on a bigger screen, or a screen since gone, still fits.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect room = screen->availableGeometry();
      size = size.boundedTo(room.size()).expandedTo(minimumSize());
      QRect frame(QPoint(), size);
      frame.moveCenter(room.center());
      setGeometry(frame);
    } else {
      resize(size.expandedTo(minimumSize()));
    }
    if (place->maximised) {
      showMaximized();
      return;
    }
  }
  show();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (on_close) on_close();
  QMainWindow::closeEvent(event);
}

void MainWindow::bring_to_front() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

}  // namespace quelt::app::qt
