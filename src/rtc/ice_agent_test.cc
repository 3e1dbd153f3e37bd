#include "rtc/ice_agent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "rtc/rtc_thread_testing.h"
#include "testing/turn_server.h"

namespace quelt::rtc {
namespace {

using namespace std::chrono_literals;

using testing::eventually;
using testing::on_rtc;

struct Side {
  std::unique_ptr<IceAgent> agent;
  std::vector<std::string> types;
  bool gathered = false;
  IceState state = IceState::kChecking;
  std::vector<std::string> packets;
};

IceAgent::Callbacks callbacks(Side& s) {
  IceAgent::Callbacks cb;
  cb.candidate = [&s](const std::string& t) { s.types.push_back(t); };
  cb.gathering_done = [&s] { s.gathered = true; };
  cb.state = [&s](IceState st) { s.state = st; };
  cb.packet = [&s](std::span<const uint8_t> p) { s.packets.emplace_back(p.begin(), p.end()); };
  return cb;
}

std::vector<RemoteCandidate> remote(const IceAgent& a) {
  std::vector<RemoteCandidate> out;
  for (const auto& line : a.local_candidates()) {
    if (auto c = candidate_parse(line)) out.push_back(*c);
  }
  return out;
}

TEST(IceAgent, BindAddressesNameFamiliesAndAPort) {
  auto all = ice_bind_parse({"0.0.0.0:0", "[::]:0"});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->all_v4 && all->all_v6);
  EXPECT_EQ(all->port, 0);
  auto fixed = ice_bind_parse({"0.0.0.0:5555"});
  ASSERT_TRUE(fixed.ok());
  EXPECT_TRUE(fixed->all_v4 && !fixed->all_v6);
  EXPECT_EQ(fixed->port, 5555);
  auto one = ice_bind_parse({"127.0.0.1:0"});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->addresses, std::vector<std::string>{"127.0.0.1"});
  for (const auto& bad :
       std::vector<std::vector<std::string>>{{"0.0.0.0:"}, {"0.0.0.0:x"}, {"nowhere:1"}, {"0.0.0.0:1", "[::]:2"}}) {
    EXPECT_FALSE(ice_bind_parse(bad).ok()) << bad[0];
  }
}

TEST(IceAgent, TwoAgentsOnLoopbackConnectAndCarryPackets) {
  Side a, b;
  ASSERT_TRUE(on_rtc([&] {
    auto x = IceAgent::create(*ice_bind_parse({"127.0.0.1:0"}), callbacks(a));
    auto y = IceAgent::create(*ice_bind_parse({"127.0.0.1:0"}), callbacks(b));
    if (!x.ok() || !y.ok()) return false;
    a.agent = std::move(*x);
    b.agent = std::move(*y);
    return a.agent->gather({}).ok() && b.agent->gather({}).ok();
  }));
  ASSERT_TRUE(eventually([&] { return a.gathered && b.gathered; }));
  EXPECT_EQ(a.types, std::vector<std::string>{"host"});
  ASSERT_TRUE(on_rtc([&] {
    return a.agent->set_remote(b.agent->ufrag(), b.agent->pwd(), remote(*b.agent)).ok() &&
           b.agent->set_remote(a.agent->ufrag(), a.agent->pwd(), remote(*a.agent)).ok();
  }));
  ASSERT_TRUE(eventually([&] { return a.state == IceState::kConnected && b.state == IceState::kConnected; }));
  // Data other than STUN goes through (what DTLS and SRTP ride on).
  ASSERT_TRUE(on_rtc([&] {
    const uint8_t dtls[] = {22, 254, 253, 0, 1};
    return a.agent->send(dtls);
  }));
  ASSERT_TRUE(eventually([&] { return !b.packets.empty(); }));
  EXPECT_EQ(b.packets[0].size(), 5u);
  const int live = IceAgent::live_agents();
  EXPECT_GE(live, 2);
  on_rtc([&] {
    a.agent.reset();
    b.agent.reset();
    return true;
  });
  EXPECT_TRUE(eventually([&] { return IceAgent::live_agents() == live - 2; }));
}

TEST(IceAgent, ATurnServerGivesARelayCandidate) {
  quelt::testing::TurnServer turn;
  if (!turn.running()) GTEST_SKIP() << turn.reason();
  Side a;
  IceServerUrl url = *ice_url_parse(turn.turn_url());
  url.username = quelt::testing::TurnServer::kUser;
  url.credential = quelt::testing::TurnServer::kPassword;
  ASSERT_TRUE(on_rtc([&] {
    auto x = IceAgent::create(*ice_bind_parse({"127.0.0.1:0"}), callbacks(a));
    if (!x.ok()) return false;
    a.agent = std::move(*x);
    return a.agent->gather({{url, "127.0.0.1"}}).ok();
  }));
  ASSERT_TRUE(eventually([&] { return a.gathered; }));
  EXPECT_NE(std::find(a.types.begin(), a.types.end(), "relay"), a.types.end());
  bool relay_line = false;
  for (const auto& l : on_rtc([&] { return a.agent->local_candidates(); }))
    relay_line |= l.find(" typ relay raddr ") != std::string::npos;
  EXPECT_TRUE(relay_line);
  on_rtc([&] {
    a.agent.reset();
    return true;
  });
}

}  // namespace
}  // namespace quelt::rtc
