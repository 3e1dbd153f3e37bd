#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "base/number.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "fleet/service_http.h"
#include "settings/store.h"
#include "state/host_key.h"
#include "state/remote_switch.h"
#include "testing/config_env.h"
#include "testing/temp_dir.h"

namespace quelt {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using json = nlohmann::json;

struct Seen {
  std::string method;
  std::string target;
  std::string authorization;
  std::string body;
};

// The account service as far as these requests go: a loopback HTTP server
// answering each request with what the test's handler says.
class FakeService {
 public:
  using Handler = std::function<std::pair<int, std::string>(const Seen&)>;

  FakeService() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeService() {
    stop_ = true;
    asio::io_context io;
    asio::ip::tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  std::string base(std::string_view tail = "/") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(tail);
  }
  void answer(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) continue;
      Seen s{std::string(req.method_string()), std::string(req.target()), std::string(req[http::field::authorization]),
             req.body()};
      Handler handler;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(s);
        handler = handler_;
      }
      auto [status, body] = handler ? handler(s) : std::pair{404, std::string()};
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.body() = body;
      res.prepare_payload();
      http::write(socket, res, ec);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

std::string g_base;

class FleetAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    use_base(service_.base("//"));
    ASSERT_TRUE(remote_set_enabled(true));
    fs::create_directories(env_.config() / "fleet");
  }
  // The service base every call reads, as QUELT_BASE gives it.
  static void use_base(const std::string& base) {
    g_base = base;
    ::setenv("QUELT_BASE", base.c_str(), 1);
  }
  static bool signed_by_host(const std::string& text, const std::string& sig) {
    auto key = host_key_load_or_create("host-key.pk8");
    auto raw = base64::decode_url(sig);
    return key && raw &&
           key->verify(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                       std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw->data()), raw->size()));
  }

  testing::ScopedEnv base_env_{"QUELT_BASE", std::nullopt};
  testing::ConfigEnv env_;
  FakeService service_;
};

TEST_F(FleetAccount, AClaimIsSignedAndCarriesTheOpenerPart) {
  // 63 plain characters then two of two bytes: cut after the first of those.
  const std::string name = std::string(63, 'n') + "\xc3\xa9\xc3\xa9";
  service_.answer([](const Seen&) {
    return std::pair{200, R"({"url": "https://svc.test/claim?c=1", "expires": 77})"};
  });
  auto claim = fleet_claim(name);
  ASSERT_TRUE(claim) << claim.message();
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/claims");
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(seen[0].body.find("\"key\""), 1u);  // members in their order: key first
  EXPECT_LT(seen[0].body.find("\"code\""), seen[0].body.find("\"ts\""));
  EXPECT_LT(seen[0].body.find("\"name\""), seen[0].body.find("\"sig\""));
  EXPECT_EQ(body["name"], std::string(63, 'n') + "\xc3\xa9");
  EXPECT_EQ(claim->name, body["name"]);
  EXPECT_EQ(body["key"], host_key_load_or_create("host-key.pk8")->public_b64url());
  EXPECT_EQ(body["code"].get<std::string>().size(), 43u);
  const std::string text = "quelt-claim-v1\n" + body["code"].get<std::string>() + "\n" +
                           std::to_string(body["ts"].get<uint64_t>()) + "\n" + body["name"].get<std::string>();
  EXPECT_TRUE(signed_by_host(text, body["sig"]));
  EXPECT_FALSE(signed_by_host(text + " ", body["sig"]));
  EXPECT_EQ(claim->expires, 77u);
  const json enrollment = json::parse(env_.read("fleet/enroll-open.json"));
  EXPECT_EQ(claim->url,
            "https://svc.test/claim?c=1&open=" + *fleet_host_id() + "." + enrollment["pin"].get<std::string>());
  EXPECT_EQ(enrollment["pin"].get<std::string>().size(), 22u);
  EXPECT_NEAR(static_cast<double>(enrollment["expires"].get<uint64_t>()), static_cast<double>(unix_time_s() + 900), 5);

  // Switched off: the service's link as it came.
  Settings s = settings_load();
  s.account_open_off = true;
  ASSERT_TRUE(settings_save(s));
  claim = fleet_claim("desk");
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->url, "https://svc.test/claim?c=1");
  s.account_open_off = false;
  ASSERT_TRUE(settings_save(s));
  env_.machine_policy(R"({"GuestLinks": 0})");
  EXPECT_EQ(fleet_claim("desk")->url, "https://svc.test/claim?c=1");

  ASSERT_TRUE(remote_set_enabled(false));
  EXPECT_EQ(fleet_claim("desk").message(),
            "remote access is off, and your account opens computers over it. Turn it on with: quelt remote on");
}

TEST_F(FleetAccount, WhatTheServiceAnswersBecomes) {
  const struct {
    int status;
    const char* body;
    const char* want;
  } cases[] = {
      {200, "not json", "no link in the answer"},
      {201, R"({"url": 5})", "no link in the answer"},
      {403, R"({"error": "that computer is on another account"})", "that computer is on another account"},
      {500, R"({"error": 5})", "the server said no"},
      {302, "", "the server said no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    service_.answer([&](const Seen&) { return std::pair{c.status, std::string(c.body)}; });
    auto claim = fleet_claim("desk");
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.message(), c.want);
  }
  // Nothing listening: "reach" and the base as configured.
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  use_base("http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/");
  closed.close();
  auto posted = fleet_post_json("/api/claims", "{}");
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.message().rfind("reach " + g_base + ": ", 0), 0u) << posted.message();
  // Plain http goes nowhere but loopback; nothing is sent.
  use_base("http://192.0.2.1:9");
  posted = fleet_post_json("/api/claims", "{}");
  EXPECT_EQ(posted.message(), "reach http://192.0.2.1:9: plain http reaches only this computer's own addresses");
}

TEST_F(FleetAccount, UnclaimDropsThePinsFirst) {
  for (const char* name :
       {"fleet/openers.json", "fleet/managers.json", "fleet/enroll.json", "fleet/enroll-open.json"}) {
    env_.write_config(name, "[]");
  }
  service_.answer([](const Seen&) { return std::pair{503, std::string()}; });
  EXPECT_EQ(fleet_unclaim().message(), "the server said no");
  for (const char* name :
       {"fleet/openers.json", "fleet/managers.json", "fleet/enroll.json", "fleet/enroll-open.json"}) {
    EXPECT_EQ(env_.read(name), "<missing>") << name;
  }
  service_.answer([](const Seen&) { return std::pair{200, R"({"removed": 2})"}; });
  EXPECT_EQ(*fleet_unclaim(), 2u);
  const json body = json::parse(service_.seen().back().body);
  EXPECT_EQ(service_.seen().back().target, "/api/claims/remove");
  EXPECT_TRUE(signed_by_host("quelt-unclaim-v1\n" + std::to_string(body["ts"].get<uint64_t>()), body["sig"]));
  service_.answer([](const Seen&) { return std::pair{200, R"({"removed": "2"})"}; });
  EXPECT_EQ(*fleet_unclaim(), 0u);
}

TEST_F(FleetAccount, SignInSignOutAndTheComputers) {
  const uint64_t expires = unix_time_s() + 600;
  service_.answer([&](const Seen& s) {
    if (s.target == "/api/app/logins") {
      return std::pair{200, json{{"url", "https://svc.test/login"}, {"expires", expires}}.dump()};
    }
    return std::pair{202, std::string()};
  });
  auto login = fleet_app_login_start("desk");
  ASSERT_TRUE(login) << login.message();
  EXPECT_EQ(login->url, "https://svc.test/login");
  EXPECT_EQ(login->base, g_base);
  const json start = json::parse(service_.seen().back().body);
  const std::string login_text = "quelt-app-login-v1\n" + login->secret;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(login_text.data()), login_text.size(), digest);
  EXPECT_EQ(start["code"], base64::encode_url(std::span<const unsigned char>(digest, sizeof digest)));
  EXPECT_EQ(start["name"], "desk");
  EXPECT_EQ(start.dump().find(login->secret), std::string::npos);

  auto pending = account_sign_in_finish(*login);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(*pending);
  EXPECT_EQ(json::parse(service_.seen().back().body), json({{"secret", login->secret}}));
  EXPECT_FALSE(fleet_account_load());

  service_.answer([](const Seen& s) {
    if (s.target == "/api/app/token") return std::pair{200, std::string(R"({"token": "tok-1"})")};
    if (s.target == "/api/app/computers" && s.authorization == "Bearer tok-1") {
      return std::pair{200, std::string(R"({"computers": [
        {"id": "a", "key": "ka", "name": "one", "online": true},
        {"id": "b", "key": "kb", "name": "two", "online": "yes"},
        {"id": "c", "key": "kc"}, 5]})")};
    }
    return std::pair{401, std::string()};
  });
  auto done = account_sign_in_finish(*login);
  ASSERT_TRUE(done) << done.message();
  EXPECT_TRUE(*done);
  EXPECT_EQ(fs::status(env_.config() / "account.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto account = fleet_account_load();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->token, "tok-1");

  auto computers = fleet_account_computers();
  ASSERT_TRUE(computers) << computers.message();
  ASSERT_TRUE(*computers);
  ASSERT_EQ((*computers)->size(), 2u);
  EXPECT_EQ((**computers)[0].name, "one");
  EXPECT_TRUE((**computers)[0].online);
  EXPECT_FALSE((**computers)[1].online);

  // Another base hides the account; signing out then sends nothing.
  const std::string base = g_base;
  use_base(base + "x");
  EXPECT_FALSE(fleet_account_load());
  use_base(base);
  const size_t before = service_.seen().size();
  fleet_sign_out();
  EXPECT_EQ(service_.seen().size(), before + 1);
  EXPECT_EQ(service_.seen().back().method, "DELETE");
  EXPECT_EQ(service_.seen().back().target, "/api/app/session");
  EXPECT_EQ(service_.seen().back().authorization, "Bearer tok-1");
  EXPECT_EQ(env_.read("account.json"), "<missing>");

  env_.write_config("account.json", json{{"base", g_base}, {"token", "old"}}.dump());
  computers = fleet_account_computers();
  ASSERT_TRUE(computers);
  EXPECT_FALSE(*computers);  // the 401 signed out
  EXPECT_EQ(env_.read("account.json"), "<missing>");

  env_.write_config("account.json", json{{"base", "https://elsewhere"}, {"token", "t"}}.dump());
  const size_t count = service_.seen().size();
  fleet_sign_out();
  EXPECT_EQ(service_.seen().size(), count);
  EXPECT_EQ(env_.read("account.json"), "<missing>");

  AppLogin late = *login;
  late.expires = 0;
  EXPECT_EQ(account_sign_in_finish(late).message(), "That took too long. Sign in again.");
}

std::string fake_facts(bool managed) {
  return std::string(
             R"({"os":"Debian GNU/Linux 12","model":"ThinkPad X1 Carbon","chip":"Intel Core i7-1365U","ram_gb":64,)") +
         R"("disk_total_gb":994,"disk_free_gb":412,"filevault":true,"firewall":false,"uptime_h":52,"battery":83,)" +
         R"("version":"0.21.0","managed":)" + (managed ? "true" : "false") + "}";
}

TEST_F(FleetAccount, ReportsAreSignedAndLeaveTheirTime) {
  testing::ScopedEnv fake("QUELT_FLEET_FAKE", "");
  service_.answer([](const Seen&) { return std::pair{200, std::string("{}")}; });
  auto sent = fleet_report_build(FleetReportKind::kReport);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ(*sent, fake_facts(false));
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/fleet/report");
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(seen[0].body.find("{\"key\":"), 0u);
  EXPECT_LT(seen[0].body.find("\"data\""), seen[0].body.find("\"sig\""));
  EXPECT_EQ(body["data"], fake_facts(false));
  const std::string ts = std::to_string(body["ts"].get<uint64_t>());
  EXPECT_TRUE(signed_by_host("quelt-fleet-v1\n" + ts + "\n" + fake_facts(false), body["sig"]));
  auto last = parse_decimal<uint64_t>(env_.read("fleet/last"));
  ASSERT_TRUE(last);
  EXPECT_NEAR(static_cast<double>(*last), static_cast<double>(unix_time_s()), 5);

  // The empty report: nothing to sign but the time, and `last` stays.
  env_.write_config("fleet/last", "12");
  env_.write_config("fleet/managers.json", R"([{"cred": "a", "key": "k", "added": 1}])");
  sent = fleet_report_build(FleetReportKind::kDelete);
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, fake_facts(true));
  const json empty = json::parse(service_.seen().back().body);
  EXPECT_EQ(empty["data"], "");
  EXPECT_TRUE(signed_by_host("quelt-fleet-v1\n" + std::to_string(empty["ts"].get<uint64_t>()) + "\n", empty["sig"]));
  EXPECT_EQ(env_.read("fleet/last"), "12");

  // A refusal other than "few seconds" is not tried again.
  service_.answer([](const Seen&) { return std::pair{400, std::string(R"({"error": "not on an account"})")}; });
  const size_t before = service_.seen().size();
  EXPECT_EQ(fleet_report_build(FleetReportKind::kReport).message(), "not on an account");
  EXPECT_EQ(service_.seen().size(), before + 1);
  EXPECT_EQ(env_.read("fleet/last"), "12");
}

TEST_F(FleetAccount, TheReportActionSaysWhatWasSent) {
  testing::ScopedEnv fake("QUELT_FLEET_FAKE", "");
  service_.answer([](const Seen&) { return std::pair{200, std::string("{}")}; });
  auto done = fleet_run_action("report", "");
  ASSERT_TRUE(done) << done.message();
  EXPECT_EQ(done->message, "Details sent: ThinkPad X1 Carbon Debian GNU/Linux 12.");
  EXPECT_EQ(done->after, FleetAfterStep::kNone);
  service_.answer([](const Seen&) { return std::pair{500, std::string()}; });
  EXPECT_EQ(fleet_run_action("report", "").message(), "the server said no");
}

TEST_F(FleetAccount, AReportRefusedForAFewSecondsIsSentOnceMore) {
  testing::ScopedEnv fake("QUELT_FLEET_FAKE", "1");
  std::atomic<int> calls{0};
  service_.answer([&](const Seen&) {
    if (calls++ == 0) return std::pair{429, std::string(R"({"error": "wait a few seconds"})")};
    return std::pair{200, std::string("{}")};
  });
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(fleet_report_build(FleetReportKind::kReport));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5500));
  auto seen = service_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_GE(json::parse(seen[1].body)["ts"].get<uint64_t>(), json::parse(seen[0].body)["ts"].get<uint64_t>() + 5);
  EXPECT_NE(env_.read("fleet/last"), "<missing>");
}

TEST_F(FleetAccount, TheRealFactsOfThisComputer) {
  service_.answer([](const Seen&) { return std::pair{200, std::string("{}")}; });
  auto sent = fleet_report_build(FleetReportKind::kReport);
  ASSERT_TRUE(sent) << sent.message();
  const json facts = json::parse(*sent);
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  uint64_t kib = 0;
  meminfo >> label >> kib;
  ASSERT_EQ(label, "MemTotal:");
  EXPECT_EQ(facts["ram_gb"], (kib * 1024 + (uint64_t{1} << 29)) >> 30);
  double up = 0;
  std::ifstream("/proc/uptime") >> up;
  EXPECT_NEAR(facts["uptime_h"].get<double>(), static_cast<uint64_t>(up) / 3600, 1);
  EXPECT_EQ(facts["version"], "0.21.0");
  EXPECT_EQ(facts["managed"], false);
  EXPECT_TRUE(facts["battery"].is_null() || facts["battery"].get<int>() <= 100);
  EXPECT_FALSE(facts["os"].get<std::string>().empty());
}

TEST_F(FleetAccount, AReportIsDueWhenOnAndNoneWasSentForFifteenMinutes) {
  EXPECT_FALSE(fleet_report_due());
  ASSERT_TRUE(fleet_set_enabled(true));
  EXPECT_TRUE(fleet_report_due());
  const struct {
    uint64_t ago;
    bool due;
  } cases[] = {{0, false}, {899, false}, {900, true}, {5000, true}};
  for (const auto& c : cases) {
    env_.write_config("fleet/last", std::to_string(unix_time_s() - c.ago));
    EXPECT_EQ(fleet_report_due(), c.due) << c.ago;
  }
  env_.write_config("fleet/last", "-5");
  EXPECT_TRUE(fleet_report_due());
  ASSERT_TRUE(fleet_set_enabled(false));
  EXPECT_FALSE(fleet_report_due());
}

// The loop with its times shortened: one report once reporting is on, none
// again before the period has passed.
TEST_F(FleetAccount, TheLoopReportsOnceAPeriod) {
  testing::ScopedEnv fake("QUELT_FLEET_FAKE", "");
  service_.answer([](const Seen&) { return std::pair{200, std::string("{}")}; });
  std::atomic<int> ticks{0};
  std::atomic<int> at_enable{-1};
  std::thread loop([&] {
    fleet_report_loop({std::chrono::milliseconds(20), 3600}, [&] {
      const int n = ++ticks;
      if (n == 5) {
        EXPECT_TRUE(fleet_set_enabled(true));
        at_enable = static_cast<int>(service_.seen().size());
      }
      return n >= 30;
    });
  });
  loop.join();
  EXPECT_EQ(at_enable, 0);
  EXPECT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(json::parse(service_.seen()[0].body)["data"], fake_facts(false));
}

// A self-signed certificate for "localhost", PEM key then PEM certificate.
std::pair<std::string, std::string> self_signed() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  auto key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  auto cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {key_pem, cert_pem};
}

// HTTPS to a server whose certificate no root vouches for goes no further
// than the handshake: no request is sent.
TEST(ServiceHttp, AnUntrustedCertificateIsRefused) {
  auto [key_pem, cert_pem] = self_signed();
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_server);
  ctx.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem);
  ctx.use_certificate(asio::buffer(cert_pem), asio::ssl::context::pem);
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const uint16_t port = acceptor.local_endpoint().port();
  std::atomic<bool> got_request{false};
  std::thread server([&] {
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, ctx);
    boost::system::error_code ec;
    acceptor.accept(stream.next_layer(), ec);
    if (ec) return;
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(stream, buffer, req, ec);
    if (!ec) got_request = true;
  });
  ServiceRequest request;
  request.url = "https://localhost:" + std::to_string(port) + "/api/claims";
  request.json_body = "{}";
  request.limit = std::chrono::seconds(5);
  auto answer = service_request(request);
  server.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message().rfind("TLS failure reaching " + request.url + ": ", 0), 0u) << answer.message();
  EXPECT_FALSE(got_request);
}

}  // namespace
}  // namespace quelt
