#include "codec/annexb.h"

#include <gtest/gtest.h>

#include "codec/hw_retry.h"

namespace quelt {
namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kSps = {0x67, 0x42, 0x00, 0x1f};
const Bytes kPps = {0x68, 0xce, 0x3c};
const Bytes kIdr = {0x65, 0x88, 0x84};
const Bytes kP = {0x41, 0x9a};
const Bytes kAud = {0x09, 0xf0};

Bytes unit(std::initializer_list<Bytes> nals, bool four = true) {
  Bytes out;
  for (const auto& n : nals) {
    if (four) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

std::vector<Bytes> split(const Bytes& b) {
  std::vector<Bytes> out;
  for (auto s : annexb_split(b)) out.emplace_back(s.begin(), s.end());
  return out;
}

TEST(AnnexB, SplitDropsLeadingBytesTrailingZerosAndEmptyUnits) {
  Bytes b = {0xAA, 0, 0, 1, 0x67, 0x01, 0, 0, 0, 0, 1, 0x68, 0, 0, 1, 0, 0, 1, 0x65, 0x02, 0, 0};
  // The zeros before the second start code go; the empty unit is dropped; trailing zeros of the last stay.
  EXPECT_EQ(split(b), (std::vector<Bytes>{{0x67, 0x01}, {0x68}, {0x65, 0x02, 0, 0}}));
  EXPECT_TRUE(split({0x01, 0x02}).empty());
}

TEST(AnnexB, PrependTable) {
  struct Case {
    const char* what;
    std::vector<Bytes> before;  // units fed first, to fill the cache
    Bytes input;
    Bytes want;
    bool idr;
  };
  const Case cases[] = {
      {"bare IDR after SPS+PPS", {unit({kSps, kPps})}, unit({kIdr}, false), unit({kSps, kPps, kIdr}), true},
      {"complete IDR unchanged", {}, unit({kSps, kPps, kIdr}, false), unit({kSps, kPps, kIdr}, false), true},
      {"AUD and PPS but no SPS", {unit({kSps})}, unit({kAud, kPps, kIdr}, false), unit({kAud, kSps, kPps, kIdr}), true},
      {"non-IDR untouched", {unit({kSps, kPps})}, unit({kP}, false), unit({kP}, false), false},
      {"IDR before any parameter set", {}, unit({kIdr}, false), unit({kIdr}), true},
  };
  for (const auto& c : cases) {
    ParamSetCache cache;
    for (const auto& b : c.before) h264_prepend_param_sets(cache, b);
    auto out = h264_prepend_param_sets(cache, c.input);
    EXPECT_EQ(out.bytes, c.want) << c.what;
    EXPECT_EQ(out.is_idr, c.idr) << c.what;
  }
}

TEST(AnnexB, NonIdrUnitsRefreshTheCache) {
  ParamSetCache cache;
  const Bytes sps2 = {0x67, 0x64};
  h264_prepend_param_sets(cache, unit({kSps, kPps, kP}));
  h264_prepend_param_sets(cache, unit({sps2, kP}));
  EXPECT_EQ(cache.sps, sps2);
  EXPECT_EQ(cache.pps, kPps);
}

TEST(HwRetry, BackoffDoublesToAnHourAndResetsAfterALongRun) {
  HwRetryState s;
  const auto t = std::chrono::steady_clock::now();
  const uint64_t want[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (uint64_t w : want) EXPECT_EQ(hw_retry_backoff(s, t, 0), w);
  EXPECT_EQ(*s.retry_at, t + std::chrono::seconds(3600));
  EXPECT_EQ(hw_retry_backoff(s, t, 900), 60u);  // worked 15 minutes
  EXPECT_EQ(hw_retry_backoff(s, t, 599), 120u);
  s.streak = UINT32_MAX;
  EXPECT_EQ(hw_retry_backoff(s, t, 0), 3600u);
  EXPECT_EQ(s.streak, UINT32_MAX);
}

}  // namespace
}  // namespace quelt
