#include "push/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "json/record.h"
#include "push/vapid.h"
#include "testing/config_env.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace quelt::push {
namespace {

using testing::ConfigEnv;

const std::string kP256dh = base64::encode_url(std::string(1, '\x04') + std::string(64, 'p'));
const std::string kAuth = base64::encode_url(std::string(16, 'a'));

messages::NewSubscription sub(std::string endpoint, std::string url = "") {
  return {std::move(endpoint), kP256dh, kAuth, std::move(url), {}};
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PushSubscribe, EndpointChecksInOrder) {
  struct Case {
    std::string endpoint;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https://fcm.googleapis.com/fcm/send/x", ""},
      {"https://eu.web.push.apple.com/x", ""},
      {"https://updates.push.services.mozilla.com", ""},
      {"https://wns2-par02p.notify.windows.com/w/?token=1", ""},
      {"http://fcm.googleapis.com/x", "push endpoint must be https"},
      {"HTTPS://fcm.googleapis.com/x", "push endpoint must be https"},
      {"https://evilfcm.googleapis.com/x", "unknown push service evilfcm.googleapis.com"},
      {"https://FCM.googleapis.com/x", "unknown push service FCM.googleapis.com"},
      {"https://fcm.googleapis.com:443/x", "unknown push service fcm.googleapis.com:443"},
      {"https://evil.example?.fcm.googleapis.com/x", "unknown push service evil.example?.fcm.googleapis.com"},
      {"https://evil.example#.fcm.googleapis.com/x", "unknown push service evil.example#.fcm.googleapis.com"},
      {"https://me@x.fcm.googleapis.com/x", "unknown push service me@x.fcm.googleapis.com"},
      {"https://evil.example\\.fcm.googleapis.com/x", "unknown push service evil.example\\.fcm.googleapis.com"},
  };
  ConfigEnv env;
  for (const auto& c : cases) {
    auto key = push_subscribe(sub(c.endpoint), "d", true, std::nullopt);
    EXPECT_EQ(key ? "" : key.message(), c.error) << c.endpoint;
  }
}

TEST(PushSubscribe, KeyChecks) {
  struct Case {
    std::string p256dh, auth, error;
  };
  const std::vector<Case> cases = {
      {kP256dh + "=", kAuth + "==", ""},
      {base64::encode_url(std::string(64, 'p')), kAuth, "not a push subscription"},
      {kP256dh, base64::encode_url(std::string(15, 'a')), "not a push subscription"},
      {"a+b", kAuth, "p256dh: not base64url"},
      {kP256dh, "a=b", "auth: not base64url"},
  };
  ConfigEnv env;
  for (const auto& c : cases) {
    messages::NewSubscription r{"https://fcm.googleapis.com/x", c.p256dh, c.auth, "", {}};
    auto key = push_subscribe(r, "d", true, std::nullopt);
    EXPECT_EQ(key ? "" : key.message(), c.error) << c.p256dh << " " << c.auth;
  }
  EXPECT_EQ(push_store_load().subscriptions.size(), 1u);
}

TEST(PushSubscribe, PageAddressTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://host.example/app", "https://host.example/app"},
      {"http://localhost:8443/", "http://localhost:8443/"},
      {"http://127.0.0.1/x", "http://127.0.0.1/x"},
      {"http://localhost", ""},
      {"http://localhostevil.example/", ""},
      {"http://host.example/", ""},
      {"javascript:alert(1)", ""},
  };
  ConfigEnv env;
  for (const auto& [given, stored] : cases) {
    ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/x", given), "d", true, std::nullopt));
    EXPECT_EQ(push_store_load().subscriptions.back().url, stored) << given;
  }
}

TEST(PushSubscribe, AgainKeepsIdKeyAndUnreadAndMovesToTheEnd) {
  ConfigEnv env;
  const PushCredential pass{PushCredential::Form::pass, "0123abcd"};
  auto first = push_subscribe(sub("https://fcm.googleapis.com/a"), "Phone", false, pass);
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/b"), "Laptop", false, std::nullopt));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  {
    auto store = push_store_load();
    store.subscriptions[0].unread = 5;
    ASSERT_TRUE(push_store_save(store));
  }
  const auto before = push_store_load().subscriptions[0];
  EXPECT_EQ(before.id.size(), 8u);
  auto again = push_subscribe(sub("https://fcm.googleapis.com/a"), "Phone 2", false, pass);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  const auto list = push_store_load().subscriptions;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device, "Laptop");
  EXPECT_EQ(list[1].id, before.id);
  EXPECT_EQ(list[1].unread, 5u);
  EXPECT_EQ(list[1].device, "Phone 2");
  EXPECT_FALSE(list[1].owner);
  ASSERT_TRUE(list[1].credential);
  EXPECT_EQ(credential_from_json(*list[1].credential), pass);
  EXPECT_EQ(mode_of(env.config() / "push.json"), 0600u);
}

// A stored endpoint, its key and its owner flag belong to the credential
// that subscribed it; a guest holds two devices; the owner's are never
// pushed out.
TEST(PushSubscribe, EachCredentialKeepsItsOwn) {
  ConfigEnv env;
  const PushCredential owner{PushCredential::Form::token, std::string(43, 't')};
  const PushCredential pass{PushCredential::Form::pass, "0123abcd"};
  const PushCredential other_pass{PushCredential::Form::pass, "89abcdef"};
  const PushCredential guest{PushCredential::Form::tailnet_guest, "ann@example"};
  auto phone = push_subscribe(sub("https://fcm.googleapis.com/phone"), "Phone", true, owner);
  ASSERT_TRUE(phone);
  const auto stored = push_store_load().subscriptions;

  struct Case {
    std::string endpoint;
    bool owner;
    std::optional<PushCredential> credential;
    std::string error;  // empty: accepted
  };
  const std::string taken = "this browser gets notifications for another sign-in";
  const std::string two = "a guest gets notifications on 2 devices at most";
  const std::vector<Case> cases = {
      {"https://fcm.googleapis.com/phone", false, pass, taken},
      {"https://fcm.googleapis.com/phone", true, PushCredential{PushCredential::Form::tailnet, ""}, taken},
      {"https://fcm.googleapis.com/phone", true, std::nullopt, taken},
      {"https://fcm.googleapis.com/p1", false, pass, ""},
      {"https://fcm.googleapis.com/p2", false, pass, ""},
      {"https://fcm.googleapis.com/p3", false, pass, two},
      {"https://fcm.googleapis.com/p2", false, pass, ""},  // renewing its own
      {"https://fcm.googleapis.com/p2", false, other_pass, taken},
      {"https://fcm.googleapis.com/q1", false, other_pass, ""},
      {"https://fcm.googleapis.com/g1", false, guest, ""},
      {"https://fcm.googleapis.com/g2", false, guest, ""},
      {"https://fcm.googleapis.com/g3", false, guest, two},
  };
  for (const auto& c : cases) {
    auto key = push_subscribe(sub(c.endpoint), "d", c.owner, c.credential);
    EXPECT_EQ(key ? "" : key.message(), c.error) << c.endpoint;
    if (key) {
      EXPECT_NE(*key, *phone) << c.endpoint;
    }
  }
  auto list = push_store_load().subscriptions;
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], stored[0]);

  // The owner fills the store; then nobody's new device gets in.
  for (size_t i = list.size(); i < kMaxSubscriptions; ++i) {
    ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/o" + std::to_string(i)), "d", true, owner));
  }
  const std::string full = "notifications are on for 64 devices already; turn one off first";
  for (const auto& [is_owner, credential] : std::vector<std::pair<bool, PushCredential>>{
           {true, owner}, {false, PushCredential{PushCredential::Form::pass, "00000000"}}}) {
    auto key = push_subscribe(sub("https://fcm.googleapis.com/late"), "d", is_owner, credential);
    EXPECT_EQ(key ? "" : key.message(), full);
  }
  list = push_store_load().subscriptions;
  ASSERT_EQ(list.size(), kMaxSubscriptions);
  EXPECT_EQ(list[0], stored[0]);
  // Renewing needs no room.
  EXPECT_EQ(push_subscribe(sub("https://fcm.googleapis.com/p1"), "d", false, pass).ok(), true);
}

TEST(PushSubscribe, LabelsAreCutByCharacters) {
  ConfigEnv env;
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/x"), std::string(100, 'x'), true, std::nullopt));
  EXPECT_EQ(push_store_load().subscriptions.back().device, std::string(80, 'x'));
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += "\xc3\xa9";  // é
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/w"), wide, true, std::nullopt));
  EXPECT_EQ(push_store_load().subscriptions.back().device, wide.substr(0, 160));
}

TEST(PushStore, FileFormAndDamagedFiles) {
  ConfigEnv env;
  env.write_config("push.json", R"({"other":1})");
  EXPECT_TRUE(push_store_load().subscriptions.empty());
  const std::string record =
      R"({"id":"i","endpoint":"e","p256dh":"p","auth":"a","key":"k","device":"d","url":"","owner":true,)"
      R"("kinds":{"chat":false},"created":5)";
  env.write_config("push.json", R"({"subscriptions":[)" + record + "}]}");
  auto store = push_store_load();
  ASSERT_EQ(store.subscriptions.size(), 1u);
  EXPECT_EQ(store.subscriptions[0].unread, 0u);
  EXPECT_FALSE(store.subscriptions[0].credential);
  EXPECT_FALSE(store.subscriptions[0].kinds.chat);
  EXPECT_TRUE(store.subscriptions[0].kinds.asks);

  store.subscriptions[0].credential = credential_to_json({PushCredential::Form::tailnet, ""});
  ASSERT_TRUE(push_store_save(store));
  EXPECT_EQ(env.read("push.json"),
            "{\n  \"subscriptions\": [\n    {\n      \"id\": \"i\",\n      \"endpoint\": \"e\",\n"
            "      \"p256dh\": \"p\",\n      \"auth\": \"a\",\n      \"key\": \"k\",\n      \"device\": \"d\",\n"
            "      \"url\": \"\",\n      \"owner\": true,\n      \"kinds\": {\n        \"chat\": false,\n"
            "        \"asks\": true,\n        \"activity\": false\n      },\n      \"created\": 5,\n"
            "      \"unread\": 0,\n      \"credential\": \"tailnet\"\n    }\n  ]\n}");

  // Any broken record makes the whole file read as empty.
  for (
      const std::string& broken : {
          std::string(
              R"({"subscriptions":[{"id":"i","endpoint":"e","p256dh":"p","auth":"a","key":"k","device":"d","url":"","owner":true,"kinds":{}}]})"),
          R"({"subscriptions":[)" + record + R"(,"unread":-1}]})",
          R"({"subscriptions":[)" + record + R"(,"owner":false}]})",
          std::string("not json"),
      }) {
    env.write_config("push.json", broken);
    EXPECT_TRUE(push_store_load().subscriptions.empty()) << broken;
    EXPECT_EQ(push_store_read_stored().file.state, StoreFile::State::kInvalid) << broken;
  }
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/n"), "d", true, std::nullopt));
  EXPECT_EQ(push_store_load().subscriptions.size(), 1u);
}

// Each way in is written in its own form and read back as it was; none
// leaves the key out.
TEST(PushStore, EachCredentialFormRoundTrips) {
  using Form = PushCredential::Form;
  struct Case {
    std::optional<PushCredential> credential;
    const char* written;  // none: no "credential" key at all
  };
  const Case cases[] = {
      {PushCredential{Form::tailnet, ""}, R"("credential": "tailnet")"},
      {PushCredential{Form::token, "d1"}, "\"credential\": {\n        \"token\": \"d1\"\n      }"},
      {PushCredential{Form::tailnet_guest, "ann@x"},
       "\"credential\": {\n        \"tailnet_guest\": \"ann@x\"\n      }"},
      {PushCredential{Form::pass, "p9"}, "\"credential\": {\n        \"pass\": \"p9\"\n      }"},
      {std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    ConfigEnv env;
    PushStore store;
    Subscription s;
    s.id = "i";
    s.endpoint = "https://fcm.googleapis.com/e";
    s.device = "Pixel";
    s.owner = !c.credential;
    s.kinds.activity = true;
    s.created = 1'800'000'000;
    s.unread = 3;
    if (c.credential) s.credential = credential_to_json(*c.credential);
    store.subscriptions.push_back(s);
    ASSERT_TRUE(push_store_save(store));
    const std::string text = env.read("push.json");
    if (c.written) {
      EXPECT_NE(text.find(c.written), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("credential"), std::string::npos) << text;
    }
    auto back = push_store_load();
    ASSERT_EQ(back.subscriptions.size(), 1u) << text;
    EXPECT_EQ(back.subscriptions[0], s) << text;
    if (c.credential) {
      ASSERT_TRUE(back.subscriptions[0].credential);
      EXPECT_EQ(credential_from_json(*back.subscriptions[0].credential), c.credential);
    }
  }
}

TEST(PushStore, ARecordWithAWayInOfNoKnownFormIsSkippedAlone) {
  ConfigEnv env;
  auto record = [](const char* id, const char* credential) {
    return std::string(R"({"id":")") + id + R"(","endpoint":"https://fcm.googleapis.com/)" + id +
           R"(","p256dh":"p","auth":"a","key":"k","device":"Phone )" + id +
           R"(","url":"","owner":true,"kinds":{},"created":5,"credential":)" + credential + "}";
  };
  for (const char* unknown : {R"({"token":"a","pass":"b"})", R"("guest")", R"({"device":"x"})"}) {
    env.write_config("push.json", R"({"subscriptions":[)" + record("a", R"({"token":"t"})") + "," +
                                      record("b", unknown) + "," + record("c", R"("tailnet")") + "]}");
    testing::LogCapture log;
    const auto stored = push_store_read_stored();
    EXPECT_EQ(stored.file.state, StoreFile::State::kValid);
    ASSERT_EQ(stored.store.subscriptions.size(), 2u) << unknown;
    EXPECT_EQ(stored.store.subscriptions[0].id, "a");
    EXPECT_EQ(stored.store.subscriptions[1].id, "c");
    EXPECT_NE(log.text().find("warning push: skipping the subscription of Phone b (b)"), std::string::npos)
        << log.text();
  }
}

TEST(PushStore, ADamagedFileIsKeptAsideBeforeTheNextWriteAndAnUnreadableOneIsNeverReplaced) {
  ConfigEnv env;
  const std::string damaged = R"({"subscriptions":[{"id":"i","endpoint")";
  env.write_config("push.json", damaged);
  {
    testing::LogCapture log;
    ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/n"), "d", true, std::nullopt));
    const std::string path = (env.config() / "push.json").string();
    EXPECT_NE(log.text().find("warning push: " + path + " couldn't be used ("), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("); kept it as " + path + ".bad"), std::string::npos) << log.text();
  }
  EXPECT_EQ(env.read("push.json.bad"), damaged);
  EXPECT_EQ(push_store_load().subscriptions.size(), 1u);
  // Every writer goes through the same save.
  env.write_config("push.json", "[1, 2");
  push_mark_seen("https://fcm.googleapis.com/n", std::nullopt);
  EXPECT_EQ(env.read("push.json.bad.1"), "[1, 2");

  std::filesystem::remove(env.config() / "push.json");
  std::filesystem::create_directory(env.config() / "push.json");
  EXPECT_FALSE(push_store_save(PushStore{}));
  EXPECT_FALSE(push_subscribe(sub("https://fcm.googleapis.com/m"), "d", true, std::nullopt));
  EXPECT_TRUE(std::filesystem::is_directory(env.config() / "push.json"));
}

TEST(PushUnsubscribe, NoMatchLeavesTheFileUntouched) {
  ConfigEnv env;
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/a"), "A", true, std::nullopt));
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat((env.config() / "push.json").c_str(), &before), 0);
  EXPECT_FALSE(*push_unsubscribe("nobody"));
  EXPECT_FALSE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/b", std::nullopt));
  ASSERT_EQ(::stat((env.config() / "push.json").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // every write renames a new file in
  // Nor over a damaged file: it stays for whoever mends it.
  env.write_config("push.json", "{");
  EXPECT_FALSE(*push_unsubscribe("nobody"));
  EXPECT_EQ(env.read("push.json"), "{");
  EXPECT_FALSE(std::filesystem::exists(env.config() / "push.json.bad"));
}

TEST(PushStore, CredentialForms) {
  for (const auto& [c, text] : std::vector<std::pair<PushCredential, std::string>>{
           {{PushCredential::Form::token, "abc"}, R"({"token":"abc"})"},
           {{PushCredential::Form::tailnet, ""}, R"("tailnet")"},
           {{PushCredential::Form::tailnet_guest, "ann@example"}, R"({"tailnet_guest":"ann@example"})"},
           {{PushCredential::Form::pass, "0123abcd"}, R"({"pass":"0123abcd"})"},
       }) {
    EXPECT_EQ(credential_to_json(c).text(), text);
    EXPECT_EQ(credential_from_json(*json::Any::from_text(text)), c) << text;
  }
}

TEST(PushUnsubscribe, ByEndpointIdOrKeyAndMarkSeen) {
  ConfigEnv env;
  auto a = push_subscribe(sub("https://fcm.googleapis.com/a"), "A", true, std::nullopt);
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/b"), "B", true, std::nullopt));
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/c"), "C", true, std::nullopt));
  ASSERT_TRUE(a);
  auto store = push_store_load();
  for (auto& s : store.subscriptions) s.unread = 3;
  ASSERT_TRUE(push_store_save(store));
  push_mark_seen("https://fcm.googleapis.com/b", std::nullopt);
  store = push_store_load();
  EXPECT_EQ(store.subscriptions[0].unread, 3u);
  EXPECT_EQ(store.subscriptions[1].unread, 0u);

  EXPECT_FALSE(*push_unsubscribe_endpoint(store.subscriptions[1].id, std::nullopt));
  EXPECT_FALSE(*push_unsubscribe_endpoint(*a, std::nullopt));
  EXPECT_FALSE(*push_unsubscribe(""));
  EXPECT_FALSE(*push_unsubscribe(a->substr(0, 31)));
  EXPECT_TRUE(*push_unsubscribe(*a));
  EXPECT_TRUE(*push_unsubscribe(store.subscriptions[1].id));
  EXPECT_TRUE(*push_unsubscribe("https://fcm.googleapis.com/c"));
  EXPECT_FALSE(*push_unsubscribe("https://fcm.googleapis.com/c"));
  EXPECT_TRUE(push_store_load().subscriptions.empty());
}

// A viewer names an endpoint; only its own credential's record answers.
TEST(PushUnsubscribe, AViewerReachesOnlyItsOwn) {
  ConfigEnv env;
  const PushCredential owner{PushCredential::Form::tailnet, ""};
  const PushCredential pass{PushCredential::Form::pass, "0123abcd"};
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/o"), "O", true, owner));
  ASSERT_TRUE(push_subscribe(sub("https://fcm.googleapis.com/g"), "G", false, pass));
  auto store = push_store_load();
  for (auto& s : store.subscriptions) s.unread = 3;
  ASSERT_TRUE(push_store_save(store));

  push_mark_seen("https://fcm.googleapis.com/o", pass);
  push_mark_seen("https://fcm.googleapis.com/g", owner);
  push_mark_seen("https://fcm.googleapis.com/o", std::nullopt);
  for (const auto& s : push_store_load().subscriptions) EXPECT_EQ(s.unread, 3u) << s.device;
  push_mark_seen("https://fcm.googleapis.com/g", pass);
  EXPECT_EQ(push_store_load().subscriptions[1].unread, 0u);

  EXPECT_FALSE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/o", pass));
  EXPECT_FALSE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/o", std::nullopt));
  EXPECT_FALSE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/g", owner));
  EXPECT_EQ(push_store_load().subscriptions.size(), 2u);
  EXPECT_TRUE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/g", pass));
  EXPECT_TRUE(*push_unsubscribe_endpoint("https://fcm.googleapis.com/o", owner));
  EXPECT_TRUE(push_store_load().subscriptions.empty());
}

// The key is cached per process, so each case runs in a child of its own.
TEST(PushVapidKey, MadeOnceKeptAndABrokenFileRefused) {
  ConfigEnv env;
  const int made = testing::wait_child(testing::run_child([&] {
    auto a = push_vapid_key();
    if (!a || (*a)->point().size() != 65 || (*a)->point()[0] != 0x04) return 1;
    if (mode_of(env.config() / "vapid.p8") != 0600) return 2;
    if (env.read("vapid.p8") != (*a)->pkcs8()) return 3;
    std::filesystem::remove(env.config() / "vapid.p8");
    auto b = push_vapid_key();  // from the cache
    return b && (*b)->point() == (*a)->point() ? 0 : 4;
  }));
  EXPECT_EQ(made, 0);
  const int kept = testing::wait_child(testing::run_child([&] {
    auto a = push_vapid_key();
    const std::string text = push_public_key_text().value_or("");
    return a && base64::decode_url(text) == (*a)->point() && env.read("vapid.p8") == (*a)->pkcs8() ? 0 : 1;
  }));
  EXPECT_EQ(kept, 0);
  env.write_config("vapid.p8", "random bytes, not a key");
  const int broken = testing::wait_child(testing::run_child([&] {
    auto a = push_vapid_key();
    auto b = push_vapid_key();
    return !a && a.message() == "read the push key" && !b ? 0 : 1;
  }));
  EXPECT_EQ(broken, 0);
  EXPECT_EQ(env.read("vapid.p8"), "random bytes, not a key");
}

// The command line changes push.json from its own process, so changes made at
// the same moment by several processes must all survive.
TEST(PushLock, ProcessesWritingAtOnceLoseNothing) {
  ConfigEnv env;
  constexpr int kChildren = 6, kEach = 8;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(testing::run_child([c] {
      for (int i = 0; i < kEach; ++i) {
        const std::string endpoint = "https://fcm.googleapis.com/" + std::to_string(c) + "-" + std::to_string(i);
        if (!push_subscribe(sub(endpoint), "d", true, std::nullopt)) return 1;
        push_mark_seen(endpoint, std::nullopt);
      }
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(testing::wait_child(pid), 0);
  EXPECT_EQ(push_store_load().subscriptions.size(), size_t{kChildren * kEach});
  EXPECT_EQ(mode_of(env.config() / "push.lock"), 0600u);
}

}  // namespace
}  // namespace quelt::push
