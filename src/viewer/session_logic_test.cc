#include "viewer/session_logic.h"

#include <gtest/gtest.h>

#include <cstring>

#include <nlohmann/json.hpp>

namespace quelt::viewer {
namespace {

using json = nlohmann::ordered_json;

// The hello as it goes on the wire.
json hello_sent(const HelloCredentials& creds, bool rendezvous, const std::vector<std::string>& codecs) {
  return json::parse(messages::viewer_hello_json(viewer_hello(creds, rendezvous, "GRANT", "desk", codecs)));
}

TEST(ViewerHello, KeysInOrderAndTheAskAndGrantRules) {
  const std::vector<std::string> codecs = {"h264", "opus"};
  json h = hello_sent({}, false, codecs);
  std::vector<std::string> keys;
  for (const auto& [k, v] : h.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"t", "token", "device", "codecs", "cursor", "acks", "ua", "link", "pass",
                                            "ask", "grant"}));
  EXPECT_EQ(h["device"], "Quelt app on desk");
  // The decodable codecs, then the resend requests the reassembler makes.
  EXPECT_EQ(h["codecs"], json({"h264", "opus", "nack"}));
  EXPECT_EQ(h["cursor"], false);
  EXPECT_EQ(h["acks"], true);
  EXPECT_EQ(h["ua"], "Quelt app (Linux)");

  struct Case {
    HelloCredentials creds;
    bool rendezvous;
    bool ask;
    json grant;
  };
  const Case cases[] = {
      {{}, false, true, nullptr},
      {{}, true, false, "GRANT"},
      {{"tok", std::nullopt, std::nullopt}, false, false, nullptr},
      {{std::nullopt, "lnk", std::nullopt}, true, false, nullptr},
      {{std::nullopt, std::nullopt, "pass"}, false, false, nullptr},
  };
  for (const auto& c : cases) {
    json m = hello_sent(c.creds, c.rendezvous, codecs);
    EXPECT_EQ(m["ask"], c.ask) << m.dump();
    EXPECT_EQ(m["grant"], c.grant) << m.dump();
  }
  // A grant that could not be drawn is none at all.
  EXPECT_TRUE(json::parse(messages::viewer_hello_json(viewer_hello({}, true, "", "desk", codecs)))["grant"].is_null());
  // A saved token and a link are both sent.
  json both = hello_sent({"tok", "lnk", std::nullopt}, false, codecs);
  EXPECT_EQ(both["token"], "tok");
  EXPECT_EQ(both["link"], "lnk");
  EXPECT_TRUE(both["pass"].is_null());
}

TEST(ViewerHello, UnauthorizedTexts) {
  EXPECT_EQ(unauthorized_text("desk", true, false), "desk didn't take that access token.");
  EXPECT_EQ(unauthorized_text("desk", true, true), "desk didn't take that access token.");
  EXPECT_EQ(unauthorized_text("Remote computer", false, true), "Remote computer needs its own sign-in the first time.");
  EXPECT_EQ(unauthorized_text("desk", false, false),
            "desk didn't let this computer in. Connect from the same network and allow it there, sign in to "
            "Tailscale as the same person on both, or open a link from it.");
}

// The page takes the grant's digest (SHA-256 of the tagged secret), never the secret.
TEST(ViewerHello, TheAccountPasskeyPageNamesTheHostAndTheGrantsDigest) {
  const std::string digest = "8F128Q86HzXcq-4Cwco0opKGkoww5kU-lxdwY4liq18";
  for (const char* service : {"https://account.example", "https://account.example//"}) {
    EXPECT_EQ(account_passkey_address(service, "h0st-Id_", "viewer secret"),
              "https://account.example/computers#grant=h0st-Id_." + digest)
        << service;
  }
}

TEST(RttEstimate, BaseSmoothingAndClockOffset) {
  RttEstimate e;
  viewer_rtt_estimate(e, 100, 120, 5'000'000);  // rtt 20
  EXPECT_TRUE(e.has_base);
  EXPECT_DOUBLE_EQ(e.smoothed_rtt_ms, 20);
  EXPECT_DOUBLE_EQ(e.base_rtt_ms, 20);
  EXPECT_DOUBLE_EQ(e.clock_offset_us, 5'000'000 - 110'000);
  // 1.3 x base: the base creeps up 1 %, the offset stays.
  viewer_rtt_estimate(e, 200, 226, 9'999'999);
  EXPECT_DOUBLE_EQ(e.base_rtt_ms, 20.2);
  EXPECT_DOUBLE_EQ(e.clock_offset_us, 5'000'000 - 110'000);
  EXPECT_DOUBLE_EQ(e.smoothed_rtt_ms, 0.2 * 26 + 0.8 * 20);
  // Within 20 %: taken as the new base, with its offset.
  viewer_rtt_estimate(e, 300, 324, 7'000'000);
  EXPECT_DOUBLE_EQ(e.base_rtt_ms, 24);
  EXPECT_DOUBLE_EQ(e.clock_offset_us, 7'000'000 - 312'000);
  // An echo from the future counts as 0.
  RttEstimate f;
  viewer_rtt_estimate(f, 500, 400, 0);
  EXPECT_DOUBLE_EQ(f.smoothed_rtt_ms, 0);
  EXPECT_DOUBLE_EQ(f.base_rtt_ms, 0);
  // An absurd value is bounded for the reassemblers, ordinary ones pass.
  RttEstimate g;
  g.smoothed_rtt_ms = 1e300;
  EXPECT_EQ(rtt_deadline(g), std::chrono::milliseconds(60'000));
  g.smoothed_rtt_ms = 35.7;
  EXPECT_EQ(rtt_deadline(g), std::chrono::milliseconds(35));
}

TEST(ViewerSession, PingDatagramLayout) {
  Bytes d = ping_datagram(1234.5);
  ASSERT_EQ(d.size(), 16u);
  EXPECT_EQ(d[0], 2);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(d[i], 0);
  double back;
  std::memcpy(&back, d.data() + 8, 8);
  EXPECT_EQ(back, 1234.5);
}

TEST(ViewerSession, InputPermission) {
  EXPECT_TRUE(viewer_input_allowed(std::nullopt));
  messages::server::Welcome welcome;
  welcome.perms.owner = true;
  EXPECT_FALSE(viewer_input_allowed(welcome));
  welcome.perms.input = true;
  EXPECT_TRUE(viewer_input_allowed(welcome));
}

TEST(ViewerSession, MessagesAfterTheWelcome) {
  messages::server::Welcome welcome;
  welcome.audio = true;
  const messages::client::Viewport viewport{{messages::client::SizePair{1280, 720}}};
  auto texts = [](const std::vector<messages::ClientMsg>& v) {
    std::string out;
    for (const auto& m : v) out += quelt::json::to_json(m) + ";";
    return out;
  };
  messages::server::Welcome silent;
  silent.audio = false;
  EXPECT_EQ(texts(after_welcome_messages(welcome, std::nullopt, true, false, 60.0)), "");
  EXPECT_EQ(texts(after_welcome_messages(welcome, viewport, false, true, 120.0)),
            R"({"t":"viewport","streams":[[1280,720]]};{"t":"video","on":false};{"t":"refresh","hz":120.0};)"
            R"({"t":"audio","on":true};)");
  EXPECT_EQ(texts(after_welcome_messages(welcome, std::nullopt, true, false, 69.0)), R"({"t":"refresh","hz":69.0};)");
  EXPECT_EQ(texts(after_welcome_messages(welcome, std::nullopt, true, false, 68.0)), "");
  EXPECT_EQ(texts(after_welcome_messages(silent, std::nullopt, true, true, std::nullopt)), "");
}

TEST(ViewerTask, BackoffSequenceAndReset) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  Backoff b;
  std::vector<int64_t> waits;
  for (int i = 0; i < 8; ++i) {
    waits.push_back(b.after_attempt(milliseconds(50)).count());
    b.grow();
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{300, 600, 1200, 2400, 4800, 5000, 5000, 5000}));
  EXPECT_EQ(b.after_attempt(seconds(11)).count(), 300);  // a session that stayed up
  b.grow();
  b.grow();
  EXPECT_EQ(b.after_attempt(seconds(9)).count(), 1200);   // one that didn't
  EXPECT_EQ(b.after_attempt(seconds(10)).count(), 1200);  // exactly 10 s doesn't count
}

}  // namespace
}  // namespace quelt::viewer
