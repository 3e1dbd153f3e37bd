// The weight text is asked for at: the face the toolkit would have drawn
// it with anyway, so that fewer font engines are made for the same picture.
#include "app/qt/theme.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <set>

#include "app/qt/test_app.h"

namespace quelt::app::qt {
namespace {

TEST(DrawnWeight, LandsOnTheFaceTheToolkitPicksAndMergesWeightsThatShareIt) {
  (void)offscreen_app();
  const QString family = QString::fromLatin1(kSansFamily);
  std::set<int> asked, drawn;
  for (int weight = 100; weight <= 900; weight += 100) {
    SCOPED_TRACE(weight);
    QFont requested(family), snapped(family);
    requested.setPixelSize(15);
    requested.setWeight(static_cast<QFont::Weight>(weight));
    snapped.setPixelSize(15);
    set_drawn_weight(snapped, weight);
    const QFontInfo as_asked(requested), as_drawn(snapped);
    EXPECT_EQ(as_drawn.family(), as_asked.family());
    EXPECT_EQ(as_drawn.styleName(), as_asked.styleName()) << "the same face draws it";
    asked.insert(weight);
    drawn.insert(snapped.weight());
  }
  EXPECT_LT(drawn.size(), asked.size()) << "weights that one face draws are asked for as one";
  EXPECT_EQ(drawn_weight(family, 500), 400) << "between Book and Bold, nearer Book";
  EXPECT_EQ(drawn_weight(family, 600), 700);
  EXPECT_EQ(drawn_weight(QStringLiteral("No Such Family Here"), 500), 500) << "an unknown family is left as asked";
}

}  // namespace
}  // namespace quelt::app::qt
