#include "nearby/gate.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/netns.h"

namespace quelt::nearby {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

LocalNetwork net(std::string_view address, uint8_t prefix) { return {*ip_parse(address), prefix}; }

class NearbyGate : public ::testing::Test {
 protected:
  void SetUp() override { nearby_gate_reset_for_tests(); }
  void TearDown() override { nearby_gate_reset_for_tests(); }
};

TEST_F(NearbyGate, AddressOnALocalNetwork) {
  const std::vector<LocalNetwork> nets = {net("10.0.0.1", 8), net("192.168.1.20", 24), net("fd00:1::1", 64),
                                          net("172.16.0.1", 0)};
  struct Case {
    std::string address;
    bool on;
  } cases[] = {
      {"10.200.3.4", true},       {"192.168.1.99", true}, {"192.168.2.99", false},
      {"172.16.5.5", false},  // only a prefix-0 network holds it
      {"fd00:1::99", true},       {"fd00:2::99", false},  {"127.0.0.1", false},
      {"100.101.102.103", false}, {"8.8.8.8", false},     {"fd7a:115c:a1e0::5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(addr_on_local_network(*ip_parse(c.address), nets), c.on) << c.address;
  // Tailnet and public networks never make an address local, whatever the prefix.
  EXPECT_FALSE(addr_on_local_network(*ip_parse("100.64.0.7"), {net("100.64.0.1", 10)}));
  EXPECT_FALSE(addr_on_local_network(*ip_parse("203.0.113.9"), {net("203.0.113.1", 24)}));
}

TEST_F(NearbyGate, WhereTheDeviceIs) {
  const std::vector<LocalNetwork> nets = {net("10.0.0.1", 8)};
  struct Case {
    std::string address;
    std::optional<bool> other;  // none: refused as not nearby
  } cases[] = {
      {"10.1.2.3", false},
      {"::ffff:10.1.2.3", false},
      {"192.168.5.7", true},
      {"172.20.0.1", true},
      {"fd00::5", true},
      {"203.0.113.9", std::nullopt},
      {"100.101.102.103", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"169.254.1.1", std::nullopt},
      {"fe80::1", std::nullopt},
      {"fd7a:115c:a1e0::1", std::nullopt},
      {"::1", std::nullopt},
      {"not an address", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = nearby_request_check_with(c.address, false, nets, Clock::now());
    if (c.other) {
      ASSERT_TRUE(r) << c.address << ": " << r.message();
      EXPECT_EQ(*r, *c.other) << c.address;
      nearby_asking_clear();
    } else {
      ASSERT_FALSE(r) << c.address;
      EXPECT_EQ(r.message(), kNotNearby) << c.address;
    }
  }
}

TEST_F(NearbyGate, RefusalsOrder) {
  const std::vector<LocalNetwork> nets = {net("10.0.0.1", 8)};
  const auto t0 = Clock::now();
  // Nearby off comes first of all.
  auto off = nearby_request_check_with("10.1.1.1", true, nets, t0);
  EXPECT_EQ(off.message(), kNearbyOff);

  nearby_note_refusal("10.1.1.1", t0);
  EXPECT_EQ(nearby_request_check_with("10.1.1.1", false, nets, t0 + 599s).message(), kToldNo);
  // The address exactly as passed: the mapped form is another one.
  auto mapped = nearby_request_check_with("::ffff:10.1.1.1", false, nets, t0 + 1s);
  ASSERT_TRUE(mapped);
  nearby_asking_clear();
  auto other = nearby_request_check_with("10.1.1.2", false, nets, t0 + 1s);
  ASSERT_TRUE(other);

  // One device asks at a time, until its caller clears the flag.
  EXPECT_EQ(nearby_request_check_with("192.168.0.4", false, nets, t0 + 2s).message(), kAnotherAsking);
  nearby_asking_clear();
  auto later = nearby_request_check_with("10.1.1.1", false, nets, t0 + 600s);
  ASSERT_TRUE(later) << later.message();
  EXPECT_FALSE(*later);
}

TEST_F(NearbyGate, RefusalListIsBounded) {
  const std::vector<LocalNetwork> nets = {net("10.0.0.1", 8)};
  const auto t0 = Clock::now();
  nearby_note_refusal("10.9.9.9", t0);
  for (size_t i = 0; i < kRefusalLimit; ++i) {
    nearby_note_refusal("10.8." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0 + 1s);
  }
  // The oldest went to make room; the newest are all still there.
  ASSERT_TRUE(nearby_request_check_with("10.9.9.9", false, nets, t0 + 2s));
  nearby_asking_clear();
  EXPECT_EQ(nearby_request_check_with("10.8.3.255", false, nets, t0 + 2s).message(), kToldNo);
}

TEST_F(NearbyGate, TheRaceForTheAskingFlagHasOneWinner) {
  const std::vector<LocalNetwork> nets = {net("10.0.0.1", 8)};
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (nearby_request_check_with("10.0.0." + std::to_string(10 + i), false, nets, Clock::now())) ++allowed;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), 1);
}

// The real interfaces of a namespace of the test's own: a veth on
// 10.77.0.0/24 counts, loopback and a point-to-point tunnel don't.
TEST(NearbyGateNetns, RealInterfaces) {
  if (auto why = testing::enter_test_netns()) GTEST_SKIP() << *why;
  const bool tun = testing::run_ip({"tuntap", "add", "dev", "qtun0", "mode", "tun"}) &&
                   testing::run_ip({"addr", "add", "10.55.0.1", "peer", "10.55.0.2", "dev", "qtun0"}) &&
                   testing::run_ip({"link", "set", "qtun0", "up"});
  auto nets = local_networks_read();
  auto has = [&](std::string_view address) {
    auto want = *ip_parse(address);
    return std::any_of(nets.begin(), nets.end(),
                       [&](const LocalNetwork& n) { return n.address.v6 == want.v6 && n.address.bytes == want.bytes; });
  };
  EXPECT_TRUE(has(testing::kNetnsAddress));
  EXPECT_FALSE(has("127.0.0.1"));
  EXPECT_FALSE(has("10.55.0.1"));
  nearby_gate_reset_for_tests();
  auto here = nearby_request_check_with("10.77.0.9", false, local_networks(), Clock::now());
  ASSERT_TRUE(here) << here.message();
  EXPECT_FALSE(*here);
  nearby_asking_clear();
  if (tun) {
    auto beyond = nearby_request_check_with("10.55.0.2", false, local_networks(), Clock::now());
    ASSERT_TRUE(beyond) << beyond.message();
    EXPECT_TRUE(*beyond);  // a private address, but not on a local network
    nearby_asking_clear();
  }
  EXPECT_EQ(nearby_request_check_with("127.0.0.1", false, local_networks(), Clock::now()).message(), kNotNearby);
}

}  // namespace
}  // namespace quelt::nearby
