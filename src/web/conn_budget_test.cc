#include "web/conn_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::web {
namespace {

using Slots = std::vector<std::unique_ptr<ConnBudgetSlot>>;

// Takes up to `n` slots for connections at work; how many it got.
size_t fill(ConnBudget& b, Slots& held, int listener, const std::string& address, size_t n) {
  size_t got = 0;
  for (; got < n; ++got) {
    auto slot = b.take(listener, address);
    if (!slot) break;
    slot->idle(false);
    held.push_back(std::move(slot));
  }
  return got;
}

TEST(ConnBudget, LimitsSumWellUnderTheDescriptors) {
  for (size_t fds : {size_t{256}, size_t{1024}, size_t{1} << 20}) {
    const auto l = conn_budget_limits(fds);
    EXPECT_LE(l.total, fds / 2 < 64 ? 64 : fds / 2) << fds;
    EXPECT_LT(l.per_listener, l.total);
    EXPECT_LT(l.per_source, l.per_listener);
    EXPECT_GT(l.kept_for_local, 0u);
  }
}

// A source's share, a listener's share, the room kept for this computer,
// and places given back as connections end.
TEST(ConnBudget, SharesPerSourceAndListenerAndRoomForThisComputer) {
  ConnBudget b(ConnBudgetLimits{100, 50, 10, 20});
  Slots held;
  EXPECT_EQ(fill(b, held, 1, "203.0.113.5", 50), 10u) << "one address";
  EXPECT_EQ(fill(b, held, 1, "::ffff:203.0.113.5", 5), 0u) << "mapped is the same address";
  EXPECT_EQ(fill(b, held, 1, "2001:db8:1:2::1", 10), 10u);
  EXPECT_EQ(fill(b, held, 1, "2001:db8:1:2:ffff::9", 10), 0u) << "the same /64";
  EXPECT_EQ(fill(b, held, 1, "2001:db8:1:3::1", 10), 10u) << "another /64";
  for (int a = 0; a < 10; ++a) fill(b, held, 1, "198.51.100." + std::to_string(a), 10);
  EXPECT_EQ(b.open(), 50u) << "the listener's half";
  for (int a = 0; a < 10; ++a) fill(b, held, 2, "192.0.2." + std::to_string(a), 10);
  EXPECT_EQ(b.open(), 80u) << "the rest but the room kept for this computer";
  EXPECT_TRUE(b.pressed());
  EXPECT_EQ(fill(b, held, 3, "127.0.0.1", 30), 20u) << "this computer's programs have the kept room";
  EXPECT_FALSE(b.take(3, "::1"));
  held.erase(held.begin(), held.begin() + 30);  // below the room of others again
  EXPECT_TRUE(b.take(1, "203.0.113.5")) << "a place given back is taken again";
  held.clear();
  EXPECT_EQ(b.open(), 0u);
  EXPECT_FALSE(b.pressed());
}

// A full share gives the place of an idle connection to a new one: of the
// fullest source and idle longest, counting against the same limits, never
// one of this computer's for a connection from elsewhere, never one at work.
TEST(ConnBudget, ANewConnectionTakesThePlaceOfAnIdleOne) {
  ConnBudget b(ConnBudgetLimits{40, 20, 8, 8});
  Slots held;
  std::vector<int> ended(128, 0);
  auto take = [&](int listener, const std::string& address, bool idle) {
    auto slot = b.take(listener, address);
    if (!slot) return false;
    const size_t n = held.size();
    slot->when_given_up([&ended, n] { ++ended[n]; });
    slot->idle(idle);
    held.push_back(std::move(slot));
    return true;
  };
  auto from = [](int block, int i) { return "198.51." + std::to_string(block) + "." + std::to_string(i); };

  for (int i = 0; i < 8; ++i) ASSERT_TRUE(take(1, "203.0.113.5", true));  // a flood that says nothing
  ASSERT_TRUE(take(1, "203.0.113.5", false)) << "the source's share: its own idle place";
  EXPECT_EQ(ended[0], 1) << "the one idle longest";
  EXPECT_EQ(b.open(), 8u);

  for (int i = 0; i < 12; ++i) ASSERT_TRUE(take(1, from(1, i), false));
  ASSERT_TRUE(take(1, "192.0.2.1", false)) << "the listener's share: an idle place of the fullest source";
  EXPECT_EQ(ended[1], 1);
  EXPECT_EQ(b.open(), 20u);

  for (int i = 0; i < 12; ++i) ASSERT_TRUE(take(2, from(2, i), false));
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(take(3, from(3, i), false)) << "the room of others: the flood's idle places";
  EXPECT_EQ(b.given_up(), 8u);
  EXPECT_FALSE(take(3, "192.0.2.60", false)) << "no idle place left";

  for (int i = 0; i < 8; ++i) ASSERT_TRUE(take(4, "127.0.0.1", true));
  EXPECT_EQ(b.open(), 40u);
  EXPECT_FALSE(take(5, "192.0.2.70", false)) << "never the place of this computer's own for one from elsewhere";
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(take(4, i % 2 ? "::1" : "127.0.0.1", false)) << "this computer's own";
  EXPECT_FALSE(take(4, "127.0.0.1", false)) << "nothing idle is left: connections at work stay";
  EXPECT_EQ(b.given_up(), 16u);
  int total_ended = 0;
  for (int e : ended) {
    EXPECT_LE(e, 1) << "each ended once";
    total_ended += e;
  }
  EXPECT_EQ(static_cast<size_t>(total_ended), b.given_up());
  EXPECT_EQ(b.open(), 40u);

  // A place that went before its connection said how to end still ends it.
  ConnBudget small(ConnBudgetLimits{64, 32, 1, 8});
  auto first = small.take(1, "203.0.113.7");
  auto second = small.take(1, "203.0.113.7");
  ASSERT_TRUE(second);
  int late = 0;
  first->when_given_up([&late] { ++late; });
  EXPECT_EQ(late, 1);
  first.reset();
  EXPECT_EQ(small.open(), 1u) << "the place given up counts no more";
}

}  // namespace
}  // namespace quelt::web
