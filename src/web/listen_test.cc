#include "web/listen.h"

#include <gtest/gtest.h>

namespace quelt::web {
namespace {

TEST(ListenAddrsValidate, Table) {
  struct Case {
    std::vector<std::string> entries;
    std::vector<std::string> tailscale;
    std::vector<std::string> list;
    const char* error;
  } cases[] = {
      {{"0.0.0.0", "127.0.0.1"},
       {},
       {},
       "0.0.0.0 already covers every IPv4 address; drop it or the other IPv4 addresses"},
      {{"::", "::1"}, {}, {}, ":: already covers every IPv6 address; drop it or the other IPv6 addresses"},
      {{"0.0.0.0", "::"}, {}, {"0.0.0.0", "::"}, nullptr},
      {{"tailscale", "100.100.1.2"},
       {"100.100.1.2", "fd7a:115c:a1e0::2"},
       {"100.100.1.2", "fd7a:115c:a1e0::2"},
       nullptr},
      {{"tailscale"},
       {},
       {},
       "Tailscale isn't up, so there's no Tailscale address to listen on. Run `tailscale up`, or pass an IP address."},
      {{"desk.local"}, {}, {}, "desk.local isn't an IP address or tailscale"},
      {{"127.0.0.1", "127.0.0.1"}, {}, {"127.0.0.1"}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = listen_addrs_validate(c.entries, c.tailscale);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.message();
      EXPECT_EQ(*r, c.list);
    }
  }
}

TEST(BindReachesLoopback4, Table) {
  EXPECT_TRUE(bind_reaches_loopback4(std::nullopt));
  EXPECT_TRUE(bind_reaches_loopback4(std::vector<std::string>{"::1", "127.0.0.1"}));
  EXPECT_TRUE(bind_reaches_loopback4(std::vector<std::string>{"0.0.0.0"}));
  EXPECT_FALSE(bind_reaches_loopback4(std::vector<std::string>{"::1"}));
  EXPECT_FALSE(bind_reaches_loopback4(std::vector<std::string>{}));
}

// A free port range of `n` ports on 127.0.0.1, found by asking the kernel.
uint16_t free_base(int n) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto probe = tcp_listen_all({"127.0.0.1"}, 0);
    uint16_t base = probe.sockets.at(0).port();
    probe.sockets.clear();
    if (base > 65535 - n) continue;
    bool all_free = true;
    for (int i = 0; i < n && all_free; ++i) {
      all_free = tcp_listen_all({"127.0.0.1"}, static_cast<uint16_t>(base + i)).error == 0;
    }
    if (all_free) return base;
  }
  return 0;
}

TEST(TcpPortPick, FallsBackToTheNextFreePort) {
  uint16_t base = free_base(3);
  ASSERT_NE(base, 0);
  auto held = tcp_listen_all({"127.0.0.1"}, base);
  ASSERT_EQ(held.error, 0);
  auto picked = tcp_port_pick(std::vector<std::string>{"127.0.0.1"}, base);
  ASSERT_TRUE(picked) << picked.message();
  ASSERT_EQ(picked->size(), 1u);
  EXPECT_EQ((*picked)[0].port(), base + 1);
}

TEST(TcpPortPick, WholeRangeBusyNamesFirstLastAndLastError) {
  uint16_t base = free_base(20);
  ASSERT_NE(base, 0);
  std::vector<TcpListenOutcome> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(tcp_listen_all({"127.0.0.1"}, static_cast<uint16_t>(base + i)));
    ASSERT_EQ(held.back().error, 0);
  }
  auto picked = tcp_port_pick(std::vector<std::string>{"127.0.0.1"}, base);
  ASSERT_FALSE(picked);
  std::string last = std::to_string(base + 19);
  EXPECT_EQ(picked.message(), "TCP ports " + std::to_string(base) + "\u2013" + last + " are all in use (127.0.0.1:" +
                                  last + ": Address already in use); free one or pass --http-port");
}

TEST(TcpPortPick, RangeStopsAt65535) {
  // Every port from 65530 is tried once; the message names the shortened range.
  std::vector<TcpListenOutcome> held;
  for (uint32_t p = 65530; p <= 65535; ++p) held.push_back(tcp_listen_all({"127.0.0.1"}, static_cast<uint16_t>(p)));
  for (auto& h : held) {
    if (h.error != 0) GTEST_SKIP() << "a port of 65530-65535 is in use elsewhere";
  }
  auto picked = tcp_port_pick(std::vector<std::string>{"127.0.0.1"}, 65530);
  ASSERT_FALSE(picked);
  EXPECT_TRUE(picked.message().starts_with("TCP ports 65530\u201365535 are all in use")) << picked.message();
}

TEST(TcpPortPick, AddressNotHereFailsAtOnce) {
  // 192.0.2.1 (TEST-NET-1) is never this computer's address. The port is a
  // free one: on a taken port the pick would move on before failing.
  const uint16_t base = free_base(1);
  ASSERT_NE(base, 0);
  auto picked = tcp_port_pick(std::vector<std::string>{"127.0.0.1", "192.0.2.1"}, base);
  ASSERT_FALSE(picked);
  EXPECT_TRUE(picked.message().starts_with("can't listen on 192.0.2.1:" + std::to_string(base) + ": "))
      << picked.message();
  EXPECT_TRUE(picked.message().ends_with(". Check --bind or `quelt config bind`.")) << picked.message();
}

TEST(ListenAddrsResolve, ZeroPortBusyPortAndBothFamilies) {
  auto none = listen_addrs_resolve(std::nullopt, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  uint16_t base = free_base(1);
  ASSERT_NE(base, 0);
  auto held = tcp_listen_all({"127.0.0.1"}, base);
  auto busy = listen_addrs_resolve(std::vector<std::string>{"127.0.0.1"}, base);
  ASSERT_TRUE(busy) << busy.message();
  EXPECT_TRUE(busy->empty());
  held.sockets.clear();

  // One socket per address, IPv4 and IPv6 on the same port.
  auto both = tcp_listen_all({"127.0.0.1", "::1"}, base);
  if (both.error == EAFNOSUPPORT || both.error == EADDRNOTAVAIL) GTEST_SKIP() << "no IPv6 here";
  ASSERT_EQ(both.error, 0) << both.message;
  EXPECT_EQ(both.sockets.size(), 2u);
}

}  // namespace
}  // namespace quelt::web
