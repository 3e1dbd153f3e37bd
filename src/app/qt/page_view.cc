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

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PageView::PageView(ClickHandler on_click, QWidget* parent)
    : QScrollArea(parent),
      on_click_([this, on_click = std::move(on_click)](std::string_view id, std::string_view value) {
        clicked_ = std::string(id);
        if (on_click) on_click(id, value);
      }) {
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
  // In another text size the same offset is another place: the control
  // just clicked (the size chosen) stays in view instead.
  const bool resized = same_page && std::get<1>(*drawn_look_) != rem_ && !clicked_.empty();
  if (&page != &page_) page_ = page;
  drawn_look_ = look;
  QPointer<QWidget> focused = QApplication::focusWidget();
  // Moving the inputs into the new content takes their focus for a moment:
  // that is no leaving.
  rendering_ = true;
  next_.clear();

  QWidget* content = page_.step ? build_step(*page_.step) : build_frame();
  setWidget(content);  // drops the old content and the widgets no longer used
  pool_.swap(next_);
  next_.clear();
  if (resized) {
    keep_in_view(content, clicked_);
  } else if (kept > 0) {
    keep_position(content, kept);
  }
  if (focused && focused->window() == window()) focused->setFocus();
  rendering_ = false;
}

QWidget* PageView::build_frame() {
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
  return content;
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

void PageView::keep_in_view(QWidget* content, const std::string& id) {
  // Placed again as the new content is laid out, for as long as it is shown.
  auto* hold = new QObject(content);
  const QString name = qs(id);
  auto place = [this, content, name](int, int) {
    if (QWidget* control = content->findChild<QWidget*>(name)) ensureWidgetVisible(control, 0, px(2));
  };
  QObject::connect(verticalScrollBar(), &QScrollBar::rangeChanged, hold, place);
  place(0, 0);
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

bool PageView::grows(const Control& c) {
  return c.kind == ControlKind::spacer || c.kind == ControlKind::text_input || c.kind == ControlKind::secret_input ||
         c.kind == ControlKind::mono_text;
}

QWidget* PageView::build_row(const Row& row, QWidget* parent) {
  if (row.kind == RowKind::stacked) return build_stacked_row(row, parent);
  if (row.kind == RowKind::choice) return build_choice_row(row, parent);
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
    // A caption with an icon is a box of two: one without, a label alone.
    const auto same_shape = [&control](QWidget* drawn) {
      return drawn->property(kKind).toInt() == static_cast<int>(control.kind) &&
             (control.kind != ControlKind::caption ||
              (qobject_cast<QLabel*>(drawn) == nullptr) == !control.icon.empty());
    };
    if (found != pool_.end() && found->second && same_shape(found->second)) {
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
      if (control.icon.empty()) return label;
      // With its icon before it ("Waiting…" behind a loader).
      auto* box = new QWidget;
      auto* layout = new QHBoxLayout(box);
      layout->setContentsMargins(0, 0, 0, 0);
      auto* icon = new QLabel(box);
      icon->setObjectName(QStringLiteral("icon"));
      layout->addWidget(icon);
      label->setParent(box);
      label->setObjectName(QStringLiteral("text"));
      layout->addWidget(label);
      return box;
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

}  // namespace quelt::app::qt
