// The wizard's choice card offscreen: its parts by objectName, and the
// border read from its picture before and while the pointer is over it.
#include "app/qt/choice_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>

#include "app/qt/test_app.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

TEST(ChoiceCard, TheBorderTurnsToThePrimaryColourUnderThePointer) {
  offscreen_app();
  ChoiceCard card("choose-install", "monitor-smartphone", "Use this computer from my other devices",
                  "Quelt sets itself up. Then open this computer from your iPad, phone or any browser.", Mode::light,
                  14);
  card.resize(520, 100);
  card.show();
  QApplication::processEvents();
  EXPECT_EQ(card.objectName(), QStringLiteral("choose-install"));
  EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
  ASSERT_NE(card.findChild<QLabel*>(QStringLiteral("icon-tile")), nullptr);
  EXPECT_EQ(card.findChild<QLabel*>(QStringLiteral("title"))->text(),
            QStringLiteral("Use this computer from my other devices"));
  ASSERT_NE(card.findChild<QLabel*>(QStringLiteral("chevron")), nullptr);

  // The platform may count the pointer as over a window that just showed.
  QEvent away(QEvent::Leave);
  QApplication::sendEvent(&card, &away);
  QApplication::processEvents();
  ASSERT_FALSE(card.hovered());
  // The middle of the top edge, away from the rounded corners, and inside it.
  const QPoint edge(card.width() / 2, 0);
  const QPoint inside(card.width() / 2, 4);
  const QImage resting = card.grab().toImage();
  const QColor border = resting.pixelColor(edge);
  // The border colour, a grey, as painted over the window.
  EXPECT_LE(std::abs(border.red() - border.blue()), 4) << border.name().toStdString();
  EXPECT_FALSE(near(border, qcolor(Mode::light, Role::primary)));

  QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
  QApplication::sendEvent(&card, &enter);
  QApplication::processEvents();
  ASSERT_TRUE(card.hovered());
  const QImage hovered = card.grab().toImage();
  EXPECT_TRUE(near(hovered.pixelColor(edge), qcolor(Mode::light, Role::primary)))
      << hovered.pixelColor(edge).name().toStdString();
  // The fill changes too.
  EXPECT_NE(hovered.pixelColor(inside), resting.pixelColor(inside));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&card, &leave);
  QApplication::processEvents();
  EXPECT_EQ(card.grab().toImage().pixelColor(edge), border) << "back as it was";
}

}  // namespace
}  // namespace quelt::app::qt
