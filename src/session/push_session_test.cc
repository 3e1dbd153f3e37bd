// A guest's push requests over whole sessions: however many it sends, the
// owner's devices, keys and unread counts stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "push/deliver.h"
#include "push/post.h"
#include "push/store.h"
#include "push/test_decrypt.h"
#include "push/test_push_service.h"
#include "session/admission.h"
#include "session/loop_testing.h"
#include "testing/temp_dir.h"

namespace quelt::session {
namespace {

const std::string kKeys = R"(,"p256dh":")" + base64::encode_url(std::string(1, '\x04') + std::string(64, 'p')) +
                          R"(","auth":")" + base64::encode_url(std::string(16, 'a')) + R"("}})";

std::string subscribe(const std::string& endpoint) {
  return R"({"t":"pushSubscribe","subscription":{"endpoint":")" + endpoint + "\"" + kKeys;
}

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const push::Subscription* find(const std::vector<push::Subscription>& list, std::string_view endpoint) {
  for (const auto& s : list) {
    if (s.endpoint == endpoint) return &s;
  }
  return nullptr;
}

// A guest's chat line reaches the devices that take chat, sealed to each.
TEST(PushSession, AViewersChatIsPushedToTheDevicesThatTakeChat) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  push::PushService service({201});
  push::push_set_test_connector("127.0.0.1", service.port(), service.ca());
  push::Browser chat, quiet;
  push::PushStore store;
  store.subscriptions = {chat.sub("https://fcm.googleapis.com/chat", "Chat phone"),
                         quiet.sub("https://fcm.googleapis.com/quiet", "Quiet phone")};
  store.subscriptions[1].kinds.chat = false;
  ASSERT_TRUE(push::push_store_save(store));
  SessionHarness guest({}, 4, {}, view_only_guest());
  auto got = guest.run(session::got(exchange(guest, {R"({"t":"chat","text":"  on my way  "})"}, false)));
  ASSERT_TRUE(got) << got.message();
  const auto posts = service.received_within(std::chrono::seconds(30));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/chat");
  const auto payload = nlohmann::json::parse(push::decrypt(posts[0].body, chat.scalar, chat.point, chat.auth));
  const auto& note = payload["notification"];
  EXPECT_EQ(note["title"], "test viewer") << payload.dump();
  EXPECT_EQ(note["body"], "on my way") << payload.dump();
  EXPECT_EQ(note["data"]["kind"], "chat") << payload.dump();
}

TEST(PushSession, AGuestCannotTouchTheOwnersDevices) {
  quelt::testing::TempDir dir;
  quelt::testing::ScopedEnv env("QUELT_CONFIG_DIR", dir.path().string());
  const std::string phone = "https://fcm.googleapis.com/owner-phone";
  const std::string laptop = "https://updates.push.services.mozilla.com/owner-laptop";
  {
    SessionHarness owner;
    auto got = owner.run(session::got(exchange(owner, {subscribe(phone), subscribe(laptop)}, false)));
    ASSERT_TRUE(got) << got.message();
  }
  auto store = push::push_store_load();
  ASSERT_EQ(store.subscriptions.size(), 2u);
  for (auto& s : store.subscriptions) s.unread = 4;
  ASSERT_TRUE(push::push_store_save(store));
  const auto owners = push::push_store_load().subscriptions;

  // A view-only guest let in with a pass.
  SessionHarness guest({}, 4, {}, [](SessionServices& s) {
    view_only_guest()(s);
    s.admitted_adjust = [inner = s.admitted_adjust](Admitted& a) {
      inner(a);
      a.access = viewer_access::GuestPass{"guest-pass-token", Scope{}, 0, false};
    };
  });
  std::vector<std::string> sent;
  for (size_t i = 0; i < push::kMaxSubscriptions; ++i)
    sent.push_back(subscribe("https://fcm.googleapis.com/guest-" + std::to_string(i)));
  sent.push_back(subscribe(phone));
  sent.push_back(R"({"t":"pushUnsubscribe","endpoint":")" + phone + R"("})");
  sent.push_back(R"({"t":"pushUnsubscribe","endpoint":")" + laptop + R"("})");
  auto got = guest.run(session::got(exchange(guest, sent, false)));
  ASSERT_TRUE(got) << got.message();
  const std::string text = texts(*got);

  EXPECT_EQ(count_of(text, "Couldn't turn on notifications: a guest gets notifications on 2 devices at most"),
            push::kMaxSubscriptions - 2)
      << text;
  EXPECT_EQ(count_of(text, "Couldn't turn on notifications: this browser gets notifications for another sign-in"), 1u)
      << text;
  EXPECT_EQ(count_of(text, R"({"t":"push","key":null,"owner":false})"), push::kMaxSubscriptions - 1) << text;
  for (const auto& s : owners) EXPECT_EQ(text.find(s.key), std::string::npos) << "the guest was handed a key";

  // Seen: its own device's count goes to 0 on a worker; the owner's stays.
  store = push::push_store_load();
  for (auto& s : store.subscriptions) {
    if (!s.owner) s.unread = 4;
  }
  ASSERT_TRUE(push::push_store_save(store));
  auto seen = guest.run(session::got(exchange(guest,
                                              {R"({"t":"pushSeen","endpoint":")" + laptop + R"("})",
                                               R"({"t":"pushSeen","endpoint":"https://fcm.googleapis.com/guest-0"})"},
                                              false)));
  ASSERT_TRUE(seen) << seen.message();
  EXPECT_TRUE(SessionHarness::wait_until([] {
    auto list = push::push_store_load().subscriptions;
    auto* own = find(list, "https://fcm.googleapis.com/guest-0");
    return own != nullptr && own->unread == 0;
  }));
  const auto after = push::push_store_load().subscriptions;
  ASSERT_EQ(after.size(), 4u);
  for (const auto& s : owners) {
    const auto* kept = find(after, s.endpoint);
    ASSERT_NE(kept, nullptr) << s.endpoint;
    EXPECT_EQ(*kept, s);
  }
  EXPECT_TRUE(find(after, "https://fcm.googleapis.com/guest-1"));
  EXPECT_FALSE(find(after, "https://fcm.googleapis.com/guest-2"));
}

}  // namespace
}  // namespace quelt::session
