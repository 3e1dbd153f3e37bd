#include "cli/device_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "push/store.h"
#include "testing/config_env.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::cli {
namespace {

struct Printed {
  std::string text;
  Print print() {
    return [this](std::string_view s) { text += s; };
  }
};

TEST(NearbyCommand, NoneOrOneLineEachInTheOrderGiven) {
  Printed none;
  ASSERT_TRUE(nearby_command([] { return std::vector<nearby::NearbyComputer>{}; }, none.print()));
  EXPECT_EQ(none.text, "No other Quelt computers on this network.\n");

  Printed two;
  ASSERT_TRUE(nearby_command(
      [] {
        return std::vector<nearby::NearbyComputer>{
            {"b2", "Study", "linux", "http://quelt-b2.local:8080", *ip_parse("192.168.1.7")},
            {"a1", "Attic", "", "https://attic.example.ts.net:8443", *ip_parse("fd00::7")}};
      },
      two.print()));
  EXPECT_EQ(two.text,
            "Study  linux  http://quelt-b2.local:8080  (192.168.1.7)\n"
            "Attic    https://attic.example.ts.net:8443  (fd00::7)\n");
}

push::Subscription subscription(const char* id, const char* device, bool owner, messages::Kinds kinds) {
  push::Subscription s;
  s.id = id;
  s.endpoint = std::string("https://fcm.googleapis.com/fcm/send/") + id;
  s.device = device;
  s.owner = owner;
  s.kinds = kinds;
  return s;
}

class NotificationsCommand : public ::testing::Test {
 protected:
  Result<void> run(std::string_view action, std::optional<std::string> id = std::nullopt) {
    out.text.clear();
    warned.text.clear();
    return notifications_command(action, id, out.print(), warned.print());
  }
  testing::ConfigEnv env;
  Printed out, warned;
};

TEST_F(NotificationsCommand, ADamagedFileIsNamedAndOffWithoutAMatchLeavesItAlone) {
  env.write_config("push.json", "{\"subscriptions\": [");
  ASSERT_TRUE(run("list"));
  EXPECT_TRUE(warned.text.starts_with((env.config() / "push.json").string() + " couldn't be used (")) << warned.text;
  EXPECT_NE(warned.text.find("); the next change keeps it aside as push.json.bad\n"), std::string::npos);
  // The damage is the answer, not the id.
  auto none = run("off", "zz99");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.message().starts_with((env.config() / "push.json").string() + " couldn't be used ("))
      << none.message();
  EXPECT_EQ(env.read("push.json"), "{\"subscriptions\": [");
  EXPECT_EQ(env.read("push.json.bad"), "<missing>");
}

TEST_F(NotificationsCommand, ListsTestsAndTurnsOff) {
  ASSERT_TRUE(run("list"));
  EXPECT_EQ(out.text, "No devices get notifications. Turn them on in a viewer: the bell in its toolbar.\n");
  auto none = run("test");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.message(), "no devices have notifications on");

  push::PushStore store;
  store.subscriptions = {subscription("a1b2", "Laptop", true, {true, true, true}),
                         subscription("c3d4", "Guest phone", false, {true, true, true}),
                         subscription("e5f6", "Tablet", true, {false, false, false}),
                         subscription("g7h8", "Desk", true, {false, true, false})};
  ASSERT_TRUE(push::push_store_save(store));
  ASSERT_TRUE(run("list"));
  EXPECT_EQ(out.text,
            "a1b2  Laptop  messages, questions, activity\n"
            "c3d4  Guest phone (guest)  messages\n"
            "e5f6  Tablet  \n"
            "g7h8  Desk  questions\n");

  const quelt::testing::ScopedTestMode test_mode;  // deliveries are recorded, not posted
  ASSERT_TRUE(run("test"));
  EXPECT_EQ(out.text, "Sent to 4 device(s).\n");
  ASSERT_TRUE(run("test", "e5f6"));
  EXPECT_EQ(out.text, "Sent to 1 device(s).\n");
  auto records = testmode_records("push");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records.back()["device"], "Tablet");
  EXPECT_NE(records.back()["payload"].dump().find("Notifications work on this device."), std::string::npos);
  auto unknown = run("test", "zzzz");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.message(), "no such device");

  auto which = run("off");
  ASSERT_FALSE(which);
  EXPECT_EQ(which.message(), "which device? `quelt notifications` lists them");
  ASSERT_TRUE(run("off", "c3d4"));
  EXPECT_EQ(out.text, "Notifications off for c3d4.\n");
  EXPECT_EQ(push::push_store_load().subscriptions.size(), 3u);
  auto again = run("off", "c3d4");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.message(), "no device c3d4");
}

}  // namespace
}  // namespace quelt::cli
