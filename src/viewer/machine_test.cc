#include "viewer/machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "state/host_key.h"
#include "web/identity.h"

namespace quelt::viewer {
namespace {

using Clock = std::chrono::steady_clock;

web::CertHash hash_of(uint8_t seed) {
  web::CertHash h{};
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed + i);
  return h;
}

// A /config.json answer whose self is signed over `signed_over` by `key`.
nlohmann::json signed_answer(const HostKey& key, const web::CertHash& hash, const web::CertHash& signed_over) {
  const std::string text = web::identity_signed_text(signed_over);
  auto sig = key.sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  nlohmann::json answer;
  answer["wtPort"] = 4433;
  answer["certHash"] = nlohmann::json::array();
  for (uint8_t b : hash) answer["certHash"].push_back(b);
  const auto point = key.public_point();
  answer["self"] = {{"id", "desk-0001"},
                    {"key", base64::encode_url(std::span<const uint8_t>(point.data(), point.size()))},
                    {"name", "Desk"},
                    {"os", "linux"},
                    {"sig", base64::encode_url(std::span<const uint8_t>(sig->data(), sig->size()))}};
  return answer;
}

Result<ComputerConfig> verify(const nlohmann::json& answer) {
  return machine_identity_verify(MachineAnswer{answer.dump(), "http://10.0.0.5:8080"});
}

TEST(MachineVerify, Table) {
  auto key = HostKey::generate();
  ASSERT_TRUE(key);
  const nlohmann::json good = signed_answer(*key, hash_of(1), hash_of(1));
  {
    auto c = verify(good);
    ASSERT_TRUE(c) << c.message();
    EXPECT_TRUE(c->pinned);
    ASSERT_TRUE(c->identity);
    EXPECT_EQ(c->identity->name, "Desk");
    EXPECT_EQ(c->wt_port, 4433);
  }
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"31 hash bytes", [](nlohmann::json& a) { a["certHash"].erase(a["certHash"].size() - 1); },
       "bad certificate hash"},
      {"33 elements, one a text", [](nlohmann::json& a) { a["certHash"].insert(a["certHash"].begin(), "x"); }, ""},
      {"a signature over another hash", [&](nlohmann::json& a) { a = signed_answer(*key, hash_of(1), hash_of(2)); },
       "the computer there couldn't prove who it is"},
      {"wtPort 70000", [](nlohmann::json& a) { a["wtPort"] = 70000; }, ""},
      {"negative wtPort", [](nlohmann::json& a) { a["wtPort"] = -1; }, "no wtPort"},
      {"wtPort as a string", [](nlohmann::json& a) { a["wtPort"] = "4433"; }, "no wtPort"},
      {"no wtPort", [](nlohmann::json& a) { a.erase("wtPort"); }, "no wtPort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json answer = good;
    c.change(answer);
    auto got = verify(answer);
    if (*c.error == '\0') {
      EXPECT_TRUE(got) << got.message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.message(), c.error);
    }
  }
  nlohmann::json port = good;
  port["wtPort"] = 70000;
  EXPECT_EQ(verify(port)->wt_port, 4464);
}

TEST(MachineVerify, FieldsWithoutAHash) {
  nlohmann::json answer = {{"wtPort", 8443}, {"certHash", {300}}};
  for (int i = 0; i < 31; ++i) answer["certHash"].push_back(0);
  auto with_300 = verify(answer);
  ASSERT_TRUE(with_300) << with_300.message();
  EXPECT_EQ(with_300->cert_hash[0], 44) << "300 counts as its low byte";

  answer = {{"wtPort", 8443},
            {"self",
             {{"id", "abcdefgh"},
              {"key", "KEYTEXT"},
              {"name", std::string(80, 'n')},
              {"tls", "desk.tail1.ts.net"},
              {"host", "desk_1"}}}};
  auto c = verify(answer);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->identity) << "without a hash the self is returned unproven";
  EXPECT_EQ(c->identity->name, std::string(64, 'n'));
  EXPECT_EQ(c->identity->tls, "desk.tail1.ts.net");
  EXPECT_FALSE(c->identity->host) << "an underscore drops it";
  EXPECT_FALSE(c->pinned);

  answer["self"]["name"] = "    ";
  answer["self"]["tls"] = "desk_1.lan";
  c = verify(answer);
  EXPECT_EQ(c->identity->name, "Quelt computer");
  EXPECT_FALSE(c->identity->tls);
  answer["self"]["id"] = "abcdefg";
  c = verify(answer);
  ASSERT_TRUE(c) << "an id of 7 is no error";
  EXPECT_FALSE(c->identity);
}

IpAddress ip(const char* text) { return *ip_parse(text); }

TEST(MachineProbe, CandidateLists) {
  struct Case {
    const char* url;
    const char* host;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"pc.lan", "pc.lan", {"https://pc.lan:8080", "http://pc.lan:8080", "https://pc.lan"}},
      {"https://pc.lan:9443", "pc.lan", {"https://pc.lan:9443", "http://pc.lan:9443"}},
      {"https://pc.lan/", "pc.lan", {"https://pc.lan"}},
      {"http://pc.lan:8080/", "pc.lan", {"http://pc.lan:8080"}},
      {"fe80::1", "[fe80::1]", {"https://[fe80::1]:8080", "http://[fe80::1]:8080", "https://[fe80::1]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_candidates(c.url, c.host), c.want) << c.url;
  EXPECT_EQ(candidates_with_address(probe_candidates("pc.lan", "pc.lan"), "pc.lan", ip("192.168.1.20")),
            (std::vector<std::string>{"https://pc.lan:8080", "http://pc.lan:8080", "https://pc.lan",
                                      "http://192.168.1.20:8080"}));
  EXPECT_EQ(candidates_with_address(probe_candidates("https://pc.lan:9443", "pc.lan"), "pc.lan", ip("fd00::5")),
            (std::vector<std::string>{"https://pc.lan:9443", "http://pc.lan:9443", "http://[fd00::5]:9443"}));
}

// Names from a table; a look-up counts itself.
struct Table {
  std::map<std::string, std::vector<std::string>> names;
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  HostResolver resolver() const {
    return [names = names, asked = asked](const std::string& host) -> Result<std::vector<IpAddress>> {
      ++*asked;
      auto found = names.find(host);
      if (found == names.end()) return make_error("Name or service not known");
      std::vector<IpAddress> out;
      for (const auto& t : found->second) out.push_back(*ip_parse(t));
      return out;
    };
  }
};

Target typed(std::string address) {
  Target t;
  t.name = address;
  t.address = std::move(address);
  return t;
}

TEST(MachineProbe, WhatIsLeftAloneAndWhatCantBeFound) {
  Table table;
  table.names = {{"example.com", {"93.184.216.34"}}, {"PC.LAN", {"93.184.216.35"}}};
  Target remote = typed("https://pc.lan");
  remote.rendezvous = RendezvousTarget{"https://service.example", "key"};
  Target known = typed("https://pc.lan");
  known.known_ip = "192.168.1.20";
  Target own = typed("https://pc.lan");
  own.own_host = true;
  for (const Target& t : {remote, known, own}) {
    auto got = machine_probe(t, table.resolver());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, t);
  }
  EXPECT_EQ(*table.asked, 0) << "nothing looked up for them";

  for (const char* untouched : {"example.com", "nowhere.example", "PC.LAN", "https://example.com:8443"}) {
    auto got = machine_probe(typed(untouched), table.resolver());
    ASSERT_TRUE(got) << untouched << ": " << got.message();
    EXPECT_EQ(*got, typed(untouched));
  }
  for (const char* missing : {"pc.lan", "pc", "desk.home.arpa", "https://pc.local:9443"}) {
    auto got = machine_probe(typed(missing), table.resolver());
    ASSERT_FALSE(got) << missing;
    const std::string host = machine_url_parse(missing).host;
    EXPECT_EQ(got.message().rfind("Can't find " + host + ": ", 0), 0u) << got.message();
  }
}

TEST(MachineProbeThread, ASlowLookUpGivesNothingAtItsDeadline) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto slow = [done](const std::string&) -> Result<std::vector<IpAddress>> {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ++*done;
    return std::vector<IpAddress>{*ip_parse("10.0.0.5")};
  };
  const auto began = Clock::now();
  EXPECT_TRUE(machine_probe_thread("pc.lan", slow).empty());
  const auto took = Clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(1'450));
  EXPECT_LT(took, std::chrono::milliseconds(2'900));
  // Its thread ends on its own; waited for so that the test leaves nothing behind.
  for (auto end = Clock::now() + std::chrono::seconds(30); *done < 1 && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(*done, 1);
}

TEST(MachineProbeThread, SortedAndBoundedInThreads) {
  auto quick = [](const std::string&) -> Result<std::vector<IpAddress>> {
    return std::vector<IpAddress>{*ip_parse("fe80::1"), *ip_parse("192.168.1.20"), *ip_parse("10.0.0.5")};
  };
  const auto list = machine_probe_thread("pc.lan", quick);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(ip_text(list[0]), "10.0.0.5");
  EXPECT_EQ(ip_text(list[1]), "192.168.1.20");
  EXPECT_EQ(ip_text(list[2]), "fe80::1");

  // Hung resolvers hold every slot; one more call finds none and asks nobody.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto hung = [release, running, ended](const std::string&) -> Result<std::vector<IpAddress>> {
    ++*running;
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ++*ended;
    return std::vector<IpAddress>{};
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < kLookupThreads; ++i) callers.emplace_back([&] { (void)machine_probe_thread("x", hung); });
  for (auto& c : callers) c.join();
  EXPECT_EQ(*running, kLookupThreads);
  bool asked = false;
  auto counted = [&asked](const std::string&) -> Result<std::vector<IpAddress>> {
    asked = true;
    return std::vector<IpAddress>{};
  };
  const auto began = Clock::now();
  EXPECT_TRUE(machine_probe_thread("y", counted).empty());
  EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(1'450));
  EXPECT_FALSE(asked) << "no thread started past the bound";
  EXPECT_EQ(*running, kLookupThreads);
  *release = true;
  for (auto end = Clock::now() + std::chrono::seconds(30); *ended < kLookupThreads && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(*ended, kLookupThreads);
  // Their slots are free again.
  for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    if (!machine_probe_thread("pc.lan", quick).empty()) break;
  }
  EXPECT_EQ(machine_probe_thread("pc.lan", quick).size(), 3u);
}

}  // namespace
}  // namespace quelt::viewer
