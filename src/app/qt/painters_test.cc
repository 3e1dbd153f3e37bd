#include "app/qt/painters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QInputMethodEvent>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/qt/test_app.h"

namespace quelt::app::qt {
namespace {

// A matrix of n modules, all dark.
QrMatrix full(int n) { return QrMatrix{n, std::vector<uint8_t>(static_cast<size_t>(n * n), 1)}; }

QImage paint_qr(const std::optional<QrMatrix>& matrix, int width) {
  QImage image(260, 260, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  qr_code_paint(painter, matrix, QRectF(10, 10, width, width));
  painter.end();
  return image;
}

// The first and last painted column on row `y`.
std::pair<int, int> painted_span(const QImage& image, int y) {
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (qAlpha(image.pixel(x, y)) == 0) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

TEST(QrCodePaint, ModuleSizeAndMargin) {
  offscreen_app();
  struct Case {
    int n, width;
    int first, last;  // painted columns, in the image (bounds start at 10)
  };
  const Case cases[] = {
      {25, 200, 10, 209},  // 8 px modules, no margin
      {25, 210, 15, 214},  // 8 px modules, 5 px each side
      {25, 20, 8, 32},     // narrower than the code: 1 px modules spilling over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    QImage image = paint_qr(full(c.n), c.width);
    auto [first, last] = painted_span(image, c.first >= 10 ? c.first + 1 : 12);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
  }
  // One dark module at (row 1, column 2) of 25 in 200 px: an 8 px square at (26, 18).
  QrMatrix one{25, std::vector<uint8_t>(625, 0)};
  one.dark[25 + 2] = 1;
  QImage image = paint_qr(one, 200);
  const QColor module = image.pixelColor(10 + 16, 10 + 8);
  EXPECT_EQ(module.alpha(), 255);
  EXPECT_LT(module.lightness(), 20) << "the modules' near black";
  EXPECT_EQ(qAlpha(image.pixel(10 + 15, 10 + 8)), 0);
  EXPECT_EQ(qAlpha(image.pixel(10 + 23, 10 + 15)), 255);
  EXPECT_EQ(qAlpha(image.pixel(10 + 24, 10 + 8)), 0);
  EXPECT_EQ(painted_span(paint_qr(std::nullopt, 200), 50).first, -1) << "no matrix paints nothing";
}

QImage paint_ink(const std::vector<InkStroke>& strokes, float opacity) {
  QImage image(100, 100, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  ink_strokes_paint(painter, strokes, opacity);
  painter.end();
  return image;
}

int marked_width(const QImage& image, int y) {
  auto [first, last] = painted_span(image, y);
  return first < 0 ? 0 : last - first + 1;
}

TEST(InkStrokesPaint, DotsEmptyStrokesAndOpacity) {
  offscreen_app();
  InkStroke dot{0, 1, 0.5f, 1, {QPointF(50, 50)}};
  QImage one = paint_ink({dot}, 1);
  EXPECT_GE(marked_width(one, 50), 4);
  EXPECT_LE(marked_width(one, 50), 6) << "about the pen's 4 px";
  EXPECT_EQ(marked_width(one, 60), 0);

  InkStroke empty{0, 1, 0.5f, 1, {}};
  InkStroke line{0.6f, 1, 0.5f, 1, {QPointF(10, 20), QPointF(90, 20)}};
  QImage after = paint_ink({empty, line}, 1);
  EXPECT_GE(marked_width(after, 20), 80) << "an empty stroke leaves the next one painted";

  const int full_alpha = qAlpha(paint_ink({line}, 1).pixel(50, 20));
  const int half_alpha = qAlpha(paint_ink({line}, 0.5f).pixel(50, 20));
  EXPECT_EQ(full_alpha, 255);
  EXPECT_NEAR(half_alpha, 128, 2);
  EXPECT_EQ(qAlpha(paint_ink({line}, 7.f).pixel(50, 20)), 255) << "the element's opacity is taken between 0 and 1";
}

TEST(QrCodeWidget, TwoHundredPixelBoxReadsBack) {
  offscreen_app();
  // 39 bytes: version 3 at level M, 29 modules a side.
  const std::string link = "https://quelt.example/l/#k=Zm9vYmFyYmF6";
  auto matrix = qr_matrix(link);
  ASSERT_TRUE(matrix);
  QrCodeWidget widget;
  widget.set_code(link, 200);
  EXPECT_EQ(widget.size(), QSize(200, 200));
  QImage image = widget.grab().toImage();
  ASSERT_EQ(image.width(), 200);
  // 176 px of content: f = 176 / n, the code centred inside the padding.
  const int f = 176 / matrix->width, margin = 12 + (176 - matrix->width * f) / 2;
  for (int row = 0; row < matrix->width; row += 3) {
    for (int col = 0; col < matrix->width; col += 2) {
      const QColor c = image.pixelColor(margin + col * f + f / 2, margin + row * f + f / 2);
      ASSERT_EQ(c.lightness() < 128, matrix->at(row, col)) << row << "," << col;
    }
  }
  ASSERT_EQ(matrix->width, 29);
  EXPECT_EQ(f, 6);
  EXPECT_EQ(margin, 12 + 1);
  const auto png = std::filesystem::path(::testing::TempDir()) / ("qr_" + std::to_string(::getpid()) + ".png");
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  std::string out;
  if (FILE* pipe = ::popen(
          ("zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + png.string() + "' 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    ::pclose(pipe);
  }
  std::filesystem::remove(png);
  EXPECT_EQ(out, link + "\n");
}

TEST(CanvasWidget, HooksGoQuietOnceTheirViewCloses) {
  offscreen_app();
  auto view = std::make_shared<int>(0);
  CanvasWidget canvas(view);
  canvas.resize(120, 80);
  int bounds_seen = 0;
  QString typed;
  canvas.on_before_paint([&](const QRectF& bounds, qreal dpr) {
    EXPECT_EQ(bounds.size(), QSizeF(120, 80));
    EXPECT_GT(dpr, 0);
    ++bounds_seen;
  });
  canvas.on_text([&](const QString& text) { typed += text; });
  (void)canvas.grab();
  EXPECT_EQ(bounds_seen, 1);
  QInputMethodEvent compose;
  compose.setCommitString(QStringLiteral("é"));
  QApplication::sendEvent(&canvas, &compose);
  EXPECT_EQ(typed, QStringLiteral("é"));
  view.reset();
  (void)canvas.grab();
  QApplication::sendEvent(&canvas, &compose);
  EXPECT_EQ(bounds_seen, 1);
  EXPECT_EQ(typed, QStringLiteral("é"));
}

}  // namespace
}  // namespace quelt::app::qt
