#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quelt {
namespace {

std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

constexpr uint64_t kK0 = 0x0706050403020100ull, kK1 = 0x0f0e0d0c0b0a0908ull;

// The published SipHash-2-4 vectors: key 00..0f, message 00..(n-1) for n = 0..63.
constexpr uint64_t kSip24[64] = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
    0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
    0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
    0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8, 0xb8ad50c6f649af94,
    0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
    0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238,
    0x15e034d40fa197ae, 0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
    0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb, 0xe612a3cb9ecba951, 0xc766e62cfcadaf96,
    0xee64435a9752fe72, 0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea,
    0x245731c13ca42499, 0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

TEST(SipHash, ReferenceVectors24) {
  const auto msg = counting(64);
  for (size_t n = 0; n < 64; ++n) {
    EXPECT_EQ(siphash24(kK0, kK1, std::span(msg.data(), n)), kSip24[n]) << "length " << n;
  }
}

// SipHash-1-3 with a zero key over 00..(n-1), from the reference implementation built with one
// compression and three finalisation rounds.
TEST(SipHash, ReferenceVectors13ZeroKey) {
  struct Case {
    size_t n;
    uint64_t hash;
  };
  const Case cases[] = {
      {0, 0xd1fba762150c532c},  {1, 0x68a914128e01e473},  {2, 0x010bac45c41e3669},  {3, 0x4d4c9a4a8ef6e0ad},
      {4, 0x7cc43f98813e4dbd},  {5, 0x5abe2169dff36275},  {6, 0xe3c25f87624f1cdb},  {7, 0x2f098ab0c751325a},
      {8, 0xead411e67ebe2eea},  {9, 0x75927f9d95124362},  {10, 0xaf9f77a65ab51a1d}, {11, 0xfe64ce8b6617fcff},
      {12, 0xa6baf4fb0f9fe1c2}, {13, 0xa0cf3211850f8e0d}, {14, 0x7f86049379fbfe67}, {15, 0xf30eb725bb91c9ea},
      {16, 0x8972188433a5c5b7}, {17, 0x4883c49a2c009c1d}, {19, 0x091f4a3329f87d19}, {24, 0x31185a47af932f3a},
      {31, 0x169739443111d49b}, {32, 0x31ef8061c910629b}, {36, 0xac77921fcc642bd3},
  };
  const auto msg = counting(64);
  for (const auto& c : cases) EXPECT_EQ(siphash13(0, 0, std::span(msg.data(), c.n)), c.hash) << "length " << c.n;
}

// Pieces of any size give the hash of the whole.
TEST(SipHash, PiecesEqualWhole) {
  std::mt19937 rng(7);
  std::vector<uint8_t> msg(300);
  for (auto& b : msg) b = static_cast<uint8_t>(rng());
  const uint64_t whole = siphash13(0, 0, msg);
  for (size_t step : {1u, 3u, 7u, 8u, 9u, 64u}) {
    SipHasher h(1, 3, 0, 0);
    for (size_t i = 0; i < msg.size(); i += step) h.write(std::span(msg).subspan(i, std::min(step, msg.size() - i)));
    EXPECT_EQ(h.finish(), whole) << "pieces of " << step;
  }
  SipHasher prefixed(1, 3, 0, 0);
  prefixed.write_u64_le(0x0706050403020100ull);
  const auto eight = counting(8);
  EXPECT_EQ(prefixed.finish(), siphash13(0, 0, eight));
}

// CPython hashes bytes with SipHash-1-3; with PYTHONHASHSEED=0 its key is zero, so it is
// an independent implementation to compare random messages with.
TEST(SipHash, MatchesPythonsSipHash13) {
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> msgs;
  std::string hexes;
  for (size_t n : {1u, 5u, 8u, 13u, 64u, 100u, 1000u}) {
    std::vector<uint8_t> m(n);
    for (auto& b : m) b = static_cast<uint8_t>(rng());
    for (uint8_t b : m) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hexes += two;
    }
    hexes += '\n';
    msgs.push_back(std::move(m));
  }
  ProcessCommand cmd;
  cmd.program = "python3";
  cmd.args = {"-c",
              "import sys\n"
              "if sys.hash_info.algorithm != 'siphash13': print('other'); sys.exit(0)\n"
              "for line in sys.stdin.read().split():\n"
              "    print(hash(bytes.fromhex(line)) & (2**64 - 1))\n"};
  cmd.env = {{"PYTHONHASHSEED", std::string("0")}};
  cmd.input = hexes;
  cmd.timeout = std::chrono::seconds(30);
  auto out = process_run(cmd);
  if (!out.ok()) GTEST_SKIP() << "no python3: " << out.message();
  ASSERT_TRUE(out->success()) << out->err;
  if (out->out.starts_with("other")) GTEST_SKIP() << "this python3 doesn't hash with SipHash-1-3";
  std::istringstream lines(out->out);
  for (const auto& m : msgs) {
    uint64_t theirs = 0;
    ASSERT_TRUE(lines >> theirs);
    EXPECT_EQ(siphash13(0, 0, m), theirs) << "length " << m.size();
  }
}

}  // namespace
}  // namespace quelt
