// The corner notice as drawn: good news in the success colour, a failure in
// the danger one, and a note (something to know, such as sign-ins kept only
// for the session) in the text's own colour, never in either.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/qt/notice.h"
#include "app/qt/test_app.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

// Pixels of the label's picture within a small distance of `colour`.
int near(const QImage& image, QColor colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      n +=
          std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) + std::abs(c.blue() - colour.blue()) <
          24;
    }
  }
  return n;
}

TEST(CornerNotice, EachKindIsDrawnInItsOwnColour) {
  offscreen_app();
  struct Case {
    Notice::Kind kind;
    const char* property;
    Role text;
  };
  for (Mode mode : {Mode::light, Mode::dark}) {
    for (const Case& c :
         {Case{Notice::Kind::success, "success", Role::success}, Case{Notice::Kind::error, "error", Role::danger},
          Case{Notice::Kind::note, "note", Role::foreground}}) {
      QWidget area;
      area.resize(640, 400);
      QLabel* label = make_notice_label(&area);
      show_notice_label(label, &area, mode, Notice{c.kind, "Saved sign-ins are kept for this session only"});
      EXPECT_EQ(label->property("quelt-notice").toString().toStdString(), c.property);
      const QImage picture = label->grab().toImage();
      EXPECT_GT(near(picture, qcolor(mode, c.text)), 20) << c.property;
      for (Role other : {Role::success, Role::danger}) {
        if (other != c.text) {
          EXPECT_LT(near(picture, qcolor(mode, other)), 5) << c.property;
        }
      }
    }
  }
}

// A notice with a button: the button inside it, beside the whole text; a
// click runs its act once and puts the notice away. The next notice without
// one shows no button, and the old act is gone with it.
TEST(CornerNotice, ItsButtonRunsItsActOnceAndTheNextNoticeHasNone) {
  offscreen_app();
  QWidget area;
  area.resize(640, 400);
  area.show();
  QLabel* label = make_notice_label(&area);
  int acted = 0;
  Notice locked{Notice::Kind::note, "Saved sign-ins are kept for this session only: the keyring is locked",
                "Unlock the keyring", std::make_shared<const std::function<void()>>([&acted] { ++acted; })};
  show_notice_label(label, &area, Mode::light, locked);
  auto* button = label->findChild<QPushButton*>(QStringLiteral("notice-action"));
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  EXPECT_EQ(button->text().toStdString(), "Unlock the keyring");
  EXPECT_TRUE(label->rect().contains(button->geometry())) << "inside the notice";
  EXPECT_TRUE(area.rect().contains(label->geometry())) << "inside the window";
  // The text ends before the button begins.
  const int text_end = label->contentsRect().left() + label->fontMetrics().horizontalAdvance(label->text());
  if (!label->wordWrap()) EXPECT_LE(text_end, button->x());
  if (const char* dir = std::getenv("QUELT_GALLERY_DIR"))
    area.grab().save(QString(dir) + "/notice-unlock-light-14.png");
  button->click();
  EXPECT_EQ(acted, 1);
  EXPECT_FALSE(label->isVisible());

  show_notice_label(label, &area, Mode::light, Notice{Notice::Kind::success, "Copied."});
  EXPECT_FALSE(button->isVisible());
  button->click();  // hidden, but its old act must not be wired to it any more
  EXPECT_EQ(acted, 1);
}

}  // namespace
}  // namespace quelt::app::qt
