#include "session/viewers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "session/notify.h"
#include "testing/log_capture.h"
#include "testmode/switch.h"
#include "testmode/test_mode_testing.h"

namespace quelt::session {
namespace {

using namespace std::chrono_literals;

ViewerInfo info(uint64_t id, std::string device = "laptop") {
  ViewerInfo v;
  v.device = std::move(device);
  v.id = id;
  v.since = filetime_now();
  v.addr = "192.0.2.9";
  return v;
}

// Keeps notifications off the desktop in tests.
ViewerList::Notify quiet() {
  return [](std::string, std::string) {};
}

struct Closes {
  std::vector<std::pair<uint32_t, std::string>> seen;
  ViewerClose handle() {
    return [this](uint32_t code, std::string_view reason) { seen.emplace_back(code, std::string(reason)); };
  }
};

TEST(ViewerList, AddAndRemovePublishInOrderAndTellThePrivacyScreen) {
  std::vector<size_t> privacy;
  ViewerList list([&](size_t n) { privacy.push_back(n); }, quiet());
  auto rx = list.subscribe();
  EXPECT_FALSE(rx.changed(0ms));
  Closes closes;
  EXPECT_EQ(list.add(info(7), closes.handle()), 7u);
  EXPECT_TRUE(rx.changed(0ms));
  list.add(info(9, "phone"), closes.handle());
  EXPECT_TRUE(rx.changed(0ms));
  ASSERT_EQ(rx.current()->size(), 2u);
  EXPECT_EQ((*rx.current())[0].device, "laptop");
  EXPECT_EQ((*rx.current())[1].device, "phone");
  list.remove(42);  // not listed: still a new version, same count
  EXPECT_TRUE(rx.changed(0ms));
  list.remove(7);
  EXPECT_EQ(privacy, (std::vector<size_t>{1, 2, 2, 1}));
  EXPECT_EQ(rx.current()->size(), 1u);
  EXPECT_TRUE(closes.seen.empty());
}

TEST(ViewerList, DisconnectClosesWithoutUnlistingAndPublishesNothing) {
  ViewerList list([](size_t) {}, quiet());
  Closes closes;
  list.add(info(3), closes.handle());
  auto rx = list.subscribe();
  EXPECT_FALSE(list.disconnect(4));
  EXPECT_TRUE(list.disconnect(3));
  ASSERT_EQ(closes.seen.size(), 1u);
  EXPECT_EQ(closes.seen[0], (std::pair<uint32_t, std::string>{0, "disconnected by the host"}));
  EXPECT_EQ(list.size(), 1u);
  EXPECT_FALSE(rx.changed(0ms));
  quelt::testing::LogCapture log;
  list.disconnect_all();
  EXPECT_EQ(closes.seen.size(), 2u);
  list.remove(3);
  list.disconnect_all();
  EXPECT_NE(log.text().find("disconnected 1 viewer(s) from the host"), std::string::npos);
  EXPECT_NE(log.text().find("disconnected 0 viewer(s) from the host"), std::string::npos);
}

TEST(ViewerList, PrivacyRunsOutsideTheListLock) {
  ViewerList* self = nullptr;
  std::vector<size_t> sizes;
  // A privacy hook that reads the list would deadlock if called under its lock.
  ViewerList list([&](size_t) { sizes.push_back(self->size()); }, quiet());
  self = &list;
  list.add(info(1), nullptr);
  list.remove(1);
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 0}));
}

TEST(ViewerList, ChangeListenersHearEveryPublishAfterTheyCame) {
  ViewerList list([](size_t) {}, quiet());
  list.add(info(1), nullptr);
  std::vector<size_t> heard;
  auto rx = list.subscribe();
  // The snapshot is already the new one when a listener hears of it.
  list.on_change([&] { heard.push_back(rx.current()->size()); });
  list.add(info(2), nullptr);
  list.remove(1);
  list.remove(2);
  EXPECT_TRUE(list.disconnect(2) == false);  // no change, nothing heard
  EXPECT_EQ(heard, (std::vector<size_t>{2, 1, 0}));
}

TEST(ViewerRegistration, UnlistsWhenDroppedOrMovedOver) {
  std::vector<std::string> told;
  ViewerList list([](size_t) {}, [&](std::string title, std::string body) { told.push_back(title + ": " + body); });
  {
    ViewerRegistration a(list, info(11), nullptr);
    EXPECT_EQ(list.size(), 1u);
    ViewerRegistration b = std::move(a);
    EXPECT_EQ(b.id(), 11u);
    EXPECT_EQ(list.size(), 1u);
    b = ViewerRegistration(list, info(12), nullptr);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ((*list.subscribe().current())[0].id, 12u);
  }
  EXPECT_EQ(list.size(), 0u);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "Quelt: someone is viewing this computer: laptop · token · just now");
}

TEST(ViewerDescribe, KindWordsAddressAndAge) {
  const uint64_t now = 200'000'000'000ull;
  ViewerInfo v = info(1, "Ann's laptop");
  v.since = now;
  EXPECT_EQ(viewer_describe(v, now), "Ann's laptop · token · just now");
  v.since = now + 50'000'000;  // the clock behind `since`
  EXPECT_EQ(viewer_describe(v, now), "Ann's laptop · token · just now");
  v.since = now - 125ull * 10'000'000;
  v.kind = ViewerKind::Tailnet;
  EXPECT_EQ(viewer_describe(v, now), "Ann's laptop · your tailnet · 2 min");
  v.since = now - 3'725ull * 10'000'000;
  v.kind = ViewerKind::Guest;
  v.remote = true;
  EXPECT_EQ(viewer_describe(v, now), "Ann's laptop · remote guest from 192.0.2.9 · 1 h 2 min");
  v.kind = ViewerKind::Token;
  EXPECT_EQ(viewer_describe(v, now), "Ann's laptop · remote from 192.0.2.9 · 1 h 2 min");
}

TEST(ViewerObjects, AppendInOrderWithTheirDescriptionAndNothingForNone) {
  const uint64_t now = 200'000'000'000ull;
  ViewerInfo a = info(7, "Pixel \"7\"");
  a.since = now;
  ViewerInfo b = info(3, "");
  b.since = now - 125ull * 10'000'000;
  b.kind = ViewerKind::Guest;
  std::vector<messages::pipe::ViewerEntry> out = {{1, "kept", "kept"}};
  json_viewer_objects_fold({}, now, out);
  EXPECT_EQ(out.size(), 1u);
  json_viewer_objects_fold({a, b}, now, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json::to_json(out[1]), R"({"id":7,"describe":"Pixel \"7\" · token · just now","device":"Pixel \"7\""})");
  EXPECT_EQ(json::to_json(out[2]), R"({"id":3,"describe":" · guest · 2 min","device":""})");
}

TEST(ViewerIds, OneSequenceForViewersAndRequests) {
  uint64_t a = viewer_id_next(), b = viewer_id_next();
  EXPECT_GE(a, 1u);
  EXPECT_EQ(b, a + 1);
}

TEST(ViewerList, TestModeRecordsOneNotificationPerViewer) {
  const quelt::testing::ScopedTestMode test_mode;
  ViewerList list([](size_t) {});
  const size_t before = testmode_records("notification").size();
  list.add(info(21, "desk & <pc>"), nullptr);
  auto records = testmode_records("notification");
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back()["title"], "Quelt: someone is viewing this computer");
  EXPECT_EQ(records.back()["body"], "desk & <pc> · token · just now");
  EXPECT_EQ(records.back().dump(),
            R"({"title":"Quelt: someone is viewing this computer","body":"desk & <pc> · token · just now"})");
}

}  // namespace
}  // namespace quelt::session
