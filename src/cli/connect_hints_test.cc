// The closing step of the guided setup over a configuration folder of the
// test's own: the 7-day link from anywhere (stored with its grant), the
// policy that forbids it, the tailnet address and token, the local address.
#include "cli/connect_hints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "access/test_env.h"
#include "cli/qr.h"

namespace quelt::cli {
namespace {

class WrittenTerminal final : public Terminal {
 public:
  bool connected() override { return true; }
  bool plain() override { return true; }
  int width() override { return 200; }
  Result<void> write(std::string_view text) override {
    if (broken) return make_error("the terminal closed");
    out += text;
    return {};
  }
  Result<void> keys_begin() override { return {}; }
  Result<KeyPress> read_key() override { return make_error("no keys"); }
  void keys_end() override {}
  Result<void> cursor_hide() override { return {}; }
  void cursor_show() override {}
  std::string out;
  bool broken = false;
};

constexpr uint64_t kNow = 1'800'000'000;
constexpr const char* kClosing = "All set. Problems or ideas? quelt feedback \"\xE2\x80\xA6\"";

ConnectHintsOps ops(std::optional<Status> status, std::optional<std::string> ip = std::nullopt) {
  ConnectHintsOps o = connect_hints_ops_default();
  o.read_status = [status] { return status; };
  o.now = [] { return kNow; };
  o.local_ip = [ip] { return ip; };
  return o;
}

Status running(std::string url, uint64_t age = 1) {
  Status s;
  s.url = std::move(url);
  s.updated = kNow - age;
  return s;
}

TEST(ConnectHints, ALinkFromAnywhereForSevenDays) {
  testing::AccessEnv env;
  WrittenTerminal t;
  Prompts p(t);
  ASSERT_TRUE(setup_connect_hints(std::nullopt, p, ops(running("http://127.0.0.1:8080/"), "192.168.4.2")));
  auto store = nlohmann::json::parse(env.read());
  ASSERT_EQ(store["links"].size(), 1u) << env.read();
  EXPECT_EQ(store["links"][0]["grant_secs"], 604800) << env.read();
  EXPECT_EQ(env.read("remote/enabled"), "1");  // remote access is on for a link from anywhere
  EXPECT_NE(t.out.find("Connect from your iPad"), std::string::npos) << t.out;
  const std::string before_url = "Point the iPad's camera here, or open the link on it:\n";
  const auto url_at = t.out.find(before_url);
  ASSERT_NE(url_at, std::string::npos) << t.out;
  // The line after it, behind the note's bar: the link, whose token the store holds.
  const auto line_at = url_at + before_url.size();
  std::string url = t.out.substr(line_at, t.out.find('\n', line_at) - line_at);
  url = url.substr(url.find("  ") + 2);
  const auto token_at = url.find("&l=");
  ASSERT_NE(token_at, std::string::npos) << url;
  EXPECT_TRUE(url.starts_with("https://quelt.example.net/app/#r=")) << url;
  EXPECT_EQ(store["links"][0]["hash"], token_sha256_hex(url.substr(token_at + 3))) << env.read();
  // The code drawn above it is the link's, row by row.
  const std::string qr = qr_text(url);
  for (size_t at = 0; at < qr.size();) {
    size_t end = qr.find('\n', at);
    if (end == std::string::npos) end = qr.size();
    EXPECT_NE(t.out.find("  " + qr.substr(at, end - at) + "\n"), std::string::npos);
    at = end + 1;
  }
  EXPECT_NE(t.out.find("Works from any network, on one device, within 15 minutes, and gives that device 7 days."),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("Make another any time: quelt link"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("enter its address there: 192.168.4.2"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(kClosing), std::string::npos) << t.out;
  EXPECT_LT(t.out.find("Make another"), t.out.find(kClosing));
}

TEST(ConnectHints, AForbiddenLinkWarnsAndPointsHere) {
  testing::AccessEnv env;
  env.machine_policy(R"({"GuestLinks": 0})");
  WrittenTerminal t;
  Prompts p(t);
  ASSERT_TRUE(setup_connect_hints(std::nullopt, p, ops(std::nullopt)));
  EXPECT_NE(t.out.find("Couldn't make a link: guest links (quelt link): turned off by your organization"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("Use Quelt on this computer"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Open http://localhost:8080/ to try it here."), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find("Machines on this network"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(kClosing), std::string::npos) << t.out;
}

TEST(ConnectHints, TheTailnetAddressAndToken) {
  testing::AccessEnv env;
  env.write_config("token", "owner-token-123456\n");
  const std::string own = "https://desk.tail1234.ts.net:8443/";
  WrittenTerminal t;
  Prompts p(t);
  ASSERT_TRUE(setup_connect_hints("desk.tail1234.ts.net", p, ops(running(own))));
  EXPECT_NE(t.out.find("Scan this, or open " + own + " on any device signed in to your Tailscale."), std::string::npos)
      << t.out;
  // A row of the code's own, as the note prints each line behind its bar.
  const std::string qr = qr_text(own);
  const size_t row = qr.find('\n', qr.size() / 2) + 1;
  ASSERT_GT(row, 0u);
  EXPECT_NE(t.out.find(qr.substr(row, qr.find('\n', row) - row)), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("Devices outside your tailnet need this token: owner-token-123456"), std::string::npos) << t.out;
  EXPECT_FALSE(std::filesystem::exists(env.store()));

  // No token file: the token is empty.
  std::filesystem::remove(env.config() / "token");
  WrittenTerminal bare;
  Prompts q(bare);
  ASSERT_TRUE(setup_connect_hints("desk", q, ops(std::nullopt)));
  EXPECT_NE(bare.out.find("open https://desk:8080/ on any device"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("need this token: \n"), std::string::npos) << bare.out;
}

TEST(ConnectHints, TailnetWebUrl) {
  const std::string own = "https://desk.ts.net:8443/";
  EXPECT_EQ(tailnet_web_url("desk.ts.net", running(own, 5), kNow), own);
  EXPECT_EQ(tailnet_web_url("desk.ts.net", running(own, 6), kNow), "https://desk.ts.net:8080/");
  EXPECT_EQ(tailnet_web_url("other", running(own), kNow), "https://other:8080/");
  EXPECT_EQ(tailnet_web_url("desk", std::nullopt, kNow), "https://desk:8080/");
}

TEST(ConnectHints, ATerminalThatFailsEndsTheStep) {
  testing::AccessEnv env;
  WrittenTerminal t;
  t.broken = true;
  Prompts p(t);
  auto r = setup_connect_hints("desk", p, ops(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the terminal closed");
}

}  // namespace
}  // namespace quelt::cli
