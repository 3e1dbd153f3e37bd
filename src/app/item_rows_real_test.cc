// The pass and notification rows drawn from a snapshot of a configuration
// folder of the test's own, their clicks run by the real operations through
// the one job runner: the stores change, and a second click on the same
// drawing gets the action's own answer for an item that has gone.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>

#include "access/passes.h"
#include "access/test_env.h"
#include "app/fake_executor.h"
#include "app/item_clicks_testing.h"
#include "app/item_rows.h"
#include "push/store.h"

namespace quelt::app {
namespace {

using namespace std::chrono_literals;

push::Subscription subscription(std::string id, std::string device, bool owner) {
  push::Subscription s;
  s.id = std::move(id);
  s.endpoint = "https://fcm.googleapis.com/fcm/send/" + s.id;
  s.p256dh = "p";
  s.auth = "a";
  s.key = "k-" + s.id;
  s.device = std::move(device);
  s.owner = owner;
  return s;
}

TEST(ItemRowsReal, PassRowsRevokeFromAccessJson) {
  testing::AccessEnv env;
  auto laptop = access_issue_pass(env.store(), 2h, Scope{}, "laptop");
  auto phone = access_issue_pass(env.store(), 2h, Scope{}, "phone");
  ASSERT_TRUE(laptop && phone);
  const auto snapshot = app_snapshot_load();
  ASSERT_EQ(snapshot.devices.size(), 2u);

  std::vector<Row> rows;
  ItemActions drawn;
  render_revocable_rows(snapshot.devices, snapshot.now, rows, drawn);
  ASSERT_EQ(rows.size(), 2u);
  const std::string gone = snapshot.devices[0].id;
  EXPECT_EQ(rows[0].id, "pass-" + gone);
  EXPECT_NE(rows[0].description.find("2 hours left"), std::string::npos) << rows[0].description;

  ItemClicks clicks;
  EXPECT_EQ(clicks.click(drawn, "revoke-" + gone),
            (Notice{Notice::Kind::success, "Revoked. That device lost access."}));
  const auto after = app_snapshot_load();
  ASSERT_EQ(after.devices.size(), 1u);
  EXPECT_EQ(after.devices[0].id, snapshot.devices[1].id);
  EXPECT_EQ(env.read().find(gone), std::string::npos);

  // The same drawing clicked again: the pass has gone, the other one stays.
  EXPECT_EQ(clicks.click(drawn, "revoke-" + gone),
            (Notice{Notice::Kind::error, "that device's access has already ended"}));
  EXPECT_EQ(app_snapshot_load().devices.size(), 1u);
}

TEST(ItemRowsReal, NotificationRowsTurnADeviceOffInPushJson) {
  testing::ConfigEnv env;
  push::PushStore stored;
  stored.subscriptions = {subscription("sub-1", "Pixel", true), subscription("sub-2", "<i>Tab</i>", false)};
  stored.subscriptions[0].kinds = {true, true, true};
  ASSERT_TRUE(push::push_store_save(stored));
  const auto snapshot = app_snapshot_load();

  std::vector<Row> rows;
  ItemActions drawn;
  render_notification_devices(snapshot.push_devices, rows, drawn);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].description, "Messages, questions, activity");
  EXPECT_EQ(rows[1].title, "<i>Tab</i>");

  ItemClicks clicks;
  EXPECT_EQ(clicks.click(drawn, "off-sub-1"), (Notice{Notice::Kind::success, "Notifications off for that device."}));
  auto left = push::push_store_load();
  ASSERT_EQ(left.subscriptions.size(), 1u);
  EXPECT_EQ(left.subscriptions[0].id, "sub-2");
  EXPECT_EQ(clicks.click(drawn, "off-sub-1"), (Notice{Notice::Kind::success, "Notifications off for that device."}));
  EXPECT_EQ(push::push_store_load().subscriptions.size(), 1u);
}

}  // namespace
}  // namespace quelt::app
