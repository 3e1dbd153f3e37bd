#include "push/send.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "push/deliver.h"
#include "push/post.h"
#include "push/test_decrypt.h"
#include "push/test_push_service.h"
#include "push/vapid.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testmode/switch.h"

namespace quelt::push {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using testing::ConfigEnv;

TEST(PushPayload, Table) {
  Subscription s;
  s.endpoint = "https://fcm.googleapis.com/a";
  PushNotification n{"T", std::string(401, 'b'), "tag-1", std::nullopt, PushKind::chat};
  EXPECT_EQ(push_payload(n, s, {}),
            R"({"web_push":8030,"notification":{"title":"T","body":")" + std::string(400, 'b') +
                R"(","navigate":"/","tag":"tag-1","silent":false,"data":{"kind":"chat"}},"app_badge":1})");

  std::string wide;
  for (int i = 0; i < 401; ++i) wide += "\xc3\xa9";
  n = {"Someone wants to connect", wide, "connect-3", PushAnswer{"connect", "Allow", 3, "Deny"}, PushKind::asks};
  s.url = "https://host.example/";
  s.unread = 4;
  auto v = nlohmann::ordered_json::parse(push_payload(n, s, {{s.endpoint, 7}}));
  EXPECT_EQ(v["notification"]["body"].get<std::string>(), wide.substr(0, 800));
  EXPECT_EQ(v["notification"]["navigate"], "https://host.example/");
  EXPECT_EQ(v["notification"]["data"].dump(),
            R"({"kind":"ask","answer":{"what":"connect","id":3,"yes":"Allow","no":"Deny"}})");
  EXPECT_EQ(v["app_badge"], 7);
  EXPECT_EQ(nlohmann::ordered_json::parse(push_payload(n, s, {}))["app_badge"], 4);

  // A title too long for one record is cut; the payload still fits.
  n = {std::string(5000, 't'), "b", std::string(300, 'g'), std::nullopt, PushKind::activity};
  const std::string cut = push_payload(n, s, {});
  EXPECT_EQ(cut.size(), kMaxPayloadBytes);
  EXPECT_NE(cut.find(R"("tag":")" + std::string(300, 'g') + "\""), std::string::npos);
}

// A title from outside (a window's, a device's name) may not be UTF-8: the
// payload carries a replacement character rather than failing.
TEST(PushPayload, TextThatIsNotUtf8IsReplaced) {
  Subscription s;
  PushNotification n{"Chat from \xFF", "ok", "t\xC3", PushAnswer{"agent", "Yes", 9, "No"}, PushKind::asks};
  EXPECT_EQ(
      push_payload(n, s, {}),
      "{\"web_push\":8030,\"notification\":{\"title\":\"Chat from \xEF\xBF\xBD\",\"body\":\"ok\",\"navigate\":\"/\","
      "\"tag\":\"t\xEF\xBF\xBD\",\"silent\":false,\"data\":{\"kind\":\"ask\",\"answer\":{\"what\":\"agent\",\"id\":9,"
      "\"yes\":\"Yes\",\"no\":\"No\"}}},\"app_badge\":1}");
}

TEST(PushSend, EncryptedPostsAndTheServiceAnswers) {
  ConfigEnv env;
  testing::LogCapture log;
  PushService service({201, 410, 429});
  push_set_test_connector("127.0.0.1", service.port(), service.ca());
  Browser a, b, c;
  std::vector<Subscription> to = {a.sub("https://fcm.googleapis.com/fcm/send/a", "Phone"),
                                  b.sub("https://fcm.googleapis.com/fcm/send/b", "Gone"),
                                  c.sub("https://fcm.googleapis.com/fcm/send/c", "Busy")};
  // A key that isn't a point fails on its own; the others are still served.
  Subscription broken = to[0];
  broken.device = "Broken";
  broken.p256dh = base64::encode_url(std::string(1, '\x04') + std::string(64, 'x'));
  to.insert(to.begin() + 1, broken);
  PushStore store;
  store.subscriptions = to;
  ASSERT_TRUE(push_store_save(store));

  PushNotification n{"Hello", "There", "chat", std::nullopt, PushKind::chat};
  EXPECT_EQ(push_send(n, to, {{to[0].endpoint, 2}}), 1u);
  const auto got = service.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/fcm/send/a");
  EXPECT_EQ(got[0].headers.at("Content-Encoding"), "aes128gcm");
  EXPECT_EQ(got[0].headers.at("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got[0].headers.at("TTL"), "43200");
  EXPECT_EQ(got[0].headers.at("Urgency"), "high");
  EXPECT_EQ(decrypt(got[0].body, a.scalar, a.point, a.auth), push_payload(n, to[0], {{to[0].endpoint, 2}}));
  EXPECT_EQ(decrypt(got[1].body, b.scalar, b.point, b.auth), push_payload(n, to[2], {}));

  auto key = push_vapid_key();
  ASSERT_TRUE(key);
  const std::string auth = got[0].headers.at("Authorization");
  EXPECT_TRUE(auth.starts_with("vapid t=")) << auth;
  EXPECT_TRUE(auth.ends_with(", k=" + base64::encode_url((*key)->point()))) << auth;
  const std::string token = auth.substr(8, auth.find(',') - 8);
  const size_t d1 = token.find('.');
  const std::string claims = *base64::decode_url(token.substr(d1 + 1, token.rfind('.') - d1 - 1));
  EXPECT_TRUE(claims.starts_with(R"({"aud":"https://fcm.googleapis.com","exp":)")) << claims;

  std::vector<std::string> left;
  for (const auto& s : push_store_load().subscriptions) left.push_back(s.device);
  EXPECT_EQ(left, (std::vector<std::string>{"Phone", "Broken", "Busy"}));
  const std::string text = log.text();
  EXPECT_NE(text.find("warning push to Broken: ecdh"), std::string::npos) << text;
  EXPECT_NE(text.find("info push: Gone unsubscribed; forgetting it"), std::string::npos) << text;
  EXPECT_NE(text.find("warning push to Busy: HTTP 429"), std::string::npos) << text;
}

TEST(PushSend, ACertificateForAnotherNameIsRefused) {
  ConfigEnv env;
  testing::LogCapture log;
  PushService service({201});
  push_set_test_connector("127.0.0.1", service.port(), service.ca());
  Browser a;
  // The connector sends this to the same server, whose certificate names
  // only fcm.googleapis.com.
  EXPECT_EQ(
      push_send({"T", "B", "t", std::nullopt, PushKind::chat}, {a.sub("https://web.push.apple.com/x", "Laptop")}, {}),
      0u);
  EXPECT_NE(log.text().find("warning push to Laptop: TLS failure reaching https://web.push.apple.com/x: "),
            std::string::npos)
      << log.text();
  // The server saw a connection end without a request; give it a good
  // request to finish.
  push_send({"T", "B", "t", std::nullopt, PushKind::chat}, {a.sub("https://fcm.googleapis.com/x", "Ok")}, {});
  EXPECT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.refused(), 1u);
}

// Test mode never ends once on, so it runs in a child of its own.
TEST(PushDeliver, SelectionUnreadAndTestModeRecords) {
  ConfigEnv env;
  const int rc = testing::wait_child(testing::run_child([] {
    test_mode_enable();
    Browser a;
    PushStore store;
    Subscription owner = a.sub("https://fcm.googleapis.com/owner", "Owner");
    owner.owner = true;
    owner.kinds.activity = true;
    Subscription guest = a.sub("https://fcm.googleapis.com/guest", "Guest");
    Subscription quiet = a.sub("https://fcm.googleapis.com/quiet", "Quiet");
    quiet.owner = true;
    store.subscriptions = {owner, guest, quiet};
    if (!push_store_save(store)) return 1;
    const PushSender sender;
    sender.deliver({"Hi", "chat text", "chat", std::nullopt, PushKind::chat});
    sender.deliver({"Joined", "someone", "joined-1", std::nullopt, PushKind::activity});
    sender.deliver({"Ask", "q", "connect-1", PushAnswer{"connect", "Allow", 1, "Deny"}, PushKind::asks});
    for (int i = 0; i < 200 && testmode_records("push").size() < 6; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto records = testmode_records("push");
    if (records.size() != 6) return 2;  // 3 chat + 1 activity + 2 asks
    size_t guest_records = 0;
    for (const auto& r : records) {
      if (r["device"] == "Guest") {
        ++guest_records;
        if (r["payload"]["notification"]["data"]["kind"] != "chat") return 3;
      }
    }
    if (guest_records != 1) return 4;
    const auto after = push_store_load().subscriptions;
    if (after[0].unread != 3 || after[1].unread != 1 || after[2].unread != 2) return 5;
    // The last owner badge reads the count after its own bump.
    for (const auto& r : records) {
      if (r["device"] == "Owner" && r["payload"]["notification"]["tag"] == "connect-1" &&
          r["payload"]["app_badge"] != 3)
        return 6;
    }
    return 0;
  }));
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace quelt::push
