// A test-mode host from the outside: its status file, /config.json through
// curl, a WebTransport session with our own client, and a clean stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "run_program.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "webtransport/webtransport.h"
#include "wt_client.h"

namespace quelt {
namespace {

using testing::Child;

using testing::free_port;

using testing::slurp;

struct CurlAnswer {
  int status = -1;  // curl's exit status
  std::string out;
};

CurlAnswer curl(const std::string& url, const std::string& host_header = "") {
  std::string cmd = "curl -sS --max-time 10 -w '\\n%{http_code}' ";
  if (!host_header.empty()) cmd += "-H 'Host: " + host_header + "' ";
  cmd += "'" + url + "' 2>&1";
  CurlAnswer a;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return a;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) a.out.append(buf, n);
  a.status = ::pclose(p);
  return a;
}

struct SessionOutcome {
  std::string error;
  bool opened = false;
  wt::SessionClose close;
};

boost::asio::awaitable<SessionOutcome> session_outcome(boost::asio::io_context& io, wt::ClientConfig config) {
  SessionOutcome outcome;
  auto session = co_await wt::connect(io, config);
  if (!session) {
    outcome.error = session.message();
  } else {
    outcome.opened = true;
    // A hello without a token: the host refuses it and closes.
    const std::string hello = R"({"t":"hello","device":"e2e"})";
    std::vector<uint8_t> frame = {static_cast<uint8_t>(hello.size()), 0, 0, 0};
    frame.insert(frame.end(), hello.begin(), hello.end());
    auto control = co_await session->open_bidi();
    if (control) (void)co_await control->send.write(frame);
    outcome.close = co_await session->closed();
  }
  co_return outcome;
}

SessionOutcome open_session(uint16_t port, std::vector<uint8_t> hash) {
  auto runtime = Runtime::build(2);
  SessionOutcome failed;
  if (!runtime) {
    failed.error = runtime.message();
    return failed;
  }
  auto outcome =
      testing::run_awaitable(**runtime, session_outcome((*runtime)->context(), testing::test_host_client(port, hash)),
                             std::chrono::seconds(60));
  if (outcome) return *outcome;
  failed.error = "no outcome within 20 s";
  return failed;
}

TEST(HostEndToEnd, TestHostServesConfigAndWebTransportThenStops) {
  testing::TempDir dir;
  uint16_t http_port = free_port(SOCK_STREAM);
  uint16_t wt_port = free_port(SOCK_DGRAM);
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", std::to_string(http_port), "--wt-port",
              std::to_string(wt_port), "--log-dir", (dir.path() / "logs").string()},
             {"QUELT_CONFIG_DIR=" + (dir.path() / "config").string(), "QUELT_NO_MENUBAR=1"});
  auto log = [&] { return slurp(dir.path() / "logs" / "host.log") + host.err(); };

  auto status_path = dir.path() / "config" / "status.json";
  ASSERT_TRUE(host.wait_for([&] { return std::filesystem::exists(status_path); }, std::chrono::seconds(60))) << log();
  std::string base = "http://localhost:" + std::to_string(http_port);
  ASSERT_TRUE(host.wait_for([&] { return log().find("WebTransport listening on") != std::string::npos; },
                            std::chrono::seconds(60)))
      << log();
  EXPECT_NE(log().find("WebTransport listening on 127.0.0.1 udp/" + std::to_string(wt_port)), std::string::npos)
      << log();

  CurlAnswer answer;
  ASSERT_TRUE(host.wait_for(
      [&] {
        answer = curl(base + "/config.json");
        return answer.status == 0;
      },
      std::chrono::seconds(60)))
      << answer.out << log();
  auto nl = answer.out.rfind('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(answer.out.substr(nl + 1), "200") << answer.out;
  auto config = nlohmann::json::parse(answer.out.substr(0, nl), nullptr, false);
  ASSERT_FALSE(config.is_discarded()) << answer.out;
  for (const char* key : {"wtPort", "wtHost", "self", "certHash", "version", "macs", "sso", "ldap"}) {
    EXPECT_TRUE(config.contains(key)) << key << " missing from " << answer.out;
  }
  EXPECT_EQ(config["wtPort"], wt_port);
  EXPECT_TRUE(config["wtHost"].is_null());
  ASSERT_TRUE(config["certHash"].is_array());
  std::vector<uint8_t> hash = config["certHash"].get<std::vector<uint8_t>>();
  ASSERT_EQ(hash.size(), 32u);

  // The test routes answer on the same listener, HEAD and 405 included.
  auto shell = [](const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p != nullptr) ::pclose(p);
    return out;
  };
  EXPECT_EQ(shell("curl -sS -X POST --data-binary 'from curl' " + base + "/test/clipboard -w '%{http_code}'"), "200");
  EXPECT_EQ(shell("curl -sS " + base + "/test/clipboard/rich"), R"({"text":"from curl","html":null,"image":null})");
  EXPECT_EQ(shell("curl -sS -I " + base + "/test/fit -o /dev/null -w '%{http_code} %{size_download}'"), "200 0");
  EXPECT_EQ(shell("curl -sS -X PUT " + base + "/test/fit -o /dev/null -w '%{http_code}'"), "405");
  // Home-folder downloads are wired in and never open without a ticket.
  EXPECT_EQ(shell("curl -sS '" + base + "/files/raw?path=a' -o /dev/null -w '%{http_code}'"), "400");
  EXPECT_EQ(shell("curl -sS '" + base + "/files/raw?t=0&path=a' -o /dev/null -w '%{http_code}'"), "403");
  EXPECT_EQ(shell("curl -sS " + base + "/test/input"), R"({"events":[],"pastes":0})");

  // A name this computer isn't known by is refused.
  CurlAnswer foreign = curl(base + "/config.json", "elsewhere.example");
  EXPECT_NE(foreign.out.substr(foreign.out.rfind('\n') + 1), "200") << foreign.out;

  // The certificate the host serves is the one /config.json names; a viewer
  // session without a token is refused by the session's admission.
  SessionOutcome session = open_session(wt_port, hash);
  EXPECT_EQ(session.error, "");
  ASSERT_TRUE(session.opened);
  EXPECT_EQ(session.close.code, 1u);
  EXPECT_EQ(session.close.reason, "unauthorized");
  EXPECT_TRUE(host.wait_for([&] { return log().find("rejected (bad or missing token)") != std::string::npos; },
                            std::chrono::seconds(5)))
      << log();

  // Another certificate's hash is refused.
  hash[0] ^= 0xff;
  SessionOutcome wrong = open_session(wt_port, hash);
  EXPECT_FALSE(wrong.opened);

  ASSERT_EQ(::kill(host.pid(), SIGTERM), 0);
  EXPECT_EQ(host.wait(std::chrono::seconds(60)), 0) << log();
  EXPECT_EQ(::kill(-host.pid(), 0), -1);
  EXPECT_NE(curl(base + "/config.json").status, 0);
}

}  // namespace
}  // namespace quelt
