#include "app/qt/support_window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/qt/appearance.h"
#include "app/qt/icons.h"
#include "app/qt/notice.h"
#include "app/qt/page_view.h"
#include "app/qt/row_parts.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"
#include "app/qt/ui_executor.h"
#include "app/support_port.h"
#include "app/support_view.h"
#include "app/text_size.h"

namespace quelt::app::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* label_named(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

SupportWindow::SupportWindow(Click click, std::function<void()> leave)
    : click_(std::move(click)), leave_(std::move(leave)) {
  setObjectName(QStringLiteral("quelt-support"));
  setWindowTitle(QStringLiteral("Quelt"));
  setMinimumSize(420, 560);
  resize(480, 640);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), QSize(480, 640));
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  QMenu* menu = menuBar()->addMenu(QStringLiteral("Quelt"));
  menu->addAction(QStringLiteral("Stop sharing and quit"), this, [this] { leave_(); });
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  quit->setContext(Qt::ApplicationShortcut);
  connect(quit, &QShortcut::activated, this, [this] { leave_(); });

  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("support-body"));
  body_->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(body_);

  auto* header = new QWidget(body_);
  header->setObjectName(QStringLiteral("support-header"));
  auto* header_row = new QHBoxLayout(header);
  header_row->setContentsMargins(0, 0, 0, 0);
  logo_ = label_named("logo", header);
  logo_->setFixedSize(40, 40);
  logo_->setPixmap(app_window_icon().pixmap(40, 40));
  header_row->addWidget(logo_, 0, Qt::AlignTop);
  auto* texts = new QWidget(header);
  texts->setMinimumWidth(0);
  texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* text_column = new QVBoxLayout(texts);
  text_column->setContentsMargins(0, 0, 0, 0);
  title_ = label_named("support-title", texts);
  subtitle_ = label_named("support-subtitle", texts);
  subtitle_->setWordWrap(true);
  text_column->addWidget(title_);
  text_column->addWidget(subtitle_);
  header_row->addWidget(texts, 1);
  column->addWidget(header);

  code_card_ = new QFrame(body_);
  code_card_->setObjectName(QStringLiteral("code-card"));
  auto* card_column = new QVBoxLayout(code_card_);
  card_label_ = label_named("card-label", code_card_);
  // A link has no spaces: broken anywhere, inside the card, each line
  // centred like the code.
  card_value_ = new WrapAnywhereLabel(code_card_);
  card_value_->setObjectName(QStringLiteral("card-value"));
  card_value_->setAlignment(Qt::AlignCenter);
  card_value_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  card_column->addWidget(card_label_, 0, Qt::AlignHCenter);
  card_column->addWidget(card_value_);
  column->addWidget(code_card_);

  auto* button_row = new QWidget(body_);
  button_row->setObjectName(QStringLiteral("card-buttons"));
  auto* buttons = new QHBoxLayout(button_row);
  buttons->setContentsMargins(0, 0, 0, 0);
  for (const char* id : {"copy-code", "copy-link", "new-code"}) {
    auto* button = new QPushButton(button_row);
    button->setObjectName(QString::fromLatin1(id));
    connect(button, &QPushButton::clicked, this, [this, id = std::string(id)] { click_(id); });
    buttons->addWidget(button);
    buttons_[id] = button;
  }
  buttons->addStretch(1);
  column->addWidget(button_row);

  // The list card takes the height left, so that the footer sits at the foot.
  list_ = new PageView([this](std::string_view id, std::string_view) { click_(id); }, body_);
  list_->setObjectName(QStringLiteral("support-list"));
  list_->set_bare(true);
  column->addWidget(list_, 1);

  auto* stop = new QPushButton(body_);
  stop->setObjectName(QStringLiteral("stop"));
  stop->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(stop, &QPushButton::clicked, this, [this] { click_("stop"); });
  buttons_["stop"] = stop;
  column->addWidget(stop);
  footnote_ = label_named("footnote", body_);
  footnote_->setWordWrap(true);
  column->addWidget(footnote_);
  setCentralWidget(body_);
  notice_ = make_notice_label(body_);
}

int SupportWindow::px(double rem) const { return static_cast<int>(std::lround(rem * rem_)); }

void SupportWindow::set_look(Mode mode, float rem) {
  mode_ = mode;
  rem_ = rem;
  list_->set_look(mode, rem);
  render(screen_);
}

void SupportWindow::restyle() {
  QPalette palette = body_->palette();
  QColor back = qcolor(mode_, Role::background);
  back.setAlphaF(back.alphaF() * 0.92f);
  palette.setColor(QPalette::Window, back);
  body_->setPalette(palette);
  list_->setPalette(palette);  // the card's surroundings are the body's
  auto* column = static_cast<QVBoxLayout*>(body_->layout());
  column->setContentsMargins(px(2), px(1.5), px(2), px(1.5));
  column->setSpacing(px(1.25));
  static_cast<QHBoxLayout*>(logo_->parentWidget()->layout())->setSpacing(px(0.75));
  set_text_look(title_, px(1.125), 600, qcolor(mode_, Role::foreground));
  set_text_look(subtitle_, px(0.875), 400, qcolor(mode_, Role::muted_foreground));
  code_card_->setStyleSheet(
      QStringLiteral("QFrame#code-card { border: 1px solid %1; border-radius: 18px; background: %2; }")
          .arg(css(mode_, Role::border), css(mode_, Role::secondary)));
  auto* card_column = static_cast<QVBoxLayout*>(code_card_->layout());
  card_column->setContentsMargins(px(1.25), px(1.5), px(1.25), px(1.5));
  card_column->setSpacing(px(0.75));
  set_text_look(card_label_, px(0.75), 600, qcolor(mode_, Role::muted_foreground));
  if (screen_.card_is_code) {
    set_text_look(card_value_, 40, 600, qcolor(mode_, Role::foreground), kMonoFamily);
  } else {
    set_text_look(card_value_, px(0.75), 400, qcolor(mode_, Role::foreground), kMonoFamily);
  }
  static_cast<QHBoxLayout*>(buttons_["copy-link"]->parentWidget()->layout())->setSpacing(px(0.5));
  set_text_look(footnote_, px(0.75), 400, qcolor(mode_, Role::muted_foreground));
  buttons_["stop"]->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(css(mode_, Role::danger)));
}

void SupportWindow::render(const SupportScreen& screen) {
  if (&screen != &screen_) screen_ = screen;
  restyle();
  title_->setText(qs(screen_.title));
  subtitle_->setText(qs(screen_.subtitle));
  card_label_->setText(qs(screen_.card_label));
  card_value_->setText(qs(screen_.card_value));
  for (auto& [id, button] : buttons_) button->setVisible(id == screen_.stop.id);
  const QColor fore = qcolor(mode_, Role::foreground);
  for (const Control& control : screen_.buttons) {
    auto found = buttons_.find(control.id);
    if (found == buttons_.end()) continue;
    found->second->setText(qs(control.label));
    found->second->setIcon(themed_icon(control.icon, fore, px(1)));
    found->second->setVisible(true);
  }
  QPushButton* stop = buttons_["stop"];
  stop->setText(qs(screen_.stop.label));
  stop->setIcon(themed_icon(screen_.stop.icon, qcolor(mode_, Role::danger), px(1)));
  footnote_->setText(qs(screen_.footnote));
  list_->render(Page{"", "", {screen_.list}});
}

void SupportWindow::show_notice(const Notice& notice) { show_notice_label(notice_, body_, mode_, notice); }

void SupportWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  leave_();
}

namespace {

const QueltSupportOps* g_ops = nullptr;
QtMessageHandler g_default_messages = nullptr;

// While the window opens, the toolkit's fatal errors (no display, no
// platform plugin) end the session first, then the start with our message.
void opening_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    if (g_ops != nullptr) g_ops->end(g_ops->session);
    const std::string line = "Error: open the support window: " + message.toStdString() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_default_messages != nullptr) g_default_messages(type, context, message);
}

}  // namespace

SupportWindowApp::SupportWindowApp(QApplication& application, const QueltSupportStart& start)
    : application_(application),
      sizes_(std::filesystem::path(start.config_dir != nullptr ? start.config_dir : ".") / "app.json") {
  QObject::connect(&application_, &QCoreApplication::aboutToQuit, [this] { quitting_ = true; });
  context_ =
      std::make_shared<AppContext>(AppContext{make_qt_ui_executor(&application_), make_thread_background(), this});
  appearance_ = std::make_unique<Appearance>([this](Mode mode) {
    apply_theme(application_, mode, sizes_.load());
    if (window_) window_->set_look(mode, sizes_.load());
  });
  apply_theme(application_, appearance_->mode(), sizes_.load());
  window_ =
      std::make_unique<SupportWindow>([this](std::string_view id) { view_->click(id); }, [this] { view_->leave(); });
  window_->setWindowIcon(app_window_icon());
  window_->set_look(appearance_->mode(), sizes_.load());
  view_ = SupportView::create(context_, 1, support_port(start.ops),
                              start.service_base != nullptr ? start.service_base : "", *this);
  redraw();
  window_->show();
}

SupportWindowApp::~SupportWindowApp() {
  view_.reset();
  context_.reset();
}

bool SupportWindowApp::window_open(WindowId) const { return window_ && window_->isVisible(); }
void SupportWindowApp::show_notice(WindowId, Notice notice) { window_->show_notice(notice); }
void SupportWindowApp::redraw() {
  if (view_) window_->render(support_screen(view_->state()));
}
void SupportWindowApp::hide() { window_->hide(); }
void SupportWindowApp::quit() {
  quitting_ = true;
  ended_ = true;
  QApplication::quit();
}
void SupportWindowApp::write_text(const std::string& text) { QGuiApplication::clipboard()->setText(qs(text)); }

int run_support_window(const QueltSupportStart& start) {
  int argc = start.argc;
  g_ops = &start.ops;
  g_default_messages = qInstallMessageHandler(opening_messages);
  QApplication application(argc, start.argv);
  // The window's class, by which it is found ("quelt-support").
  QApplication::setApplicationName(QStringLiteral("quelt-support"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quelt"));
  QApplication::setDesktopFileName(QStringLiteral("org.quelt.Quelt"));
  QApplication::setWindowIcon(app_window_icon());
  // The session ends before the app quits, never by a window closing alone.
  QApplication::setQuitOnLastWindowClosed(false);
  SupportWindowApp app(application, start);
  qInstallMessageHandler(g_default_messages);
  return QApplication::exec();
}

}  // namespace quelt::app::qt
