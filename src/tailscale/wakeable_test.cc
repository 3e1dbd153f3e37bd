#include "tailscale/wakeable.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace quelt::tailscale {
namespace {

TEST(MarkWakeable, NeedsAtLeastOneAddress) {
  testing::TempDir dir;
  const auto file = dir.path() / "peers.json";
  const std::vector<TailnetPeer> peers = {
      {"a", "a.example", "", true, false}, {"b", "b.example", "", true, false}, {"c", "C.example", "", true, false}};
  auto none = tailnet_peers_mark_wakeable(peers, file);
  ASSERT_EQ(none.size(), 3u);
  for (const auto& p : none) EXPECT_FALSE(p.wake) << p.peer.name;
  std::ofstream(file) << R"({"a.example":["aa:bb:cc:dd:ee:ff"],"b.example":[],"c.example":["aa:bb:cc:dd:ee:01"]})";
  auto some = tailnet_peers_mark_wakeable(peers, file);
  EXPECT_TRUE(some[0].wake);
  EXPECT_FALSE(some[1].wake);
  EXPECT_FALSE(some[2].wake);  // the key must match exactly
  EXPECT_EQ(some[2].peer, peers[2]);
}

}  // namespace
}  // namespace quelt::tailscale
