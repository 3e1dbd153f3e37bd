// Notifications on a test-mode host from the outside: the owner's viewer
// subscribes, someone asks to connect, the recorded notification carries
// the buttons, and its "Allow" through POST /push/act lets them in; a
// guest's key is turned away after the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/base64.h"
#include "test_host.h"
#include "visit.h"

namespace quelt {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::vector<uint8_t> framed(const std::string& text) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(text.size() & 0xff), static_cast<uint8_t>(text.size() >> 8), 0, 0};
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

// A viewer that says hello, subscribes this browser once welcomed and gives
// back the key of its "push" answer (empty when none came).
boost::asio::awaitable<std::string> subscribe_with(boost::asio::io_context& io, wt::ClientConfig config,
                                                   std::string hello, std::string endpoint) {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return "";
  auto control = co_await session->open_bidi();
  if (!control) co_return "";
  const auto hello_frame = framed(hello);
  (void)co_await control->send.write(hello_frame);
  const json subscribe = {{"t", "pushSubscribe"},
                          {"subscription",
                           {{"endpoint", endpoint},
                            {"p256dh", base64::encode_url(std::string(1, '\x04') + std::string(64, 'p'))},
                            {"auth", base64::encode_url(std::string(16, 'a'))}}}};
  std::string key;
  for (int i = 0; i < 40 && key.empty(); ++i) {
    auto head = co_await control->recv.read_exact(4);
    if (!head) break;
    size_t len = (*head)[0] | ((*head)[1] << 8) | ((*head)[2] << 16) | (size_t((*head)[3]) << 24);
    auto body = co_await control->recv.read_exact(len);
    if (!body) break;
    auto msg = json::parse(std::string(body->begin(), body->end()), nullptr, false);
    if (!msg.is_object()) continue;
    if (msg["t"] == "welcome") {
      const auto frame = framed(subscribe.dump());
      (void)co_await control->send.write(frame);
    }
    if (msg["t"] == "push" && msg["key"].is_string()) key = msg["key"];
  }
  session->close(0, "done");
  co_return key;
}

std::string subscribe(const testing::AdminHost& host, const json& hello, const std::string& endpoint) {
  auto runtime = Runtime::build(2);
  if (!runtime) return "";
  auto key = testing::run_awaitable(
      **runtime,
      subscribe_with((*runtime)->context(), testing::test_host_client(host.wt_port(), host.cert_hash()), hello.dump(),
                     endpoint),
      60s);
  return key ? *key : "";
}

// A viewer that says hello and, once welcomed, sends `then` and one message
// whose refusal comes after every answer to them; true when that refusal came.
boost::asio::awaitable<bool> say_after_welcome(boost::asio::io_context& io, wt::ClientConfig config, std::string hello,
                                               std::vector<json> then) {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return false;
  auto control = co_await session->open_bidi();
  if (!control) co_return false;
  const auto hello_frame = framed(hello);
  (void)co_await control->send.write(hello_frame);
  then.push_back({{"t", "app"}, {"size", {1, 1}}});  // messages are handled in order
  bool answered = false;
  for (int i = 0; i < 200 && !answered; ++i) {
    auto head = co_await control->recv.read_exact(4);
    if (!head) break;
    size_t len = (*head)[0] | ((*head)[1] << 8) | ((*head)[2] << 16) | (size_t((*head)[3]) << 24);
    auto body = co_await control->recv.read_exact(len);
    if (!body) break;
    auto msg = json::parse(std::string(body->begin(), body->end()), nullptr, false);
    if (!msg.is_object()) continue;
    if (msg["t"] == "welcome") {
      for (const json& m : then) {
        const auto frame = framed(m.dump());
        (void)co_await control->send.write(frame);
      }
    }
    answered = msg["t"] == "error" && msg.value("msg", "") == "This isn't an app link.";
  }
  session->close(0, "done");
  co_return answered;
}

bool say(const testing::AdminHost& host, const json& hello, std::vector<json> then) {
  auto runtime = Runtime::build(2);
  if (!runtime) return false;
  auto done = testing::run_awaitable(
      **runtime,
      say_after_welcome((*runtime)->context(), testing::test_host_client(host.wt_port(), host.cert_hash()),
                        hello.dump(), std::move(then)),
      60s);
  return done && *done;
}

// What an owner and a view-only guest say of notifications is handled, and
// the host goes on serving (the program as the build script builds it ran
// these once and ended at the first).
TEST(HostPush, TheOwnersAndAGuestsNotificationMessagesLeaveTheHostServing) {
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string endpoint = "https://fcm.googleapis.com/fcm/send/owner";
  const json owner_hello = {{"t", "hello"}, {"token", host.token()}, {"device", "owner-phone"}};
  ASSERT_FALSE(subscribe(host, owner_hello, endpoint).empty()) << host.log();
  const std::vector<json> told = {{{"t", "pushSeen"}, {"endpoint", endpoint}},
                                  {{"t", "pushUnsubscribe"}, {"endpoint", endpoint}}};
  const auto link = host.owner("POST", "/admin/api/link", R"({"scope":{"view_only":true}})").data();
  const std::string url = link["url"];
  const json guest_hello = {{"t", "hello"}, {"link", url.substr(url.find("#l=") + 3)}, {"device", "guest-tablet"}};
  EXPECT_TRUE(say(host, guest_hello, told)) << host.log();
  EXPECT_TRUE(say(host, owner_hello, told)) << host.log();
  // Still serving: a new subscription is answered, and the page too.
  EXPECT_FALSE(subscribe(host, owner_hello, endpoint).empty()) << host.log();
  EXPECT_EQ(host.stranger("GET", "/config.json", "", "").status, 200) << host.log();
}

TEST(HostPush, TheOwnersNotificationLetsSomeoneIn) {
  testing::AdminHost host;
  ASSERT_NO_FATAL_FAILURE(host.start());
  const std::string owner_key = subscribe(host, {{"t", "hello"}, {"token", host.token()}, {"device", "owner-phone"}},
                                          "https://fcm.googleapis.com/fcm/send/owner");
  ASSERT_FALSE(owner_key.empty()) << host.log();

  // A link that asks the person first (loopback is never nearby, so a bare ask would not wait).
  const std::string asking_url = host.owner("POST", "/admin/api/link", R"({"scope":{"ask":true}})").data()["url"];
  const std::string asking_link = asking_url.substr(asking_url.find("#l=") + 3);
  auto asking = std::async(std::launch::async, [&] {
    return testing::visit_test_host(host.wt_port(), host.cert_hash(),
                                    json{{"t", "hello"}, {"link", asking_link}, {"device", "asking-tablet"}}.dump());
  });
  json pending;
  for (int i = 0; i < 300 && pending.empty(); ++i) {
    pending = host.stranger("GET", "/test/approvals", "", "").data()["pending"];
    if (pending.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(pending.size(), 1u) << host.log();
  const uint64_t id = pending[0]["id"];

  json note;
  for (int i = 0; i < 100 && note.is_null(); ++i) {
    const json records = host.stranger("GET", "/test/records?kind=push", "", "").data()["records"];
    for (const auto& r : records) {
      if (r["device"] == "owner-phone" && r["payload"]["notification"]["tag"] == "connect-" + std::to_string(id))
        note = r["payload"]["notification"];
    }
    if (note.is_null()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(note.is_null()) << host.stranger("GET", "/test/records?kind=push", "", "").body;
  EXPECT_EQ(note["title"], "Someone wants to connect");
  EXPECT_EQ(note["data"]["answer"]["what"], "connect");
  EXPECT_EQ(note["data"]["answer"]["id"], id);
  EXPECT_EQ(note["data"]["answer"]["yes"], "Allow");
  EXPECT_EQ(note["data"]["answer"]["no"], "Deny");

  auto act = [&](const std::string& key) {
    return host.stranger("POST", "/push/act",
                         json{{"key", key}, {"what", "connect"}, {"id", id}, {"yes", true}}.dump());
  };
  const auto allowed = act(owner_key);
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.body, R"({"ok":true})");
  ASSERT_EQ(asking.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(asking.get().welcomed());
  EXPECT_EQ(act(owner_key).body, R"({"ok":false})");  // no longer pending

  // A guest's device, subscribed through a link, holds a key of its own that answers nothing.
  const auto link = host.owner("POST", "/admin/api/link", "{}").data();
  const std::string url = link["url"];
  const std::string guest_key =
      subscribe(host, {{"t", "hello"}, {"link", url.substr(url.find("#l=") + 3)}, {"device", "guest-phone"}},
                "https://fcm.googleapis.com/fcm/send/guest");
  ASSERT_FALSE(guest_key.empty()) << host.log();
  const auto refused = act(guest_key);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"error":"unknown device"})");
  EXPECT_GE(refused.took, 300ms);
}

}  // namespace
}  // namespace quelt
