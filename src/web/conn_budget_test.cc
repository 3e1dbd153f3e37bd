#include "web/conn_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt::web {
namespace {

using Slots = std::vector<std::unique_ptr<ConnBudgetSlot>>;

// Takes up to `n` slots; how many it got.
size_t fill(ConnBudget& b, Slots& held, int listener, const std::string& address, size_t n) {
  size_t got = 0;
  for (; got < n; ++got) {
    auto slot = b.take(listener, address);
    if (!slot) break;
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

}  // namespace
}  // namespace quelt::web
