#include "app/list_items.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "app/qt/page_view.h"
#include "app/qt/test_app.h"
#include "app/qt/theme.h"

namespace quelt::app::qt {
namespace {

struct ItemsView {
  QApplication& app = offscreen_app();
  std::function<void(std::string_view, std::string_view)> on_click = [](std::string_view, std::string_view) {};
  PageView view{[this](std::string_view id, std::string_view value) { on_click(id, value); }};
  ItemsView(Mode mode = Mode::light, float rem = 14) {
    view.set_look(mode, rem);
    view.resize(900, 700);
  }
  void show(std::vector<Row> rows) {
    Page page = page_frame("Items", "");
    page.sections.push_back(card(std::move(rows)));
    view.render(page);
    view.show();
    settle();
  }
  void settle() {
    QApplication::processEvents();
    view.widget()->adjustSize();
    QApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& name, QWidget* under = nullptr) const {
    return (under != nullptr ? under : static_cast<QWidget*>(view.widget()))->findChild<T*>(name);
  }
};

// `top` drawn over `bottom` (both may be translucent).
QColor over(QColor top, QColor bottom) {
  const double a = top.alphaF() + bottom.alphaF() * (1 - top.alphaF());
  auto mix = [&](double t, double b) { return (t * top.alphaF() + b * bottom.alphaF() * (1 - top.alphaF())) / a; };
  QColor out;
  out.setRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
              static_cast<float>(mix(top.greenF(), bottom.greenF())),
              static_cast<float>(mix(top.blueF(), bottom.blueF())), static_cast<float>(a));
  return out;
}

void expect_near(QColor got, QColor want, const std::string& what) {
  EXPECT_LE(std::abs(got.red() - want.red()), 4)
      << what << " " << got.name().toStdString() << " vs " << want.name().toStdString();
  EXPECT_LE(std::abs(got.green() - want.green()), 4) << what;
  EXPECT_LE(std::abs(got.blue() - want.blue()), 4) << what;
}

TEST(ListItemsView, OwnBubbleAtTheRightOnThePrimaryColourAndOthersAtTheLeft) {
  ItemsView v;
  Row own = render_chat_message(ChatLine{1000 - 3, "Me", true, "<b>hello</b> there"}, 1000);
  own.id = "own";
  Row other = render_chat_message(ChatLine{1000 - 120, "Ana", false, "hi"}, 1000);
  other.id = "other";
  v.show({own, other});

  QWidget* own_row = v.find("own");
  ASSERT_NE(own_row, nullptr);
  auto* author = v.find<QLabel>("author", own_row);
  auto* bubble = v.find<QLabel>("bubble", own_row);
  ASSERT_NE(author, nullptr);
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(author->text(), QStringLiteral("You · Just now"));
  EXPECT_EQ(bubble->textFormat(), Qt::PlainText) << "chat texts are never markup";
  EXPECT_EQ(bubble->text(), QStringLiteral("<b>hello</b> there"));
  const int right_margin = own_row->width() - bubble->geometry().right();
  EXPECT_LE(right_margin, 20) << "at the right";
  EXPECT_GT(bubble->geometry().left(), own_row->width() / 2);
  EXPECT_LE(bubble->width(), own_row->width() * 78 / 100);
  EXPECT_GE(author->geometry().left(), bubble->geometry().left() - 1) << "the author line over it, also right";
  EXPECT_LT(author->geometry().bottom(), bubble->geometry().top() + 1);

  const QImage shot = own_row->grab().toImage();
  const QPoint fill_at(bubble->geometry().left() + 4, bubble->geometry().center().y());
  expect_near(shot.pixelColor(fill_at), qcolor(Mode::light, Role::primary), "own bubble fill");

  QWidget* other_row = v.find("other");
  auto* other_author = v.find<QLabel>("author", other_row);
  auto* other_bubble = v.find<QLabel>("bubble", other_row);
  EXPECT_EQ(other_author->text(), QStringLiteral("Ana · 2 min ago"));
  EXPECT_LE(other_bubble->geometry().left(), 20) << "at the left";
  EXPECT_LT(other_bubble->width(), other_row->width() / 4) << "a short text keeps a small bubble";
  EXPECT_LE(other_author->geometry().left(), 20);
  EXPECT_LT(other_author->geometry().bottom(), other_bubble->geometry().top() + 1) << "under its name";
}

TEST(ListItemsView, LongBubbleWrapsAtMostSeventyEightPercent) {
  ItemsView v;
  std::string text;
  for (int i = 0; i < 80; ++i) text += "word ";
  Row row = render_chat_message(ChatLine{0, "Ana", false, text}, 10);
  row.id = "long";
  v.show({row});
  QWidget* box = v.find("long");
  auto* bubble = v.find<QLabel>("bubble", box);
  EXPECT_LE(bubble->width(), box->width() * 78 / 100);
  EXPECT_GE(bubble->width(), box->width() * 78 / 100 - 1) << "a long text takes the whole 78 %";
  EXPECT_GT(bubble->height(), 3 * 14) << "wrapped onto several lines";
}

TEST(ListItemsView, ClipboardSwitchFlipsTheFlagAndRedraws) {
  ItemsView v;
  LinkFormOptions form;
  int renders = 0;
  auto draw = [&] {
    std::vector<Row> rows;
    for (const char* id : {"l-files", "l-clip", "l-ask", "l-passkey"}) rows.push_back(*link_form_switch(id, "", form));
    ++renders;
    v.show(std::move(rows));
  };
  v.on_click = [&](std::string_view id, std::string_view value) {
    if (link_form_click(form, id, value)) draw();
  };
  draw();
  auto* clip = v.find<QCheckBox>("l-clip");
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(clip->isChecked());
  clip->click();
  QApplication::processEvents();
  EXPECT_FALSE(form.clipboard);
  EXPECT_TRUE(form.files) << "only its own flag";
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(v.find<QCheckBox>("l-clip"), clip) << "the same widget, drawn again";
  EXPECT_FALSE(clip->isChecked());
  clip->click();
  QApplication::processEvents();
  EXPECT_TRUE(form.clipboard);
  EXPECT_TRUE(clip->isChecked());
}

TEST(ListItemsView, ApprovalCardButtonsAndDenyAtTheEnd) {
  ItemsView v;
  std::vector<std::string> clicks;
  v.on_click = [&](std::string_view id, std::string_view) { clicks.emplace_back(id); };
  Row card = render_approval_card(QuestionRow{7, false, true, "Open <a href=x>site</a> [Yes, No]", {"Yes", "No"}});
  card.id = "approval";
  v.show({card});
  QWidget* box = v.find("approval");
  ASSERT_NE(box, nullptr);
  auto* description = v.find<QLabel>("description", box);
  EXPECT_EQ(description->text(), QStringLiteral("Open <a href=x>site</a>"));
  EXPECT_EQ(description->textFormat(), Qt::PlainText);
  auto* yes = v.find<QPushButton>("pick-7-Yes", box);
  auto* no = v.find<QPushButton>("pick-7-No", box);
  auto* deny = v.find<QPushButton>("deny", box);
  ASSERT_TRUE(yes && no && deny);
  EXPECT_LT(yes->x(), no->x());
  EXPECT_LT(no->geometry().right() + 100, deny->x()) << "the spacer pushes Deny to the end";
  EXPECT_GE(deny->mapTo(box, QPoint(deny->width(), 0)).x(), box->width() - 14 - 4) << "inside 1 rem of padding";
  deny->click();
  yes->click();
  EXPECT_EQ(clicks, (std::vector<std::string>{"deny", "pick-7-Yes"}));
}

TEST(ListItemsView, HistoryBadgesByKindInLightAndDark) {
  const std::pair<const char*, Role> kinds[] = {
      {"guest", Role::primary}, {"token", Role::primary}, {"refused", Role::danger}, {"tailnet", Role::success}};
  for (Mode mode : {Mode::light, Mode::dark}) {
    for (float rem : {14.f, 18.f}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(mode)) + " " + std::to_string(rem));
      ItemsView v(mode, rem);
      std::vector<Row> rows;
      for (const auto& [how, role] : kinds) {
        ConnectionEntry e;
        e.how = how;
        e.device = std::string("dev-") + how;
        e.secs = 600;
        e.start = 1000;
        Row row = render_history_row(e, 1000 + 7200);
        row.id = std::string("h-") + how;
        rows.push_back(row);
      }
      v.show(rows);
      auto* card_frame = v.find("card");
      ASSERT_NE(card_frame, nullptr);
      // The whole view, so that the page's background is under the card's fill.
      const QImage shot = v.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
      // The page's own background, as the window's palette has it, under the card's fill.
      const QColor page = shot.pixelColor(2, 2);
      const QColor card_fill = over(qcolor(mode, Role::secondary), page);
      for (const auto& [how, role] : kinds) {
        SCOPED_TRACE(how);
        QWidget* row = v.find(QString::fromStdString(std::string("h-") + how));
        ASSERT_NE(row, nullptr);
        auto* badge = v.find<QLabel>("icon-badge", row);
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->width(), static_cast<int>(std::lround(30.0 / 14 * rem)));
        const QPoint at = badge->mapTo(&v.view, QPoint(2, badge->height() / 2));
        QColor tint = qcolor(mode, role);
        tint.setAlphaF(tint.alphaF() * 0.14f);
        expect_near(shot.pixelColor(at), over(tint, card_fill), "badge");
        bool found = false;
        for (QLabel* label : row->findChildren<QLabel*>()) found = found || label->text() == QStringLiteral("2 h ago");
        EXPECT_TRUE(found) << "the age at the row's end";
      }
      auto* refused = v.find(QStringLiteral("h-refused"));
      EXPECT_EQ(v.find<QLabel>("description", refused)->text(), QStringLiteral("Turned away"));
      EXPECT_EQ(v.find<QLabel>("description", v.find(QStringLiteral("h-guest")))->text(),
                QStringLiteral("With a link · 10 minutes"));
    }
  }
}

}  // namespace
}  // namespace quelt::app::qt

namespace quelt::app::qt {
namespace {

// The chat log's bubbles hold their whole text on one line, in a card as in
// the scrolled list.
TEST(ListItemsView, ShortBubblesKeepTheirWholeTextInTheScrolledList) {
  for (const bool scrolled : {false, true}) {
    ItemsView v;
    apply_theme(v.app, Mode::light, 14);
    std::vector<Row> bubbles;
    for (int i = 0; i < 3; ++i)
      bubbles.push_back(render_chat_message(ChatLine{990, "Ann", false, "message " + std::to_string(i)}, 1000));
    if (scrolled) {
      Row list;
      list.id = "chat-log";
      list.kind = RowKind::list;
      list.max_rem = 320.0 / 14;
      list.items = std::move(bubbles);
      // Drawn again into the same list, as every redraw does.
      v.show({list});
      v.show({list});
    } else {
      v.show(std::move(bubbles));
    }
    const auto labels = v.view.widget()->findChildren<QLabel*>(QStringLiteral("bubble"));
    ASSERT_EQ(labels.size(), 3);
    for (auto* bubble : labels) {
      const int line = bubble->fontMetrics().height();
      EXPECT_LT(bubble->height(), 2 * line)
          << scrolled << " " << bubble->text().toStdString() << " " << bubble->width() << "x" << bubble->height();
      EXPECT_GE(bubble->width(), bubble->fontMetrics().horizontalAdvance(bubble->text())) << scrolled;
    }
  }
}

}  // namespace
}  // namespace quelt::app::qt
