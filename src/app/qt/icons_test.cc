#include "app/qt/icons.h"

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QStyle>
#include <QToolButton>

#include "app/qt/test_app.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

TEST(AppAssets, TheOwnSetIsCompiledIn) {
  offscreen_app();
  const AssetSource& assets = app_assets();
  for (std::string_view name : kIconNames) {
    auto svg = assets.load("icons/" + std::string(name) + ".svg");
    ASSERT_TRUE(svg) << svg.message();
    ASSERT_TRUE(svg->has_value()) << name;
    const std::string_view bytes = **svg;
    EXPECT_NE(bytes.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << name;
    EXPECT_NE(bytes.find("stroke=\"currentColor\""), std::string_view::npos) << name;
  }
  auto missing = assets.load("icons/Mic.svg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "could not find asset at path \"icons/Mic.svg\"");
  auto listed = assets.list("icons/");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 75u);
  EXPECT_TRUE(std::is_sorted(listed->begin(), listed->end()));
}

TEST(AppAssets, IconsDrawInTheirTint) {
  offscreen_app();
  QIcon icon = themed_icon("square", QColor(255, 0, 0), 24);
  ASSERT_FALSE(icon.isNull());
  QImage image = icon.pixmap(24, 24).toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > 200) {
        EXPECT_GT(c.red(), 200);
        EXPECT_LT(c.green(), 60);
        ++red;
      }
    }
  }
  EXPECT_GT(red, 40);
  EXPECT_TRUE(themed_icon("no-such-icon", Qt::red, 24).isNull());
  EXPECT_FALSE(app_window_icon().isNull());
  // The desktop's sizes, each scaled from the 512-px picture at build time.
  const auto sizes = app_window_icon().availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(128, 128))) << sizes.size();
  for (int side : {16, 24, 32, 48, 64, 128}) {
    const QImage image = app_window_icon().pixmap(side, side).toImage();
    EXPECT_EQ(image.size(), QSize(side, side));
    EXPECT_GT(qAlpha(image.pixel(side / 2, side / 2)), 200) << side << ": the picture is drawn, not blank";
  }
}

// The opaque pixels of `image`, and how many of them are near `tint`.
std::pair<int, int> drawn_pixels(const QImage& image, QColor tint) {
  int drawn = 0, tinted = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() < 128) continue;
      ++drawn;
      tinted +=
          std::abs(c.red() - tint.red()) + std::abs(c.green() - tint.green()) + std::abs(c.blue() - tint.blue()) < 60;
    }
  }
  return {drawn, tinted};
}

TEST(AppStyle, TheMenuBarsOverflowArrowIsTheAppsOwnInTheButtonsTint) {
  QApplication& app = offscreen_app();
  QApplication::setStyle(make_app_style());
  QPalette palette = app.palette();
  palette.setColor(QPalette::ButtonText, QColor(0, 0, 255));
  app.setPalette(palette);
  QMenuBar bar;
  auto* overflow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
  ASSERT_NE(overflow, nullptr);
  ASSERT_FALSE(overflow->icon().isNull());
  const auto [drawn, blue] = drawn_pixels(overflow->icon().pixmap(16, 16).toImage(), QColor(0, 0, 255));
  EXPECT_GE(drawn, 6) << "the arrow is drawn";
  EXPECT_EQ(blue, drawn) << "every drawn pixel in the buttons' text colour";
  // Every other standard picture is the platform style's own.
  EXPECT_FALSE(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton).isNull());
  EXPECT_FALSE(QApplication::style()->standardIcon(QStyle::SP_ToolBarVerticalExtensionButton).isNull());
}

}  // namespace
}  // namespace quelt::app::qt
