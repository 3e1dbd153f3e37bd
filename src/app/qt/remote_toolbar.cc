#include "app/qt/remote_toolbar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/qt/icons.h"
#include "app/qt/plain_widgets.h"
#include "app/qt/row_parts.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"
#include "app/remote/remote_view.h"
#include "app/remote/toolbar.h"

namespace quelt::app::qt {

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The buttons in their order along the bar, after the title.
constexpr const char* kOrder[] = {"remote-displays", "remote-sound-btn", "remote-chat", "remote-files", "remote-term",
                                  "remote-draw",     "remote-more",      "remote-keys", "remote-full",  "remote-close"};

// The menu's actions by name, so a test or an accessibility tool finds them.
const char* action_id(remote::MenuAction a) {
  using A = remote::MenuAction;
  switch (a) {
    case A::none: return "";
    case A::sharp: return "menu-sharp";
    case A::send_files: return "menu-send-files";
    case A::send_folder: return "menu-send-folder";
    case A::fetch_files: return "menu-fetch-files";
    case A::mic: return "menu-mic";
    case A::capture_mouse: return "menu-capture-mouse";
    case A::swap: return "menu-swap";
    case A::sas: return "menu-sas";
    case A::fit: return "menu-fit";
    case A::extend: return "menu-extend";
    case A::privacy: return "menu-privacy";
    case A::record: return "menu-record";
    case A::open_browser: return "menu-open-browser";
    case A::update: return "menu-update";
    case A::restart_quelt: return "menu-restart-quelt";
    case A::restart_computer: return "menu-restart-computer";
  }
  return "";
}

// A button's text, tooltip, icon and style; the style sheet and the icon are
// set only when they change (each costs a polish).
void apply(QPushButton* b, const std::string& label, const std::string& tooltip, const std::string& icon, bool primary,
           Mode mode, float rem) {
  b->setText(qs(label));  // a button's text is never markup; these hold no "&"
  b->setToolTip(qs(tooltip));
  b->setProperty("icon-name", qs(icon));  // the icon's name, for tests and tools
  b->setProperty("primary", primary);
  const QString look = QStringLiteral("%1|%2|%3|%4").arg(qs(icon)).arg(primary).arg(static_cast<int>(mode)).arg(rem);
  if (b->property("look").toString() == look) return;
  b->setProperty("look", look);
  const QColor ink = qcolor(mode, primary ? Role::primary_button_foreground : Role::foreground);
  const int icon_px = rem_px(rem, 16.0 / 14);
  b->setIcon(icon.empty() ? QIcon() : themed_icon(icon, ink, icon_px));
  b->setIconSize(QSize(icon_px, icon_px));
  const int pad_v = rem_px(rem, 0.25), pad_h = rem_px(rem, 0.5);
  if (b->objectName() == QLatin1String("remote-close")) {
    // The end of the session looks like neither plain nor primary: outlined
    // in the danger colour.
    b->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                                    "border-radius: 6px; padding: %2px %3px; } QPushButton:hover { background: %4; }")
                         .arg(css(mode, Role::danger), QString::number(pad_v), QString::number(pad_h),
                              css(mode, Role::secondary_hover)));
    b->setIcon(themed_icon(icon, qcolor(mode, Role::danger), icon_px));
  } else if (primary) {
    b->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: %3px %4px; }")
            .arg(css(mode, Role::primary_button), css(mode, Role::primary_button_foreground))
            .arg(pad_v)
            .arg(pad_h));
  } else {
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 6px; "
                       "padding: %2px %3px; } QPushButton:hover { background: %4; } "
                       "QPushButton::menu-indicator { image: none; width: 0; }")
            .arg(css(mode, Role::foreground), QString::number(pad_v), QString::number(pad_h),
                 css(mode, Role::secondary_hover)));
  }
}

}  // namespace

RemoteToolbar::RemoteToolbar(QWidget* parent, remote::RemoteView& view, QSlider* volume)
    : QWidget(parent), view_(view), volume_(volume) {
  setObjectName(QStringLiteral("remote-toolbar"));
  auto* row = new QHBoxLayout(this);
  dot_ = new QLabel(this);
  dot_->setObjectName(QStringLiteral("remote-status-dot"));
  row->addWidget(dot_);
  auto* title = new QWidget(this);
  auto* column = new QVBoxLayout(title);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  name_ = text_label("", 12, 500, QColor(), title);
  name_->setObjectName(QStringLiteral("remote-name"));
  status_ = text_label("", 10, 400, QColor(), title);
  status_->setObjectName(QStringLiteral("remote-status"));
  progress_ = text_label("", 10, 400, QColor(), title);
  progress_->setObjectName(QStringLiteral("remote-transfer"));
  for (QLabel* l : {name_, status_, progress_}) {
    l->setWordWrap(false);
    // A line longer than the room left beside the buttons ends in "…".
    if (auto* line = dynamic_cast<TextLabel*>(l)) line->set_elided(true);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(l);
  }
  row->addWidget(title, 1);

  sound_ = new QWidget(this);
  sound_->setObjectName(QStringLiteral("remote-sound"));
  auto* sound_row = new QHBoxLayout(sound_);
  sound_row->setContentsMargins(0, 0, 0, 0);
  for (const char* id : kOrder) {
    QPushButton* b = add_button(id, std::string_view(id) == "remote-sound-btn" ? sound_ : this);
    if (b->parent() == sound_) {
      sound_row->addWidget(b);
      row->addWidget(sound_);
    } else {
      row->addWidget(b);
    }
  }
  sound_->installEventFilter(this);
  buttons_["remote-sound-btn"]->installEventFilter(this);

  more_menu_ = new QMenu(this);
  more_menu_->setObjectName(QStringLiteral("remote-more-menu"));
  buttons_["remote-more"]->setMenu(more_menu_);
  connect(more_menu_, &QMenu::aboutToShow, this, [this] { fill_more_menu(); });
  displays_menu_ = new QMenu(this);
  displays_menu_->setObjectName(QStringLiteral("remote-displays-menu"));
  buttons_["remote-displays"]->setMenu(displays_menu_);
  connect(displays_menu_, &QMenu::aboutToShow, this, [this] {
    displays_menu_->clear();
    if (fill_displays_menu) fill_displays_menu(*displays_menu_);
  });

  auto on = [this](const char* id, auto fn) { connect(buttons_[id], &QPushButton::clicked, this, fn); };
  on("remote-sound-btn", [this] { view_.sound_hovered(!view_.sound_panel()); });
  on("remote-chat", [this] {
    view_.toggle_chat();
    if (view_.chat_visible() && on_chat_shown) on_chat_shown();
  });
  on("remote-files", [this] { view_.toggle_files(); });
  on("remote-term", [this] {
    if (on_term_toggle) on_term_toggle();
    refresh();
  });
  on("remote-draw", [this] { view_.toggle_draw(); });
  on("remote-keys", [this] { view_.toggle_keys(); });
  on("remote-full", [this] { view_.toggle_full_screen(); });
  on("remote-close", [this] {
    if (on_close) on_close();
  });

  // The sound popover: a popup under its button while the view's sound
  // flag is set.
  sound_panel_ = new QFrame(this, Qt::Popup);
  sound_panel_->setObjectName(QStringLiteral("remote-sound-panel"));
  sound_panel_->setFrameShape(QFrame::StyledPanel);
  sound_panel_->installEventFilter(this);
  auto* panel = new QVBoxLayout(sound_panel_);
  caption_ = text_label("Playing there", 10, 400, QColor(), sound_panel_);
  title_ = text_label("", 12, 500, QColor(), sound_panel_);
  title_->setObjectName(QStringLiteral("sound-title"));
  artist_ = text_label("", 10, 400, QColor(), sound_panel_);
  artist_->setObjectName(QStringLiteral("sound-artist"));
  for (QLabel* l : {caption_, title_, artist_}) panel->addWidget(l);
  media_row_ = new QWidget(sound_panel_);
  auto* media = new QHBoxLayout(media_row_);
  media->setContentsMargins(0, 0, 0, 0);
  // One builder for the three: the id and what it asks the host.
  auto now_playing_label = [&](const char* id, const char* action) {
    auto* b = new QPushButton(media_row_);
    b->setObjectName(QString::fromLatin1(id));
    connect(b, &QPushButton::clicked, this, [this, action] { view_.media(action); });
    media->addWidget(b);
    return b;
  };
  prev_ = now_playing_label("media-prev", "previous");
  play_ = now_playing_label("media-play", "toggle");
  next_ = now_playing_label("media-next", "next");
  media->addStretch(1);
  panel->addWidget(media_row_);
  mute_row_ = new QWidget(sound_panel_);
  auto* mute = new QHBoxLayout(mute_row_);
  mute->setContentsMargins(0, 0, 0, 0);
  mute_ = new QPushButton(mute_row_);
  mute_->setObjectName(QStringLiteral("remote-mute"));
  connect(mute_, &QPushButton::clicked, this, [this] { view_.toggle_sound(); });
  mute->addWidget(mute_);
  if (volume_) {
    volume_->setParent(mute_row_);
    mute->addWidget(volume_, 1);
    volume_->show();
  }
  panel->addWidget(mute_row_);
  refresh();
}

RemoteToolbar::~RemoteToolbar() {
  sound_panel_->removeEventFilter(this);
  sound_->removeEventFilter(this);
  buttons_["remote-sound-btn"]->removeEventFilter(this);
}

QPushButton* RemoteToolbar::add_button(const char* id, QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);  // the keys stay with the remote screen
  buttons_[id] = b;
  return b;
}

void RemoteToolbar::refresh() {
  const float rem = app_rem();
  const Mode mode = widget_mode(*this);
  const remote::ToolbarModel m = remote::remote_toolbar(view_, rem, term_open && term_open());
  snapshot_ = remote::menu_snapshot(view_);

  // Sizes and colours follow the text size and the theme: set on a change only.
  const bool restyle = std::pair(rem, static_cast<int>(mode)) != styled_;
  if (restyle) {
    styled_ = {rem, static_cast<int>(mode)};
    setFixedHeight(rem_px(rem, 40.0 / 14));
    layout()->setContentsMargins(rem_px(rem, 0.75), 0, rem_px(rem, 0.75), 0);
    layout()->setSpacing(rem_px(rem, 0.25));
    const QColor muted = qcolor(mode, Role::muted_foreground);
    set_text_look(name_, rem_px(rem, 0.875), 500, qcolor(mode, Role::foreground));
    set_text_look(status_, rem_px(rem, 0.75), 400, muted);
    set_text_look(progress_, rem_px(rem, 0.75), 400, muted);
    name_->parentWidget()->layout()->setContentsMargins(rem_px(rem, 0.25), 0, 0, 0);
  }
  if (const int dot = static_cast<int>(m.dot); dot != dot_state_ || restyle) {
    dot_state_ = dot;
    const Role colour = m.dot == remote::LinkDot::live      ? Role::success
                        : m.dot == remote::LinkDot::refused ? Role::danger
                                                            : Role::warning;
    dot_->setPixmap(dot_pixmap(qcolor(mode, colour), 7));
  }
  name_->setText(qs(m.name));
  status_->setText(qs(m.status));
  status_->setToolTip(qs(m.status));
  progress_->setText(m.progress ? qs(*m.progress) : QString());
  progress_->setVisible(m.progress.has_value());

  for (auto& [id, button] : buttons_) {
    const remote::ToolButton* b = m.find(id);
    button->setVisible(b != nullptr);
    if (!b) continue;
    apply(button, b->label, b->tooltip, b->icon, b->primary, mode, rem);
  }
  sound_->setVisible(m.find("remote-sound-btn") != nullptr);
  refresh_sound();
}

void RemoteToolbar::refresh_sound() {
  const bool open = view_.sound_panel() && sound_->isVisible();
  if (!open) {
    if (sound_panel_->isVisible()) sound_panel_->hide();
    return;
  }
  const float rem = app_rem();
  const Mode mode = widget_mode(*this);
  const remote::SoundPopover p = remote::remote_sound_popover(view_);
  const QColor muted = qcolor(mode, Role::muted_foreground);
  set_text_look(caption_, rem_px(rem, 0.75), 400, muted);
  set_text_look(title_, rem_px(rem, 0.875), 500, qcolor(mode, Role::foreground));
  set_text_look(artist_, rem_px(rem, 0.75), 400, muted);
  const bool playing_info = p.now_playing.has_value();
  caption_->setVisible(playing_info);
  title_->setVisible(playing_info);
  media_row_->setVisible(playing_info);
  artist_->setVisible(playing_info && !p.now_playing->artist.empty());
  if (playing_info) {
    title_->setText(qs(p.now_playing->title));
    artist_->setText(qs(p.now_playing->artist));
    apply(prev_, "", "", "skip-back", false, mode, rem);
    apply(play_, "", "", p.now_playing->playing ? "pause" : "play", false, mode, rem);
    apply(next_, "", "", "skip-forward", false, mode, rem);
  }
  mute_row_->setVisible(p.has_sound);
  apply(mute_, p.mute_label, "", p.mute_icon, false, mode, rem);
  if (volume_) volume_->setEnabled(p.slider_enabled);
  sound_panel_->layout()->setSpacing(rem_px(rem, 0.75));
  sound_panel_->setFixedWidth(rem_px(rem, 260.0 / 14));
  if (!sound_panel_->isVisible()) {
    place_sound_panel();
    sound_panel_->show();
  }
}

void RemoteToolbar::place_sound_panel() {
  QWidget* trigger = buttons_["remote-sound-btn"];
  sound_panel_->adjustSize();
  sound_panel_->move(trigger->mapToGlobal(QPoint(0, trigger->height())));
}

void RemoteToolbar::fill_more_menu() {
  more_menu_->clear();
  const remote::MenuSnapshot snapshot = snapshot_;
  const QColor ink = qcolor(widget_mode(*this), Role::foreground);
  for (const remote::MenuItem& item : remote::remote_view_menu(snapshot)) {
    if (item.separator()) {
      more_menu_->addSeparator();
      continue;
    }
    // An "&" from the host (the update's version) is a character, not a shortcut.
    QAction* a = more_menu_->addAction(qs(item.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    a->setObjectName(QString::fromLatin1(action_id(item.action)));
    if (!item.icon.empty()) a->setIcon(themed_icon(item.icon, ink, 16));
    a->setCheckable(item.checkable);
    a->setChecked(item.checked);
    a->setEnabled(item.enabled);
    connect(a, &QAction::triggered, this,
            [this, snapshot, action = item.action] { remote::menu_choose(view_, snapshot, action); });
  }
}

void RemoteToolbar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Mode mode = widget_mode(*this);
  painter.fillRect(rect(), qcolor(mode, Role::background));
  painter.fillRect(QRect(0, height() - 1, width(), 1), qcolor(mode, Role::border));
}

bool RemoteToolbar::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (watched == sound_ || watched == buttons_["remote-sound-btn"]) {
    if (type == QEvent::Enter && !view_.sound_panel()) view_.sound_hovered(true);
    // Leaving the trigger for the popover keeps it open.
    if (type == QEvent::Leave && view_.sound_panel() && !sound_panel_->isVisible()) view_.sound_hovered(false);
  } else if (watched == sound_panel_) {
    if ((type == QEvent::Leave || type == QEvent::Hide) && view_.sound_panel()) view_.sound_hovered(false);
  }
  return false;
}

}  // namespace quelt::app::qt
