#include "files/chunk_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt::files {
namespace {

// The sizes of the chunks a receiver got for a run of writes and a flush.
std::vector<size_t> chunks_for(const std::vector<size_t>& writes, bool flush) {
  auto channel = std::make_shared<ChunkChannel>(64);
  {
    ChunkChannelWriter writer{ChunkSender(channel)};
    for (size_t n : writes) EXPECT_TRUE(writer.write(std::string(n, 'z')).ok());
    if (flush) {
      EXPECT_TRUE(writer.flush().ok());
    }
  }
  std::vector<size_t> sizes;
  for (bool end = false; !end;) {
    channel->receive([&](ChunkChannel::Piece piece) {
      ASSERT_TRUE(piece.ok());
      if (!*piece) {
        end = true;
      } else {
        sizes.push_back((*piece)->size());
      }
    });
  }
  return sizes;
}

TEST(ChunkChannelWriter, ChunksOfAtLeast256KiB) {
  const struct {
    std::vector<size_t> writes;
    bool flush;
    std::vector<size_t> chunks;
  } cases[] = {
      {{262'143}, false, {}},
      {{262'143, 1}, false, {262'144}},
      {{300'000}, false, {300'000}},
      {{300'000, 5}, true, {300'000, 5}},
      {{}, true, {}},  // an empty buffer sends nothing
      {{100, 200}, true, {300}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunks_for(c.writes, c.flush), c.chunks) << c.writes.size();
}

TEST(ChunkChannelWriter, AGoneReceiverFailsTheWriteThatHandsOn) {
  auto channel = std::make_shared<ChunkChannel>();
  ChunkChannelWriter writer{ChunkSender(channel)};
  channel->close_receiver();
  EXPECT_TRUE(writer.write("small").ok()) << "nothing handed on yet";
  Result<void> full = writer.write(std::string(kChunkBytes, 'z'));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.message(), "download cancelled");
}

}  // namespace
}  // namespace quelt::files
