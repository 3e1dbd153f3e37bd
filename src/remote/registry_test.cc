#include "remote/registry.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>

#include "rate/demand.h"

namespace quelt::remote {
namespace {

// First in this program: the process's first registrations.
TEST(RemotePeers, IdsStartAtOneAndGrow) {
  boost::asio::io_context io;
  auto first = remote_peer_register(io.get_executor());
  auto second = remote_peer_register(io.get_executor());
  EXPECT_EQ(first.id(), 1u);
  EXPECT_EQ(second.id(), 2u);
  EXPECT_EQ(remote_peer_count(), 2u);
}

TEST(RemotePeers, SignalsReachTheirOwnHandleOnly) {
  boost::asio::io_context io;
  auto a = remote_peer_register(io.get_executor());
  auto b = remote_peer_register(io.get_executor());
  EXPECT_FALSE(a.admitted.get());
  EXPECT_TRUE(a.video.get());
  remote_peer_signal(a.id());
  remote_peer_set_video(a.id(), false);
  EXPECT_TRUE(a.admitted.get());
  EXPECT_FALSE(a.video.get());
  EXPECT_FALSE(b.admitted.get());
  EXPECT_TRUE(b.video.get());
  remote_peer_set_video(a.id(), true);
  EXPECT_TRUE(a.video.get());
  // Ids never registered change nothing.
  remote_peer_signal(0);
  remote_peer_signal(b.id() + 1000);
  EXPECT_FALSE(b.admitted.get());
}

TEST(RemotePeers, DroppingTheHandleUnregistersClosesAndLeavesTheDemandMap) {
  boost::asio::io_context io;
  rate::VideoDemandMap demand;
  const size_t before = remote_peer_count();
  std::optional<rtc::Latest<bool>::Receiver> watching;
  uint64_t id = 0;
  {
    auto h = remote_peer_register(io.get_executor(), &demand);
    id = h.id();
    demand.video_demand_set(id, true, 500'000);
    demand.video_demand_set(7, true, 900'000);  // someone else's
    watching = h.admitted.clone(io.get_executor());
    EXPECT_TRUE(watching->live());
    EXPECT_EQ(remote_peer_count(), before + 1);
    // Moving the handle keeps one registration.
    auto moved = std::move(h);
    EXPECT_EQ(moved.id(), id);
  }
  EXPECT_EQ(remote_peer_count(), before);
  EXPECT_FALSE(watching->live());
  EXPECT_EQ(demand.size(), 1u);
  EXPECT_EQ(demand.smallest(), 900'000u);
  // Too late: nothing happens.
  remote_peer_signal(id);
  remote_peer_set_video(id, false);
  EXPECT_FALSE(watching->get());
  EXPECT_EQ(remote_peer_count(), before);
}

TEST(IpUrlHost, BracketsOnlyAroundIpv6) {
  struct Case {
    const char* ip;
    const char* host;
  };
  const Case cases[] = {{"192.168.1.5", "192.168.1.5"},
                        {"fe80::1", "[fe80::1]"},
                        {"::1", "[::1]"},
                        {"2001:DB8:0:0:0:0:0:1", "[2001:db8::1]"},
                        {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]"}};
  for (const auto& c : cases) {
    auto ip = ip_parse(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(ip_url_host(*ip), c.host) << c.ip;
  }
}

}  // namespace
}  // namespace quelt::remote
