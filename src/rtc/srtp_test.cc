#include "rtc/srtp.h"

#include <gtest/gtest.h>

#include "rtc/rtcp.h"
#include "rtc/rtp.h"

namespace quelt::rtc {
namespace {

std::vector<uint8_t> key(SrtpProfile p, uint8_t seed) {
  std::vector<uint8_t> k(srtp_key_size(p) + srtp_salt_size(p));
  for (size_t i = 0; i < k.size(); ++i) k[i] = uint8_t(seed + i);
  return k;
}

TEST(Srtp, WhatOneSideProtectsTheOtherOpensInBothProfiles) {
  for (auto profile : {SrtpProfile::kAeadAes128Gcm, SrtpProfile::kAes128CmSha1_80}) {
    auto a = SrtpSession::create({profile, key(profile, 1), key(profile, 50)});
    auto b = SrtpSession::create({profile, key(profile, 50), key(profile, 1)});
    ASSERT_TRUE(a.ok() && b.ok()) << (a.ok() ? b.message() : a.message());
    std::vector<uint8_t> rtp;
    rtp_write_header(rtp, {102, true, 7, 9000, 0xABCD}, {}, "");
    rtp.insert(rtp.end(), 100, 0x5A);
    const auto plain = rtp;
    ASSERT_TRUE((*a)->protect_rtp(rtp).ok());
    EXPECT_GT(rtp.size(), plain.size());
    auto replay = rtp;
    ASSERT_TRUE((*b)->unprotect_rtp(rtp).ok());
    EXPECT_EQ(rtp, plain);
    EXPECT_FALSE((*b)->unprotect_rtp(replay).ok());  // a replay
    std::vector<uint8_t> rtcp;
    rtcp_write_pli(rtcp, {1, 0xABCD});
    const auto plain_rtcp = rtcp;
    ASSERT_TRUE((*b)->protect_rtcp(rtcp).ok());
    rtcp[8] ^= 1;
    EXPECT_FALSE((*a)->unprotect_rtcp(rtcp).ok());  // tampered
    rtcp = plain_rtcp;
    ASSERT_TRUE((*b)->protect_rtcp(rtcp).ok());
    ASSERT_TRUE((*a)->unprotect_rtcp(rtcp).ok());
    EXPECT_EQ(rtcp, plain_rtcp);
  }
  EXPECT_FALSE(
      SrtpSession::create({SrtpProfile::kAeadAes128Gcm, std::vector<uint8_t>(5), std::vector<uint8_t>(5)}).ok());
}

}  // namespace
}  // namespace quelt::rtc
