// The target probe for real, inside a network namespace of the test's own: a
// veth interface holding 192.168.1.20 and 10.0.0.5, servers answering
// /config.json there over plain HTTP and over TLS with a certificate made
// here, signed with a P-256 key of the test's own, and names from a table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/store_sources.h"
#include "base/base64.h"
#include "base/ip.h"
#include "platform/process.h"
#include "state/host_key.h"
#include "testing/config_env.h"
#include "testing/netns.h"
#include "testing/temp_dir.h"
#include "tests/viewer/probe_run.h"
#include "viewer/identity.h"
#include "viewer/machine.h"
#include "web/identity.h"

namespace quelt::viewer {
namespace {

std::string source(const std::string& relative) {
  const char* root = std::getenv("QUELT_SOURCE_DIR");
  return (std::filesystem::path(root != nullptr ? root : ".") / relative).string();
}

class ProbeNs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testing::enter_test_netns()) GTEST_SKIP() << *why;
    static bool added = [] {
      // A veth pair stands in for a dummy interface, whose module may be missing.
      return testing::run_ip({"link", "add", "quelt2", "type", "veth", "peer", "name", "quelt3"}) &&
             testing::run_ip({"addr", "add", "192.168.1.20/24", "dev", "quelt2"}) &&
             testing::run_ip({"addr", "add", "10.0.0.5/24", "dev", "quelt2"}) &&
             testing::run_ip({"link", "set", "quelt2", "up"}) && testing::run_ip({"link", "set", "quelt3", "up"});
    }();
    ASSERT_TRUE(added);
    cert_ = dir_.path() / "cert.pem";
    key_file_ = dir_.path() / "key.pem";
    ProcessCommand openssl;
    openssl.program = "openssl";
    openssl.args = {"req",
                    "-x509",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:P-256",
                    "-nodes",
                    "-days",
                    "1",
                    "-subj",
                    "/CN=desk.example.test",
                    "-addext",
                    "subjectAltName=DNS:desk.example.test",
                    "-keyout",
                    key_file_.string(),
                    "-out",
                    cert_.string()};
    openssl.timeout = std::chrono::seconds(30);
    auto made = process_run(openssl);
    ASSERT_TRUE(made && made->success());
    // Trusted for the verified attempts: only desk.example.test passes, never pc.lan.
    ::setenv("SSL_CERT_FILE", cert_.c_str(), 1);
    auto key = HostKey::generate();
    ASSERT_TRUE(key);
    key_.emplace(std::move(*key));
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // A signed answer (with the certificate hash), or one without a hash.
  nlohmann::json answer(bool with_hash, std::optional<std::string> tls = std::nullopt) const {
    const auto point = key_->public_point();
    nlohmann::json self = {{"id", "desk-0001"},
                           {"key", base64::encode_url(std::span<const uint8_t>(point.data(), point.size()))},
                           {"name", "Studio desk"},
                           {"os", "linux"}};
    if (tls) self["tls"] = *tls;
    nlohmann::json a = {{"wtPort", 4433}, {"self", self}};
    if (with_hash) {
      web::CertHash hash{};
      for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 7);
      const std::string text = web::identity_signed_text(hash);
      auto sig = key_->sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      a["certHash"] = hash;
      a["self"]["sig"] = base64::encode_url(std::span<const uint8_t>(sig->data(), sig->size()));
    }
    return a;
  }

  // A server on `address`:`port` answering `body`, with TLS too; what it is
  // asked goes to `log`, else to the shared log.
  void serve(const std::string& address, int port, const nlohmann::json& body,
             const std::optional<std::filesystem::path>& log = std::nullopt) {
    const auto file = dir_.path() / ("body-" + address + "-" + std::to_string(port) + ".json");
    std::ofstream(file) << body.dump();
    servers_.push_back(std::make_unique<Child>(
        std::vector<std::string>{source("tests/viewer/config_server.py"), "--bind", address, "--port",
                                 std::to_string(port), "--body", file.string(), "--log", log.value_or(log_).string(),
                                 "--cert", cert_.string(), "--key", key_file_.string()},
        std::vector<std::string>{}, "/usr/bin/python3"));
    ASSERT_TRUE(servers_.back()->wait_for([&] { return servers_.back()->out().find("ready") != std::string::npos; },
                                          std::chrono::seconds(30)))
        << servers_.back()->err();
  }
  std::vector<std::string> seen() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(log_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static HostResolver table(std::map<std::string, std::vector<std::string>> names) {
    return [names = std::move(names)](const std::string& host) -> Result<std::vector<IpAddress>> {
      auto found = names.find(host);
      if (found == names.end()) return make_error("Name or service not known");
      std::vector<IpAddress> out;
      for (const auto& t : found->second) out.push_back(*ip_parse(t));
      return out;
    };
  }
  static Target typed(std::string address) {
    Target t;
    t.name = address;
    t.address = std::move(address);
    return t;
  }

  testing::TempDir dir_;
  std::filesystem::path cert_, key_file_, log_ = dir_.path() / "seen.log";
  std::optional<HostKey> key_;
  std::vector<std::unique_ptr<Child>> servers_;
};

TEST_F(ProbeNs, HttpWithAHashSettlesOnTheComputersNameAndAddress) {
  serve("192.168.1.20", 8080, answer(true));
  auto settled = machine_probe(typed("pc.lan"), table({{"pc.lan", {"192.168.1.20"}}}));
  ASSERT_TRUE(settled) << settled.message();
  EXPECT_EQ(settled->address, "http://quelt-desk-0001.local:8080");
  EXPECT_EQ(settled->name, "Studio desk");
  EXPECT_EQ(settled->known_ip, "192.168.1.20");
  EXPECT_EQ(settled->host_name, "pc.lan");
  EXPECT_EQ(seen(), (std::vector<std::string>{"tls 8080 pc.lan", "http pc.lan:8080 /config.json"}))
      << "the verified https candidate first, refused by its certificate";

  // Typed as its address: no name to look up, none kept for TLS.
  auto by_address = machine_probe(typed("192.168.1.20"), table({}));
  ASSERT_TRUE(by_address) << by_address.message();
  EXPECT_EQ(by_address->address, "http://quelt-desk-0001.local:8080");
  EXPECT_EQ(by_address->known_ip, "192.168.1.20");
  EXPECT_FALSE(by_address->host_name);

  // The same computer typed in capitals counts as local only by its address.
  auto capitals = machine_probe(typed("PC.LAN"), table({{"PC.LAN", {"192.168.1.20"}}}));
  ASSERT_TRUE(capitals) << capitals.message();
  EXPECT_EQ(capitals->known_ip, "192.168.1.20");
}

TEST_F(ProbeNs, TheFirstPrivateAddressIsChosen) {
  serve("10.0.0.5", 8080, answer(true));
  auto settled =
      machine_probe(typed("pc.lan"), table({{"pc.lan", {"93.184.216.34", "10.0.0.5", "192.168.1.20", "fd00::1"}}}));
  ASSERT_TRUE(settled) << settled.message();
  EXPECT_EQ(settled->known_ip, "10.0.0.5");
}

TEST_F(ProbeNs, TargetsLeftAloneReachNobody) {
  serve("192.168.1.20", 8080, answer(true));
  Target remote = typed("https://pc.lan:8080");
  remote.rendezvous = RendezvousTarget{"https://service.example", "key"};
  Target known = typed("https://pc.lan:8080");
  known.known_ip = "192.168.1.20";
  Target own = typed("https://pc.lan:8080");
  own.own_host = true;
  const auto resolve = table({{"pc.lan", {"192.168.1.20"}}, {"desk.example.com", {"93.184.216.34"}}});
  for (const Target& t : {remote, known, own, typed("desk.example.com")}) {
    auto got = machine_probe(t, resolve);
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(*got, t);
  }
  auto missing = machine_probe(typed("nas.lan"), resolve);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message().rfind("Can't find nas.lan", 0), 0u) << missing.message();
  EXPECT_TRUE(seen().empty());
}

TEST_F(ProbeNs, CandidateOrders) {
  const nlohmann::json not_quelt = {{"hello", "world"}};
  serve("192.168.1.20", 8080, not_quelt);
  serve("192.168.1.20", 443, not_quelt);
  auto got = machine_probe(typed("pc.lan"), table({{"pc.lan", {"192.168.1.20"}}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.message(), "Quelt isn't answering there: http://192.168.1.20:8080 isn't Quelt");
  EXPECT_EQ(seen(), (std::vector<std::string>{// attempt 1, certificates checked
                                              "tls 8080 pc.lan", "http pc.lan:8080 /config.json", "tls 443 pc.lan",
                                              "http 192.168.1.20:8080 /config.json",
                                              // attempt 2, any certificate, https only
                                              "tls 8080 pc.lan", "https pc.lan:8080 /config.json", "tls 443 pc.lan",
                                              "https pc.lan /config.json"}));

  std::filesystem::remove(log_);
  serve("192.168.1.20", 9443, not_quelt);
  got = machine_probe(typed("https://pc.lan:9443"), table({{"pc.lan", {"192.168.1.20"}}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(seen(), (std::vector<std::string>{"tls 9443 pc.lan", "http pc.lan:9443 /config.json",
                                              "http 192.168.1.20:9443 /config.json", "tls 9443 pc.lan",
                                              "https pc.lan:9443 /config.json"}));
}

TEST_F(ProbeNs, AnUnprovenAnswerIsRefusedAndATlsNameIsFollowed) {
  // Plain http without a certificate hash could come from anyone on the network.
  serve("192.168.1.20", 8080, answer(false));
  auto refused = machine_probe(typed("pc.lan"), table({{"pc.lan", {"192.168.1.20"}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message().rfind("Quelt isn't answering there: ", 0), 0u) << refused.message();
  servers_.clear();

  // With its name for TLS, the third attempt reaches it there, verified.
  std::filesystem::remove(log_);
  serve("192.168.1.20", 8080, answer(false, "desk.example.test"));
  auto settled = machine_probe(typed("pc.lan"), table({{"pc.lan", {"192.168.1.20"}}}));
  ASSERT_TRUE(settled) << settled.message();
  EXPECT_EQ(settled->address, "https://desk.example.test:8080");
  EXPECT_EQ(settled->name, "Studio desk");
  EXPECT_EQ(settled->known_ip, "192.168.1.20");
  const auto lines = seen();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "https desk.example.test:8080 /config.json");
}

TEST_F(ProbeNs, SavedComputersAreFoundWhereTheyAnswerAsThemselves) {
  testing::ConfigEnv env;
  // One computer, answering at both of its network's addresses.
  serve("192.168.1.20", 8080, answer(true));
  serve("10.0.0.5", 8080, answer(true));
  testing::ScopedEnv resolve("QUELT_VIEWER_RESOLVE", "studio.lan=10.0.0.5");
  const auto point = key_->public_point();
  const std::string key = base64::encode_url(std::span<const uint8_t>(point.data(), point.size()));
  auto saved = [&](std::string id, std::string host, std::vector<std::string> addrs, std::vector<std::string> names) {
    Computer c;
    c.id = std::move(id);
    c.name = c.id;
    c.url = "http://" + host + ":8080";
    c.key = key;
    c.addrs = std::move(addrs);
    c.names = std::move(names);
    return c;
  };
  save_computers({
      saved("at-address", "desk.lan", {"192.168.1.20"}, {}),
      saved("by-name", "studio.lan", {"10.0.0.99"}, {"studio.lan"}),
      saved("nowhere", "gone.lan", {"10.0.0.98"}, {"gone.lan"}),
      saved("left-out", "desk.lan", {"192.168.1.20"}, {}),
      saved("another-key", "desk.lan", {"192.168.1.20"}, {}),
  });
  {
    // Something else answers at this one's address.
    auto list = computers_store_load();
    for (Computer& c : list) {
      if (c.id == "another-key") c.key = key + "x";
    }
    save_computers(list);
  }
  const auto found = app::locate_saved_computers({"left-out"});
  ASSERT_EQ(found.computers.size(), 5u);
  EXPECT_FALSE(found.addresses.contains("left-out"));
  ASSERT_EQ(found.addresses.size(), 4u);
  EXPECT_EQ(found.addresses.at("at-address"), "192.168.1.20");
  EXPECT_EQ(found.addresses.at("by-name"), "10.0.0.5");
  EXPECT_FALSE(found.addresses.at("nowhere"));
  EXPECT_FALSE(found.addresses.at("another-key"));
}

TEST_F(ProbeNs, TheAddressSearchAsksEachPrivateAddressOnceAndStopsAtTheFirstProof) {
  static const bool public_added = testing::run_ip({"addr", "add", "203.0.113.9/24", "dev", "quelt2"});
  ASSERT_TRUE(public_added);
  const auto dir = dir_.path();
  serve("203.0.113.9", 8080, answer(true), dir / "public.log");
  serve("10.0.0.5", 8080, answer(false), dir / "unproven.log");  // answers, proves nothing
  serve("192.168.1.20", 8080, answer(true), dir / "proven.log");
  const auto point = key_->public_point();
  Computer c;
  c.id = "desk-0001";
  c.url = "http://desk.lan:8080";
  c.key = base64::encode_url(std::span<const uint8_t>(point.data(), point.size()));
  c.names = {"a.lan", "b.lan", "c.lan"};
  const auto resolve = table(
      {{"a.lan", {"203.0.113.9", "10.0.0.5"}}, {"b.lan", {"10.0.0.5", "192.168.1.20"}}, {"c.lan", {"192.168.1.20"}}});
  const auto found = find_machine_address(c, resolve);
  ASSERT_TRUE(found);
  EXPECT_EQ(ip_text(*found), "192.168.1.20");
  auto asked = [](const std::filesystem::path& log) {
    std::istringstream in(slurp(log));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.ends_with(" /config.json") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(asked(dir / "public.log"), 0) << "a public address is never asked";
  EXPECT_EQ(asked(dir / "unproven.log"), 1) << "two names giving one address ask it once";
  EXPECT_EQ(asked(dir / "proven.log"), 1) << "the search stops at the first proof";

  c.names = {"c.lan"};
  c.addrs = {"10.0.0.5"};
  c.key += "x";  // a computer that proves itself nowhere
  EXPECT_FALSE(find_machine_address(c, resolve));
}

TEST_F(ProbeNs, ViewerProbeSettlesOnATestHostThere) {
  // A test-mode host of its own at 192.168.1.20, its HTTP listener on 8080.
  testing::TempDir host_dir;
  const auto config = host_dir.path() / "config";
  std::filesystem::create_directories(config);
  std::filesystem::permissions(config, std::filesystem::perms::owner_all);
  std::ofstream(config / "token") << kToken << "\n";
  std::filesystem::permissions(config / "token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Child host({"--test", "--bind", "192.168.1.20", "--http-port", "8080", "--wt-port",
              std::to_string(testing::free_port(SOCK_DGRAM)), "--log-dir", (host_dir.path() / "logs").string()},
             {"QUELT_CONFIG_DIR=" + config.string(), "QUELT_NO_MENUBAR=1"});
  ASSERT_TRUE(host.wait_for(
      [&] {
        return slurp(host_dir.path() / "logs" / "host.log").find("WebTransport listening on") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << slurp(host_dir.path() / "logs" / "host.log") << host.err();

  Probe probe = run_probe({"pc.lan", "--token", kToken, "--seconds", "4"},
                          {"QUELT_VIEWER_SETTLE=1", "QUELT_VIEWER_RESOLVE=pc.lan=192.168.1.20"});
  EXPECT_EQ(probe.code, 0) << probe.out << probe.err;
  std::smatch settled;
  ASSERT_TRUE(std::regex_search(probe.out, settled,
                                std::regex("settled: http://quelt-([A-Za-z0-9_-]+)\\.local:8080 \\((.+)\\) at "
                                           "Some\\(192\\.168\\.1\\.20\\)\n")))
      << probe.out << probe.err;
  EXPECT_NE(settled[2], "pc.lan") << "the host's own name";
  auto status = read_status(probe.out);
  ASSERT_TRUE(status) << probe.out << probe.err;
  EXPECT_GT(status->frames, 0u);
  EXPECT_LT(probe.out.find("settled: "), probe.out.find("status Live"));
}

}  // namespace
}  // namespace quelt::viewer
