#include "app/qt/plain_widgets.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qt/test_app.h"
#include "app/qt/text_label.h"

namespace quelt::app::qt {
namespace {

// A remembered size is the size QLabel itself works out, for every text,
// font and width, also after another label of the same text was measured.
TEST(TextLabel, SizesAreTheLabelsOwn) {
  offscreen_app();
  const QString texts[] = {QStringLiteral("Ask"), QStringLiteral("Ask before connecting, every time a guest or a "
                                                                 "device pass asks to see this computer's screen")};
  for (const QString& text : texts) {
    for (int pixel : {12, 18}) {
      for (bool wrap : {false, true}) {
        SCOPED_TRACE(text.size() * 100 + pixel * 2 + wrap);
        QFont font;
        font.setPixelSize(pixel);
        QLabel plain(text);
        plain.setFont(font);
        plain.setWordWrap(wrap);
        for (int round = 0; round < 2; ++round) {
          TextLabel label(text);
          label.setFont(font);
          label.setWordWrap(wrap);
          EXPECT_EQ(label.sizeHint(), plain.sizeHint());
          EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint());
          for (int width : {60, 200, 600}) EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width));
        }
      }
    }
  }
  TextLabel a(QStringLiteral("one")), b(QStringLiteral("one two three four"));
  EXPECT_LT(a.sizeHint().width(), b.sizeHint().width()) << "another text, another size";

  // One label given another text, then another font, after it was measured:
  // its sizes are the new text's, not the shaping of the old.
  TextLabel changing(texts[0]);
  changing.setTextFormat(Qt::PlainText);
  changing.setWordWrap(true);
  QLabel plain(texts[1]);
  plain.setWordWrap(true);
  (void)changing.sizeHint();
  (void)changing.heightForWidth(120);
  changing.setText(texts[1]);
  EXPECT_EQ(changing.sizeHint(), plain.sizeHint());
  EXPECT_EQ(changing.heightForWidth(120), plain.heightForWidth(120));
  QFont bigger = changing.font();
  bigger.setPixelSize(26);
  changing.setFont(bigger);
  plain.setFont(bigger);
  EXPECT_EQ(changing.minimumSizeHint(), plain.minimumSizeHint());
  EXPECT_EQ(changing.heightForWidth(120), plain.heightForWidth(120));

  // Labels measured in one turn and asked at a new width in a later one,
  // when the first turn's shapings are gone: each is shaped again, its own.
  std::vector<std::unique_ptr<TextLabel>> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(std::make_unique<TextLabel>(QStringLiteral("text number %1 among many others").arg(i)));
    many.back()->setTextFormat(Qt::PlainText);
    many.back()->setWordWrap(true);
    (void)many.back()->sizeHint();
  }
  QCoreApplication::processEvents();
  for (int i : {0, 1, 298, 299}) {
    QLabel alike(many[size_t(i)]->text());
    alike.setWordWrap(true);
    EXPECT_EQ(many[size_t(i)]->heightForWidth(77), alike.heightForWidth(77)) << i;
    EXPECT_EQ(many[size_t(i)]->minimumSizeHint(), alike.minimumSizeHint()) << i;
  }
}

// The remembered sizes follow every setting that moves QLabel's own, wrapped
// or not: labels of one text and font in other settings are measured apart.
// An elided line of parts loses whole parts from its end; a single part
// too wide for the room still ends in "…".
TEST(TextLabel, AnElidedLineOfPartsDropsWholeParts) {
  offscreen_app();
  TextLabel label;
  QFont font;
  font.setPixelSize(14);
  label.setFont(font);
  const QFontMetrics metrics(font);
  const QString line = QStringLiteral("H.264 \u00b7 60 fps \u00b7 15 ms \u00b7 4.2 Mb/s");
  const auto width_of = [&](const char* text) { return metrics.horizontalAdvance(QString::fromUtf8(text)); };
  EXPECT_EQ(label.fitted_line(line, metrics.horizontalAdvance(line)), line);
  EXPECT_EQ(label.fitted_line(line, width_of("H.264 \u00b7 60 fps \u00b7 \u2026")),
            QStringLiteral("H.264 \u00b7 60 fps \u00b7 \u2026"));
  EXPECT_EQ(label.fitted_line(line, width_of("H.264 \u00b7 60 fps \u00b7 15 ms \u00b7 \u2026") - 1),
            QStringLiteral("H.264 \u00b7 60 fps \u00b7 \u2026"));
  const QString narrow = label.fitted_line(line, width_of("H.26"));
  EXPECT_TRUE(narrow.endsWith(QStringLiteral("\u2026"))) << narrow.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(narrow), width_of("H.26"));
}

TEST(TextLabel, SizesAreTheLabelsOwnInEverySetting) {
  offscreen_app();
  struct Setting {
    const char* name;
    std::function<void(QLabel&)> set;
  };
  const Setting settings[] = {
      {"as made", [](QLabel&) {}},
      {"right", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
      {"centred", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
      {"bottom right", [](QLabel& l) { l.setAlignment(Qt::AlignBottom | Qt::AlignRight); }},
      {"justified", [](QLabel& l) { l.setAlignment(Qt::AlignJustify); }},
      {"margin", [](QLabel& l) { l.setMargin(3); }},
      {"indent", [](QLabel& l) { l.setIndent(7); }},
      {"indent at the top",
       [](QLabel& l) {
         l.setIndent(5);
         l.setAlignment(Qt::AlignTop | Qt::AlignLeft);
       }},
      {"framed, no indent", [](QLabel& l) { l.setFrameShape(QFrame::Box); }},
      {"contents margins", [](QLabel& l) { l.setContentsMargins(4, 1, 9, 2); }},
      {"minimum size", [](QLabel& l) { l.setMinimumSize(300, 40); }},
      {"minimum width", [](QLabel& l) { l.setMinimumWidth(90); }},
      {"maximum width", [](QLabel& l) { l.setMaximumWidth(150); }},
  };
  const QString texts[] = {
      QStringLiteral("Quelt is off"),
      QStringLiteral("two\nlines"),
      QStringLiteral("a carriage\rreturn"),
      QStringLiteral("a\ttab & more"),
      QStringLiteral("  spaces around   "),
      QStringLiteral("Add it to your quelt.example.net account; your passkey then opens it from your other devices."),
      QStringLiteral("https://quelt.example.net/join/0123456789abcdefghijklmnopqrstuvwxyz and after"),
      QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"),
  };
  for (const Setting& setting : settings) {
    for (const QString& text : texts) {
      for (int pixel : {11, 21}) {
        for (bool wrap : {false, true}) {
          SCOPED_TRACE(std::string(setting.name) + " / " + text.toStdString() + " / " + std::to_string(pixel) +
                       (wrap ? " / wrapped" : ""));
          QFont font;
          font.setPixelSize(pixel);
          QLabel plain(text);
          TextLabel label(text);
          for (QLabel* each : {&plain, static_cast<QLabel*>(&label)}) {
            each->setTextFormat(Qt::PlainText);
            each->setFont(font);
            each->setWordWrap(wrap);
            setting.set(*each);
          }
          EXPECT_EQ(label.sizeHint(), plain.sizeHint());
          EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint());
          for (int width : {0, 37, 120, 333, 900})
            EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << width;
        }
      }
    }
  }
}

TEST(PlainWidgets, CardBorderAroundItsFillAndBadgeAroundItsIcon) {
  offscreen_app();
  CardFrame card;
  card.resize(120, 60);
  card.set_colours(QColor(255, 0, 0), QColor(0, 0, 255), 12);
  const QImage shot = card.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 30), QColor(255, 0, 0)) << "the border on the left edge";
  EXPECT_EQ(shot.pixelColor(60, 30), QColor(0, 0, 255)) << "the fill inside";
  EXPECT_NE(shot.pixelColor(1, 1), QColor(0, 0, 255)) << "the corner is rounded off";

  const QImage badge =
      badge_pixmap(QStringLiteral("shield"), QColor(0, 128, 0), QColor(0, 128, 0, 36), 30, 8, 14).toImage();
  EXPECT_EQ(badge.width(), 60) << "drawn for a device pixel ratio of 2";
  EXPECT_EQ(badge.pixelColor(0, 0).alpha(), 0) << "the corner is rounded off";
  EXPECT_NEAR(badge.pixelColor(6, 30).alpha(), 36, 2) << "the tinted fill at the edge";
  int icon = 0;
  for (int y = 16; y < 44; ++y) {
    for (int x = 16; x < 44; ++x) icon += badge.pixelColor(x, y).alpha() > 128 ? 1 : 0;
  }
  EXPECT_GT(icon, 20) << "the icon's strokes in the middle";
}

}  // namespace
}  // namespace quelt::app::qt
