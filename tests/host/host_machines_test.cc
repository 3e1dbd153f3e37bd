// The machines list and the web app manifest of a test host, through curl:
// a fake `tailscale` on PATH reports the tailnet, and a second test host on
// 127.0.0.2 serving HTTPS with a certificate of the test's own CA stands in
// for the owner's other computer. The owner, on a tailnet device, gets in
// without a token.
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "base/runtime.h"
#include "platform/process.h"
#include "run_program.h"
#include "testing/fake_tailscale.h"
#include "testing/free_port.h"
#include "testing/run_awaitable.h"
#include "testing/temp_dir.h"
#include "webtransport/webtransport.h"
#include "wt_client.h"

namespace quelt {
namespace {

using Json = nlohmann::ordered_json;
using testing::Child;

// A program's standard output ("" when it couldn't start).
std::string run(const std::string& program, const std::vector<std::string>& args) {
  ProcessCommand cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.timeout = std::chrono::seconds(30);
  auto out = process_run(cmd);
  return out ? out->out : std::string();
}

std::string curl(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-sS", "--max-time", "10"};
  all.insert(all.end(), args.begin(), args.end());
  return run("curl", all);
}

// The body, a "|" and the status code.
std::string curl_status(const std::string& url) { return curl({"-w", "|%{http_code}", url}); }

// A CA and a certificate it signed for 127.0.0.2.
struct TestCa {
  std::filesystem::path ca, cert, key;
  explicit TestCa(const std::filesystem::path& dir)
      : ca(dir / "ca.crt"), cert(dir / "peer.crt"), key(dir / "peer.key") {
    const auto ca_key = dir / "ca.key", csr = dir / "peer.csr", ext = dir / "peer.ext";
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.2\n";
    run("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=Test CA", "-keyout", ca_key.string(), "-out", ca.string()});
    run("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                    "/CN=127.0.0.2", "-keyout", key.string(), "-out", csr.string()});
    run("openssl", {"x509", "-req", "-in", csr.string(), "-CA", ca.string(), "-CAkey", ca_key.string(),
                    "-CAcreateserial", "-days", "2", "-extfile", ext.string(), "-out", cert.string()});
  }
};

std::string port_text(uint16_t port) { return std::to_string(port); }

// The body of `url` once the host answers it with 200; empty when it never did.
std::string body_once_served(Child& host, const std::string& url) {
  std::string answer;
  if (!host.wait_for(
          [&] {
            answer = curl_status(url);
            return answer.ends_with("|200");
          },
          std::chrono::seconds(60))) {
    ADD_FAILURE() << url << " wasn't served: " << answer;
    return "";
  }
  return answer.substr(0, answer.size() - 4);
}

Json machine(const char* name, const std::string& dns, const char* os, bool online, bool self, bool quelt, Json wt_port,
             Json macs) {
  return Json{{"name", name}, {"dns", dns},     {"os", os},           {"online", online},
              {"self", self}, {"quelt", quelt}, {"wt_port", wt_port}, {"macs", macs}};
}

// The first message a viewer gets after a hello without a token.
boost::asio::awaitable<std::string> first_message(boost::asio::io_context& io, wt::ClientConfig config) {
  auto session = co_await wt::connect(io, config);
  if (!session) co_return "no session: " + session.message();
  auto control = co_await session->open_bidi();
  if (!control) co_return "no control stream";
  const std::string hello = R"({"t":"hello","device":"owner's laptop"})";
  std::vector<uint8_t> frame = {static_cast<uint8_t>(hello.size()), 0, 0, 0};
  frame.insert(frame.end(), hello.begin(), hello.end());
  if (!co_await control->send.write(frame)) co_return "hello not sent";
  auto head = co_await control->recv.read_exact(4);
  if (!head) co_return "no answer: " + head.message();
  const size_t size = (*head)[0] | (*head)[1] << 8 | (*head)[2] << 16 | static_cast<size_t>((*head)[3]) << 24;
  auto body = co_await control->recv.read_exact(size);
  if (!body) co_return "no answer: " + body.message();
  co_return std::string(body->begin(), body->end());
}

std::string viewer_first_message(uint16_t port, std::vector<uint8_t> hash) {
  auto runtime = Runtime::build(2);
  if (!runtime) return runtime.message();
  auto asking = first_message((*runtime)->context(), testing::test_host_client(port, std::move(hash)));
  auto got = testing::run_awaitable(**runtime, std::move(asking), std::chrono::seconds(60));
  return got ? *got : "no answer within 60 s";
}

const char* kStatus = R"({
  "BackendState": "Running",
  "Self": {"UserID": 7, "HostName": "desk", "DNSName": "desk.tn1.ts.net.", "OS": "linux",
           "TailscaleIPs": ["127.0.0.1"]},
  "User": {"7": {"LoginName": "owner@example.com"}},
  "Peer": {
    "n1": {"UserID": 7, "HostName": "laptop", "DNSName": "127.0.0.2.", "OS": "linux", "Online": true},
    "n2": {"UserID": 7, "HostName": "tower", "DNSName": "tower.tn1.ts.net.", "OS": "windows", "Online": false},
    "n3": {"UserID": 7, "HostName": "phone", "DNSName": "phone.tn1.ts.net.", "OS": "iOS", "Online": true},
    "n4": {"UserID": 8, "HostName": "theirs", "DNSName": "theirs.tn1.ts.net.", "OS": "linux", "Online": true},
    "n5": {"UserID": 7, "HostName": "nas", "DNSName": "127.0.0.3", "OS": "linux", "Online": true}
  }
})";

TEST(HostMachines, TheOwnersComputersProbedKeptAndOfferedAsShortcuts) {
  testing::TempDir dir;
  testing::FakeTailscale tailscale;
  tailscale.set("status.json", kStatus);
  TestCa ca(dir.path());
  ASSERT_TRUE(std::filesystem::exists(ca.cert));

  // The web port is the same on both computers: the peer is tried on it.
  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const uint16_t wt_port = testing::free_port(SOCK_DGRAM);
  const uint16_t peer_wt_port = testing::free_port(SOCK_DGRAM);
  Child peer({"--test", "--bind", "127.0.0.2", "--http-port", port_text(http_port), "--https-port",
              port_text(testing::free_port(SOCK_STREAM)), "--wt-port", port_text(peer_wt_port), "--cert",
              ca.cert.string(), "--key", ca.key.string(), "--log-dir", (dir / "peer-logs").string()},
             {"QUELT_CONFIG_DIR=" + (dir / "peer-config").string(), "QUELT_NO_MENUBAR=1"});
  Json peer_config;
  ASSERT_TRUE(peer.wait_for(
      [&] {
        auto text = curl({"--cacert", ca.ca.string(), "https://127.0.0.2:" + port_text(http_port) + "/config.json"});
        peer_config = Json::parse(text, nullptr, false);
        return peer_config.is_object();
      },
      std::chrono::seconds(60)));
  ASSERT_EQ(peer_config["wtPort"], peer_wt_port);

  const auto config = dir / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "peers.json") << R"({"tower.tn1.ts.net": ["aa:bb:cc:dd:ee:01"]})";
  std::ofstream(config / "groups.json") << R"({"groups": [{"name": "Office", "machines": ["desk.tn1.ts.net"]}]})";
  const auto web = dir / "web";
  std::filesystem::create_directories(web);
  std::ofstream(web / "manifest.webmanifest") << R"({"name": "Quelt", "shortcuts": []})";
  Child host({"--test", "--bind", "127.0.0.1", "--http-port", port_text(http_port), "--wt-port", port_text(wt_port),
              "--web-dir", web.string(), "--log-dir", (dir / "logs").string()},
             {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1", "CURL_CA_BUNDLE=" + ca.ca.string(),
              "QUELT_TEST_TAILNET_OWNER=owner@example.com", "QUELT_TEST_TAILNET_LOGIN=owner@example.com"});
  const std::string base = "http://127.0.0.1:" + port_text(http_port);
  const std::string answer = body_once_served(host, base + "/machines.json");

  // Itself first; the laptop found on the web port with its own WebTransport
  // port; the tower offline with the addresses kept for it; the NAS online
  // but no host; no phone, nobody else's computer.
  const Json want{
      {"machines",
       Json::array({machine("desk", "desk.tn1.ts.net", "linux", true, true, true, wt_port, Json::array()),
                    machine("laptop", "127.0.0.2", "linux", true, false, true, peer_wt_port, peer_config["macs"]),
                    machine("tower", "tower.tn1.ts.net", "windows", false, false, false, nullptr,
                            Json::array({"aa:bb:cc:dd:ee:01"})),
                    machine("nas", "127.0.0.3", "linux", true, false, false, nullptr, Json::array())})},
      {"groups", Json::array({Json{{"name", "Office"}, {"machines", Json::array({"desk.tn1.ts.net"})}}})}};
  EXPECT_EQ(answer, want.dump());
  EXPECT_EQ(tailscale.count("status"), 1) << tailscale.calls();
  // The laptop's addresses are kept for waking it later.
  if (!peer_config["macs"].empty()) {
    auto kept = Json::parse(testing::slurp(config / "peers.json"), nullptr, false);
    EXPECT_EQ(kept["127.0.0.2"], peer_config["macs"]) << kept.dump();
    EXPECT_EQ(kept["tower.tn1.ts.net"], Json::array({"aa:bb:cc:dd:ee:01"}));
  }

  // Within 15 s: the same list, no new status run, and the manifest from it.
  EXPECT_EQ(curl_status(base + "/machines.json"), want.dump() + "|200");
  auto manifest = Json::parse(curl({base + "/manifest.webmanifest"}), nullptr, false);
  EXPECT_EQ(manifest["shortcuts"],
            Json::array({Json{{"name", "laptop"},
                              {"url", "./?machine=127.0.0.2:" + port_text(peer_wt_port)},
                              {"icons", Json::array({Json{{"src", "icon-192.png"}, {"sizes", "192x192"}}})}}}))
      << manifest.dump();
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{content_type}", base + "/manifest.webmanifest"}),
            "application/manifest+json");
  EXPECT_EQ(tailscale.count("status"), 1) << tailscale.calls();

  // The owner, on a device of his tailnet, gets in without a token.
  auto own = Json::parse(curl({base + "/config.json"}), nullptr, false);
  ASSERT_TRUE(own["certHash"].is_array()) << own.dump();
  const std::string first = viewer_first_message(wt_port, own["certHash"].get<std::vector<uint8_t>>());
  EXPECT_TRUE(first.starts_with(R"({"t":"welcome")")) << first;

  // A broken manifest, then none: 404.
  std::ofstream(web / "manifest.webmanifest", std::ios::trunc) << "{";
  EXPECT_EQ(curl_status(base + "/manifest.webmanifest"), "|404");
  std::filesystem::remove(web / "manifest.webmanifest");
  EXPECT_EQ(curl_status(base + "/manifest.webmanifest"), "|404");
}

TEST(HostMachines, TheTestListIsServedAsItIsAndGivesFourShortcuts) {
  testing::TempDir dir;
  testing::FakeTailscale tailscale;
  Json six = Json::array();
  for (int i = 1; i <= 6; ++i) {
    six.push_back(
        machine("pc", "pc" + std::to_string(i) + ".tn1.ts.net", "linux", true, false, true, 4000 + i, Json::array()));
  }
  const auto web = dir / "web";
  std::filesystem::create_directories(web);
  std::ofstream(web / "manifest.webmanifest") << R"({"name": "Quelt", "shortcuts": []})";
  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  Child host(
      {"--test", "--bind", "127.0.0.1", "--http-port", port_text(http_port), "--wt-port",
       port_text(testing::free_port(SOCK_DGRAM)), "--web-dir", web.string(), "--log-dir", (dir / "logs").string()},
      {"QUELT_CONFIG_DIR=" + (dir / "config").string(), "QUELT_NO_MENUBAR=1", "QUELT_TEST_MACHINES=" + six.dump()});
  const std::string base = "http://127.0.0.1:" + port_text(http_port);
  const Json want{{"machines", six}, {"groups", Json::array()}};
  EXPECT_EQ(body_once_served(host, base + "/machines.json"), want.dump());
  auto manifest = Json::parse(curl({base + "/manifest.webmanifest"}), nullptr, false);
  ASSERT_TRUE(manifest["shortcuts"].is_array()) << manifest.dump();
  std::vector<std::string> urls;
  for (const auto& s : manifest["shortcuts"]) urls.push_back(s["url"]);
  EXPECT_EQ(urls, (std::vector<std::string>{"./?machine=pc1.tn1.ts.net:4001", "./?machine=pc2.tn1.ts.net:4002",
                                            "./?machine=pc3.tn1.ts.net:4003", "./?machine=pc4.tn1.ts.net:4004"}));
  EXPECT_EQ(tailscale.calls(), "");  // test mode never asked Tailscale
}

TEST(HostMachines, TheTailscaleBindWordListensOnTheReportedAddress) {
  testing::TempDir dir;
  testing::FakeTailscale tailscale;
  tailscale.set("status.json", R"({"BackendState": "Running", "Self": {"TailscaleIPs": ["127.0.0.4", "nonsense"]}})");
  const uint16_t http_port = testing::free_port(SOCK_STREAM);
  const std::vector<std::string> args{"--test",
                                      "--bind",
                                      "tailscale",
                                      "--http-port",
                                      port_text(http_port),
                                      "--wt-port",
                                      port_text(testing::free_port(SOCK_DGRAM)),
                                      "--log-dir",
                                      (dir / "logs").string()};
  const std::vector<std::string> env{"QUELT_CONFIG_DIR=" + (dir / "config").string(), "QUELT_NO_MENUBAR=1"};
  {
    Child host(args, env);
    EXPECT_NE(body_once_served(host, "http://127.0.0.4:" + port_text(http_port) + "/config.json"), "");
  }
  tailscale.set("status.json", R"({"BackendState": "NeedsLogin", "Self": {"TailscaleIPs": ["127.0.0.4"]}})");
  auto ended = testing::run_to_exit(args, env);
  EXPECT_NE(ended.code, 0);
  EXPECT_NE(ended.err.find("Tailscale isn't up (NeedsLogin). Run `tailscale up`, or pass an IP address."),
            std::string::npos)
      << ended.err;
}

}  // namespace
}  // namespace quelt
