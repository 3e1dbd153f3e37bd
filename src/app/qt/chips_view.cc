#include "app/qt/chips_view.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <cmath>

#include "app/qt/theme.h"

namespace quelt::app::qt {

namespace {

const char* const kOption = "quelt-option";
const char* const kChosen = "quelt-chosen";

}  // namespace

QWidget* make_chip_track() {
  auto* track = new QWidget;
  auto* layout = new QHBoxLayout(track);
  layout->setContentsMargins(0, 0, 0, 0);
  return track;
}

void fill_chip_track(QWidget* track, const Control& control, Mode mode, float rem, const ClickHandler& on_click) {
  auto px = [rem](double r) { return static_cast<int>(std::lround(r * rem)); };
  static_cast<QHBoxLayout*>(track->layout())->setSpacing(px(0.375));
  auto buttons = track->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
  bool same = buttons.size() == static_cast<qsizetype>(control.options.size());
  for (size_t i = 0; same && i < control.options.size(); ++i) {
    same = buttons[static_cast<qsizetype>(i)]->property(kOption).toString() ==
           QString::fromStdString(control.options[i].id);
  }
  if (!same) {
    for (QPushButton* old : buttons) delete old;
    buttons.clear();
    for (const Option& option : control.options) {
      auto* chip = new QPushButton(track);
      chip->setObjectName(QString::fromStdString(control.id + "/" + option.id));
      chip->setProperty(kOption, QString::fromStdString(option.id));
      chip->setCursor(Qt::PointingHandCursor);
      // The handler is the view's and outlives its widgets; the chosen chip
      // takes its click and does nothing, and a disabled one gets none.
      QObject::connect(chip, &QPushButton::clicked, chip, [on_click, id = control.id, value = option.id, chip] {
        if (!chip->property(kChosen).toBool()) on_click(id, value);
      });
      track->layout()->addWidget(chip);
      buttons.push_back(chip);
    }
  }
  const int height = px(1.75);
  for (size_t i = 0; i < control.options.size(); ++i) {
    const Option& option = control.options[i];
    QPushButton* chip = buttons[static_cast<qsizetype>(i)];
    chip->setText(QString::fromStdString(option.label));
    chip->setEnabled(control.enabled);
    chip->setProperty(kChosen, option.chosen);
    chip->setFixedHeight(height);
    QFont font = chip->font();
    font.setPixelSize(px(0.75));
    set_drawn_weight(font, option.chosen ? QFont::DemiBold : QFont::Medium);
    chip->setFont(font);
    const Role fill = option.chosen ? Role::primary : Role::secondary_hover;
    const Role text = option.chosen ? Role::primary_foreground : Role::foreground;
    chip->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; padding: 0 %4px; }"
                       "QPushButton:disabled { color: %5; }")
            .arg(css(mode, fill), css(mode, text))
            .arg(height / 2)
            .arg(px(0.75))
            .arg(css(mode, option.chosen ? Role::primary_foreground : Role::muted_foreground)));
  }
}

}  // namespace quelt::app::qt
