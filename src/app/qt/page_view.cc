#include "app/qt/page_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/page_check.h"
#include "app/qt/chips_view.h"
#include "app/qt/icons.h"
#include "app/qt/painters.h"
#include "app/qt/plain_widgets.h"
#include "app/qt/row_parts.h"
#include "app/qt/switch_box.h"
#include "app/qt/text_label.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

const char* const kKind = "quelt-kind";
const char* const kChosen = "quelt-chosen";

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PageView::PageView(ClickHandler on_click, QWidget* parent) : QScrollArea(parent), on_click_(std::move(on_click)) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setBackgroundRole(QPalette::Window);
  viewport()->setBackgroundRole(QPalette::Window);
}

PageView::~PageView() {
  // The content goes while this view is whole: an input that has the focus
  // tells of its leaving as it goes, and its handler reads this view. That
  // leaving is no person's.
  rendering_ = true;
  delete takeWidget();
}

void PageView::set_look(Mode mode, float rem) {
  mode_ = mode;
  rem_ = rem;
}

void PageView::set_input_hooks(ClickHandler edited, ClickHandler left) {
  on_edited_ = std::move(edited);
  on_left_ = std::move(left);
}

void PageView::set_input_text(const std::string& id, const std::string& text) {
  auto found = pool_.find(id);
  if (found == pool_.end() || !found->second) return;
  if (auto* edit = qobject_cast<QLineEdit*>(found->second.data())) edit->setText(qs(text));
}

int PageView::px(double rem) const { return static_cast<int>(std::lround(rem * rem_)); }

void PageView::render(const Page& page) {
#ifndef NDEBUG
  // A debug build stops at a page that gives one id to two controls: the
  // widgets are found by it, and a click would reach the wrong one.
  if (auto faults = page_check(page); !faults.empty()) {
    qFatal("page \"%s\": %s", page.title.c_str(), faults.front().c_str());
  }
#endif
  // The Store tells of each change of its own, and most change nothing this
  // page shows: making its widgets again would only cost the UI thread.
  const auto look = std::make_tuple(mode_, rem_, bare_);
  if (drawn_look_ == look && (&page == &page_ || page == page_)) return;
  // A redraw of the same page keeps its place: what a click just opened is
  // where the person looks, not at the top.
  const bool same_page = drawn_look_.has_value() && page.title == page_.title;
  const int kept = same_page ? verticalScrollBar()->value() : 0;
  if (&page != &page_) page_ = page;
  drawn_look_ = look;
  QPointer<QWidget> focused = QApplication::focusWidget();
  // Moving the inputs into the new content takes their focus for a moment:
  // that is no leaving.
  rendering_ = true;
  next_.clear();

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("page"));
  content->setBackgroundRole(QPalette::Window);
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* column = new QWidget(content);
  column->setObjectName(QStringLiteral("page-column"));
  column->setMaximumWidth(px(760.0 / 14));
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(px(36.0 / 14), px(0.25), px(36.0 / 14), px(40.0 / 14));
  layout->setSpacing(px(26.0 / 14));
  if (bare_) {
    column->setMaximumWidth(QWIDGETSIZE_MAX);
    layout->setContentsMargins(0, 0, 0, 0);
  }

  auto* header = new QWidget(column);
  header->setObjectName(QStringLiteral("page-header"));
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  header_layout->setSpacing(px(0.25));
  auto* title = text_label(page_.title, px(1.5), 600, qcolor(mode_, Role::foreground), header);
  title->setObjectName(QStringLiteral("page-title"));
  auto* description = text_label(page_.description, px(0.875), 400, qcolor(mode_, Role::muted_foreground), header);
  description->setObjectName(QStringLiteral("page-description"));
  description->setWordWrap(true);
  header_layout->addWidget(title);
  header_layout->addWidget(description);
  layout->addWidget(header);
  header->setVisible(!bare_);
  for (const Section& section : page_.sections) layout->addWidget(build_section(section, column));
  layout->addStretch(1);
  outer->addWidget(column, 1);
  outer->addStretch(0);

  setWidget(content);  // drops the old content and the widgets no longer used
  pool_.swap(next_);
  next_.clear();
  if (kept > 0) keep_position(content, kept);
  if (focused && focused->window() == window()) focused->setFocus();
  rendering_ = false;
}

void PageView::keep_position(QWidget* content, int kept) {
  // The range is known only once the new content is laid out: the position
  // is put back as it grows, until it is reached or the content replaced.
  QScrollBar* bar = verticalScrollBar();
  auto* hold = new QObject(content);
  auto place = [bar, kept, hold](int, int max) {
    bar->setValue(std::min(kept, max));
    if (max >= kept) hold->deleteLater();
  };
  QObject::connect(bar, &QScrollBar::rangeChanged, hold, place);
  place(0, bar->maximum());
}

QWidget* PageView::build_section(const Section& section, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(QStringLiteral("section"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(px(0.5));
  if (!section.heading.empty()) {
    auto* heading = text_label(section.heading, px(0.75), 600, qcolor(mode_, Role::muted_foreground), box);
    heading->setObjectName(QStringLiteral("section-heading"));
    heading->setContentsMargins(px(0.25), 0, px(0.25), 0);
    layout->addWidget(heading);
  }
  auto* card = new CardFrame(box);
  card->setObjectName(QStringLiteral("card"));
  card->set_colours(qcolor(mode_, Role::border), qcolor(mode_, Role::secondary), 12);
  auto* rows = new QVBoxLayout(card);
  rows->setContentsMargins(1, 1, 1, 1);
  rows->setSpacing(0);
  bool first = true;
  for (const Row& row : section.rows) {
    if (!first) {
      // One hairline between neighbours, none above the first or below the last.
      auto* line = new QFrame(card);
      line->setObjectName(QStringLiteral("hairline"));
      line->setFixedHeight(1);
      line->setAutoFillBackground(true);
      QPalette palette = line->palette();
      palette.setColor(QPalette::Window, qcolor(mode_, Role::border));
      line->setPalette(palette);
      rows->addWidget(line);
    }
    first = false;
    rows->addWidget(build_row(row, card));
  }
  layout->addWidget(card);
  return box;
}

QWidget* PageView::build_row(const Row& row, QWidget* parent) {
  if (row.kind == RowKind::stacked) return build_stacked_row(row, parent);
  if (row.kind == RowKind::bubble) return build_bubble_row(row, parent);
  if (row.kind == RowKind::list) return build_list_row(row, parent);
  auto* box = new QWidget(parent);
  box->setObjectName(row.id.empty() ? QStringLiteral("row") : qs(row.id));
  box->setAttribute(Qt::WA_StyledBackground, false);
  auto* layout = new QHBoxLayout(box);
  if (row.kind == RowKind::note) {
    layout->setContentsMargins(px(1), px(0.875), px(1), px(0.875));
    auto* note = text_label(row.title, px(0.875), 400, qcolor(mode_, Role::muted_foreground), box);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    layout->addWidget(note);
    return box;
  }
  layout->setContentsMargins(px(1), px(0.625), px(1), px(0.625));
  const bool icon = row.kind == RowKind::icon;
  layout->setSpacing(icon ? px(0.75) : px(1));
  box->setMinimumHeight(icon ? px(4) : static_cast<int>(std::ceil(52.0 / 14 * rem_)));

  if (icon) {
    layout->addWidget(icon_badge(mode_, row.icon, row.tint, px(30.0 / 14), px(1), box), 0, Qt::AlignVCenter);
  }
  if (row.kind != RowKind::plain) {
    auto* texts = new QWidget(box);
    texts->setObjectName(QStringLiteral("texts"));
    texts->setMinimumWidth(0);
    texts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(px(0.125));
    auto* title = text_label(row.title, px(0.875), 500, qcolor(mode_, Role::foreground), texts);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    column->addWidget(title);
    if (!row.description.empty()) {
      auto* description = text_label(row.description, px(0.75), 400, qcolor(mode_, Role::muted_foreground), texts);
      description->setObjectName(QStringLiteral("description"));
      description->setWordWrap(true);
      column->addWidget(description);
    }
    layout->addWidget(texts, 1, Qt::AlignVCenter);
  }
  auto* controls = new QWidget(box);
  controls->setObjectName(QStringLiteral("controls"));
  controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* line = new QHBoxLayout(controls);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(px(0.5));
  // A plain row with a spacer or an input spans the row: those take the room left.
  auto grows = [](const Control& c) {
    return c.kind == ControlKind::spacer || c.kind == ControlKind::text_input || c.kind == ControlKind::secret_input ||
           c.kind == ControlKind::mono_text;
  };
  const bool spans = row.kind == RowKind::plain && std::any_of(row.controls.begin(), row.controls.end(), grows);
  if (spans) controls->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row_title_ = row.kind == RowKind::plain ? std::string() : row.title;
  for (const Control& control : row.controls) {
    line->addWidget(build_control(control, controls), spans && grows(control) ? 1 : 0);
  }
  row_title_.clear();
  layout->addWidget(controls, spans ? 1 : 0, Qt::AlignVCenter);
  if (row.kind == RowKind::plain && !spans) layout->addStretch(1);
  return box;
}

QWidget* PageView::build_control(const Control& control, QWidget* parent) {
  QWidget* widget = nullptr;
  if (!control.id.empty()) {
    auto found = pool_.find(control.id);
    if (found != pool_.end() && found->second &&
        found->second->property(kKind).toInt() == static_cast<int>(control.kind)) {
      widget = found->second;
      pool_.erase(found);
    }
  }
  if (widget == nullptr) {
    widget = make_control(control);
    widget->setProperty(kKind, static_cast<int>(control.kind));
    if (!control.id.empty()) widget->setObjectName(qs(control.id));
  }
  widget->setParent(parent);
  update_control(widget, control);
  widget->show();
  if (!control.id.empty()) next_[control.id] = widget;
  return widget;
}

QWidget* PageView::make_control(const Control& control) {
  const std::string id = control.id;
  switch (control.kind) {
    case ControlKind::button: {
      auto* button = new QPushButton;
      QObject::connect(button, &QPushButton::clicked, button, [this, id] { on_click_(id, ""); });
      return button;
    }
    case ControlKind::toggle: {
      auto* box = new SwitchBox;
      QObject::connect(box, &QCheckBox::clicked, box, [this, id, box](bool on) {
        if (box->property("quelt-asks").toBool()) {
          QSignalBlocker block(box);
          box->setChecked(!on);
        }
        on_click_(id, on ? "on" : "off");
      });
      return box;
    }
    case ControlKind::text_input:
    case ControlKind::secret_input: {
      auto* edit = new QLineEdit(qs(control.state));
      QObject::connect(edit, &QLineEdit::returnPressed, edit,
                       [this, id, edit] { on_click_(id, edit->text().toStdString()); });
      QObject::connect(edit, &QLineEdit::textEdited, edit, [this, id](const QString& text) {
        if (on_edited_) on_edited_(id, text.toStdString());
      });
      // Also sent on Enter, while the input still has the focus: only a real leaving counts.
      QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, id, edit] {
        if (on_left_ && !rendering_ && !edit->hasFocus()) on_left_(id, edit->text().toStdString());
      });
      return edit;
    }
    case ControlKind::choice: {
      auto* track = new QFrame;
      auto* layout = new QHBoxLayout(track);
      layout->setSpacing(px(0.125));
      return track;
    }
    case ControlKind::icon_button: {
      auto* button = new QToolButton;
      button->setAutoRaise(true);
      QObject::connect(button, &QToolButton::clicked, button, [this, id] { on_click_(id, ""); });
      return button;
    }
    case ControlKind::disclosure: {
      auto* button = new QToolButton;
      button->setAutoRaise(true);
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      QObject::connect(button, &QToolButton::clicked, button,
                       [this, id, button] { on_click_(id, button->property(kChosen).toBool() ? "closed" : "open"); });
      return button;
    }
    case ControlKind::status_label: {
      auto* box = new QWidget;
      auto* layout = new QHBoxLayout(box);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* dot = new QLabel(box);
      dot->setObjectName(QStringLiteral("dot"));
      dot->setFixedSize(7, 7);
      layout->addWidget(dot);
      auto* text = new TextLabel(box);
      text->setTextFormat(Qt::PlainText);
      text->setObjectName(QStringLiteral("text"));
      layout->addWidget(text);
      return box;
    }
    case ControlKind::count_badge: {
      auto* label = new TextLabel;
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case ControlKind::mono_text: {
      // Links and tokens have no spaces: broken anywhere, inside the card.
      auto* label = new WrapAnywhereLabel;
      label->setTextFormat(Qt::PlainText);
      label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
      return label;
    }
    case ControlKind::caption: {
      auto* label = new TextLabel;
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case ControlKind::spacer: {
      auto* gap = new QWidget;
      gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
      return gap;
    }
    case ControlKind::qr_code: return new QrCodeWidget;
    case ControlKind::chips: return make_chip_track();
    case ControlKind::group: {
      auto* box = new QWidget;
      auto* layout = new QHBoxLayout(box);
      layout->setContentsMargins(0, 0, 0, 0);
      return box;
    }
  }
  return new QWidget;
}

void PageView::update_control(QWidget* widget, const Control& control) {
  widget->setEnabled(control.enabled);
  widget->setToolTip(qs(control.tooltip));
  const QColor fore = qcolor(mode_, Role::foreground);
  switch (control.kind) {
    case ControlKind::button: {
      auto* button = static_cast<QPushButton*>(widget);
      const bool selected = control.state == "selected";
      button->setProperty(kChosen, selected);
      button->setText(qs(control.label));
      // The icon in the label's own colour: on a primary button that is the
      // button's foreground (dark on light blue in the dark look), not the page's.
      const Role ink = control.style == Style::primary  ? Role::primary_button_foreground
                       : control.style == Style::danger ? Role::danger
                                                        : Role::foreground;
      if (!control.icon.empty()) button->setIcon(themed_icon(control.icon, qcolor(mode_, ink), px(1)));
      QString look;
      if (!control.fill.empty()) {
        // A swatch: its colour as a dot, ringed in the foreground colour when chosen.
        const int dot = px(20.0 / 14);
        button->setIcon(QIcon(swatch_pixmap(QColor(qs(control.fill)), selected ? fore : QColor(Qt::transparent), dot,
                                            button->devicePixelRatioF())));
        button->setIconSize(QSize(dot, dot));
        button->setFixedSize(px(2), px(2));
        look = QStringLiteral(
                   "QPushButton { background: transparent; border: none; border-radius: 6px; padding: 0; }"
                   " QPushButton:hover { background: %1; }")
                   .arg(css(mode_, Role::secondary_hover));
      } else if (control.label_rem > 0) {
        // A segmented option (the text sizes): the chosen one raised on the track.
        button->setFixedWidth(px(30.0 / 14));
        look = QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; "
                   "padding: %4px 0; font-size: %5px; font-weight: 500; }")
                   .arg(selected ? css(mode_, Role::background) : QStringLiteral("transparent"),
                        css(mode_, selected ? Role::foreground : Role::muted_foreground),
                        selected ? css(mode_, Role::border) : QStringLiteral("transparent"))
                   .arg(px(0.25))
                   .arg(std::max(1, px(control.label_rem)));
      } else if (control.style == Style::primary) {
        look = QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: %3px %4px; }")
                   .arg(css(mode_, Role::primary_button), css(mode_, Role::primary_button_foreground))
                   .arg(px(0.375))
                   .arg(px(0.75));
      } else if (control.style == Style::danger) {
        look = QStringLiteral("QPushButton { color: %1; }").arg(css(mode_, Role::danger));
      }
      // Only a changed style sheet is set: setting one, even "", costs a polish.
      if (button->styleSheet() != look) button->setStyleSheet(look);
      return;
    }
    case ControlKind::toggle: {
      auto* box = static_cast<SwitchBox*>(widget);
      QSignalBlocker block(box);
      box->setChecked(control.state == "on");
      box->setProperty("quelt-asks", control.asks);
      box->setAccessibleName(qs(control.label));
      // A row's title names its switch; a switch in a row without one says what it is.
      box->setText(row_title_.empty() ? qs(control.label) : QString());
      box->set_look(static_cast<int>(std::lround(rem_)), qcolor(mode_, Role::primary),
                    qcolor(mode_, Role::secondary_active), qcolor(mode_, Role::white), fore);
      return;
    }
    case ControlKind::text_input:
    case ControlKind::secret_input: {
      auto* edit = static_cast<QLineEdit*>(widget);
      edit->setEchoMode(control.kind == ControlKind::secret_input ? QLineEdit::Password : QLineEdit::Normal);
      edit->setPlaceholderText(qs(control.placeholder));
      if (control.side > 0) edit->setFixedWidth(px(control.side / 14.0));
      return;  // the text is the person's from the first render on
    }
    case ControlKind::choice: fill_choice(widget, control); return;
    case ControlKind::icon_button: {
      auto* button = static_cast<QToolButton*>(widget);
      button->setIcon(themed_icon(control.icon, fore, px(1)));
      return;
    }
    case ControlKind::disclosure: {
      auto* button = static_cast<QToolButton*>(widget);
      button->setText(qs(control.label));
      button->setIcon(themed_icon(control.icon, fore, px(1)));
      button->setProperty(kChosen, control.state == "open");
      return;
    }
    case ControlKind::status_label: {
      const QColor colour = qcolor(mode_, control.colour);
      widget->findChild<QLabel*>(QStringLiteral("dot"))->setPixmap(dot_pixmap(colour, 7));
      auto* text = widget->findChild<QLabel*>(QStringLiteral("text"));
      text->setText(qs(control.label));
      QFont font = text->font();
      font.setPixelSize(px(0.75));
      set_drawn_weight(font, QFont::Medium);
      text->setFont(font);
      QPalette palette = text->palette();
      palette.setColor(QPalette::WindowText, colour);
      text->setPalette(palette);
      widget->layout()->setSpacing(px(0.375));
      return;
    }
    case ControlKind::count_badge: {
      auto* label = static_cast<QLabel*>(widget);
      const int height = px(18.0 / 14);
      label->setText(qs(control.label));
      label->setAlignment(Qt::AlignCenter);
      QFont font = label->font();
      font.setPixelSize(px(0.75));
      set_drawn_weight(font, QFont::DemiBold);
      label->setFont(font);
      label->setFixedHeight(height);
      label->setMinimumWidth(height);
      label->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: %3px; padding: 0 %4px;")
                               .arg(css(mode_, control.colour), css(mode_, control.text_colour))
                               .arg(height / 2)
                               .arg(px(0.375)));
      return;
    }
    case ControlKind::mono_text: {
      auto* label = static_cast<QLabel*>(widget);
      label->setText(qs(control.label));
      QFont font(kMonoFamily);
      font.setPixelSize(px(0.75));
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, fore);
      label->setPalette(palette);
      return;
    }
    case ControlKind::caption: {
      auto* label = static_cast<QLabel*>(widget);
      label->setText(qs(control.label));
      QFont font = label->font();
      font.setPixelSize(px(0.75));
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, qcolor(mode_, control.colour));
      label->setPalette(palette);
      return;
    }
    case ControlKind::spacer: return;
    case ControlKind::qr_code: static_cast<QrCodeWidget*>(widget)->set_code(control.state, control.side); return;
    case ControlKind::chips: fill_chip_track(widget, control, mode_, rem_, on_click_); return;
    case ControlKind::group: {
      auto* layout = static_cast<QHBoxLayout*>(widget->layout());
      layout->setSpacing(px(0.5));
      // The children are controls of their own, kept by their ids.
      while (QLayoutItem* item = layout->takeAt(0)) delete item;
      for (const Control& child : control.children) layout->addWidget(build_control(child, widget));
      return;
    }
  }
}

void PageView::fill_choice(QWidget* track, const Control& control) {
  track->setStyleSheet(
      QStringLiteral(".QFrame { background: %1; border-radius: 9px; }").arg(css(mode_, Role::secondary_hover)));
  auto* layout = static_cast<QHBoxLayout*>(track->layout());
  layout->setContentsMargins(px(0.125), px(0.125), px(0.125), px(0.125));
  auto buttons = track->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
  bool same = buttons.size() == static_cast<qsizetype>(control.options.size());
  for (size_t i = 0; same && i < control.options.size(); ++i) {
    same = buttons[static_cast<qsizetype>(i)]->property("quelt-option").toString() == qs(control.options[i].id);
  }
  if (!same) {
    for (QPushButton* old : buttons) delete old;
    buttons.clear();
    const std::string id = control.id;
    for (const Option& option : control.options) {
      auto* button = new QPushButton(track);
      button->setObjectName(qs(control.id + "/" + option.id));
      button->setProperty("quelt-option", qs(option.id));
      const std::string value = option.id;
      // The chosen option takes its click and does nothing.
      QObject::connect(button, &QPushButton::clicked, button, [this, id, value, button] {
        if (!button->property(kChosen).toBool()) on_click_(id, value);
      });
      layout->addWidget(button);
      buttons.push_back(button);
    }
  }
  for (size_t i = 0; i < control.options.size(); ++i) {
    const Option& option = control.options[i];
    QPushButton* button = buttons[static_cast<qsizetype>(i)];
    button->setText(qs(option.label));
    button->setEnabled(control.enabled);
    button->setProperty(kChosen, option.chosen);
    button->setFlat(!option.chosen);
    button->setStyleSheet(
        option.chosen
            ? QStringLiteral(
                  "QPushButton { background: %1; color: %2; border: none; border-radius: 7px; padding: %3px %4px; }")
                  .arg(css(mode_, Role::background), css(mode_, Role::foreground))
                  .arg(px(0.25))
                  .arg(px(0.75))
            : QStringLiteral("QPushButton { background: transparent; color: %1; border: none; border-radius: 7px; "
                             "padding: %2px %3px; }")
                  .arg(css(mode_, Role::muted_foreground))
                  .arg(px(0.25))
                  .arg(px(0.75)));
  }
}

}  // namespace quelt::app::qt
