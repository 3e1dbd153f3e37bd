// What a render changes of a control that is drawn already: its text, its
// state and its look in the page's colours and size.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "app/qt/chips_view.h"
#include "app/qt/icons.h"
#include "app/qt/page_view.h"
#include "app/qt/painters.h"
#include "app/qt/plain_widgets.h"
#include "app/qt/switch_box.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void PageView::update_control(QWidget* widget, const Control& control) {
  widget->setEnabled(control.enabled);
  widget->setToolTip(qs(control.tooltip));
  const QColor fore = qcolor(mode_, Role::foreground);
  switch (control.kind) {
    case ControlKind::button: update_button(static_cast<QPushButton*>(widget), control); return;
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
    case ControlKind::status_label:
    case ControlKind::count_badge:
    case ControlKind::mono_text:
    case ControlKind::caption: update_text(widget, control); return;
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

void PageView::update_button(QPushButton* button, const Control& control) {
  const QColor fore = qcolor(mode_, Role::foreground);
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
    // Disabled at half strength, as the eye reads a button it can't press.
    const auto half = [this](Role role) {
      QColor c = qcolor(mode_, role);
      c.setAlphaF(c.alphaF() * 0.5f);
      return css(c);
    };
    look = QStringLiteral(
               "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; padding: %3px %4px; }"
               " QPushButton:disabled { background: %5; color: %6; }")
               .arg(css(mode_, Role::primary_button), css(mode_, Role::primary_button_foreground))
               .arg(px(0.375))
               .arg(px(0.75))
               .arg(half(Role::primary_button), half(Role::primary_button_foreground));
  } else if (control.style == Style::danger) {
    look = QStringLiteral("QPushButton { color: %1; }").arg(css(mode_, Role::danger));
  }
  // Only a changed style sheet is set: setting one, even "", costs a polish.
  if (button->styleSheet() != look) button->setStyleSheet(look);
}

// The labels: a coloured status with its dot, a count badge, monospaced text, a caption.
void PageView::update_text(QWidget* widget, const Control& control) {
  switch (control.kind) {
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
      palette.setColor(QPalette::WindowText, qcolor(mode_, Role::foreground));
      label->setPalette(palette);
      return;
    }
    case ControlKind::caption: {
      auto* label = qobject_cast<QLabel*>(widget);
      if (label == nullptr) {
        label = widget->findChild<QLabel*>(QStringLiteral("text"));
        widget->layout()->setSpacing(px(0.375));
        widget->findChild<QLabel*>(QStringLiteral("icon"))
            ->setPixmap(
                themed_icon(control.icon, qcolor(mode_, control.colour), px(0.875)).pixmap(px(0.875), px(0.875)));
      }
      label->setText(qs(control.label));
      QFont font = label->font();
      font.setPixelSize(px(0.75));
      label->setFont(font);
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, qcolor(mode_, control.colour));
      label->setPalette(palette);
      return;
    }
    default: return;
  }
}

}  // namespace quelt::app::qt
