// The four lists' rows on the renderer offscreen: every button found by its
// objectName hands its id back to the click, which finds the job drawn with
// it; names from browsers and viewers stay plain text.
#include "app/item_rows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QToolButton>

#include "app/qt/page_view.h"
#include "app/qt/test_app.h"

namespace quelt::app::qt {
namespace {

TEST(ItemRowsView, EveryButtonByItsIdReachesTheJobDrawnWithIt) {
  QApplication& app = offscreen_app();
  (void)app;
  std::vector<Row> rows;
  ItemActions drawn;
  render_waiting_requests({PendingRow{7, "Bob"}}, rows, drawn);
  render_list_rows({ViewerRow{3, "Carol"}}, rows, drawn);
  render_revocable_rows({DeviceRow{"ab12cd34", "Laptop", "full control", 5000, true}}, 1000, rows, drawn);
  PushDevice device;
  device.subscription.id = "s1";
  device.subscription.device = "<b>Pixel</b>";
  device.label = "Messages";
  render_notification_devices({device}, rows, drawn);

  std::vector<std::string> clicked;
  PageView view{[&](std::string_view id, std::string_view value) {
    EXPECT_EQ(value, "");
    EXPECT_NE(drawn.find(id), nullptr) << id;
    clicked.emplace_back(id);
  }};
  view.set_look(Mode::light, 14);
  view.resize(900, 700);
  Page page = page_frame("Rows", "");
  page.sections.push_back(card(std::move(rows)));
  view.render(page);
  view.show();
  QApplication::processEvents();

  const std::vector<std::string> ids = {"deny-7", "allow-7", "end-3", "revoke-ab12cd34", "test-s1", "off-s1"};
  for (const auto& id : ids) {
    auto* button = view.widget()->findChild<QAbstractButton*>(QString::fromStdString(id));
    ASSERT_NE(button, nullptr) << id;
    EXPECT_TRUE(button->isVisible()) << id;
    button->click();
  }
  EXPECT_EQ(clicked, ids);

  auto* off = view.widget()->findChild<QToolButton*>(QStringLiteral("off-s1"));
  EXPECT_TRUE(off->text().isEmpty());
  EXPECT_FALSE(off->icon().isNull());
  EXPECT_EQ(off->toolTip(), QStringLiteral("Stop notifying <b>Pixel</b>"));
  EXPECT_EQ(view.widget()->findChild<QWidget*>(QStringLiteral("revoke-ab12cd34"))->toolTip(),
            QStringLiteral("Revoke Laptop"));

  QWidget* push_row = view.widget()->findChild<QWidget*>(QStringLiteral("push-s1"));
  ASSERT_NE(push_row, nullptr);
  auto* title = push_row->findChild<QLabel*>(QStringLiteral("title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->textFormat(), Qt::PlainText) << "device names are never markup";
  EXPECT_EQ(title->text(), QStringLiteral("<b>Pixel</b>"));
}

}  // namespace
}  // namespace quelt::app::qt
