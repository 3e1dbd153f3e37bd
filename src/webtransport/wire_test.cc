#include "webtransport/wire.h"

#include <gtest/gtest.h>

#include "webtransport/qpack.h"

namespace quelt::wt {
namespace {

TEST(Wire, VarintSizesAndRoundTrip) {
  struct Case {
    uint64_t value;
    size_t size;
  } cases[] = {{0, 1}, {63, 1}, {64, 2}, {16383, 2}, {16384, 4}, {(1u << 30) - 1, 4}, {1u << 30, 8}, {kVarintMax, 8}};
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    varint_append(out, c.value);
    EXPECT_EQ(out.size(), c.size) << c.value;
    auto back = varint_read(out);
    ASSERT_TRUE(back) << c.value;
    EXPECT_EQ(back->value, c.value);
    EXPECT_EQ(back->size, c.size);
    // One byte short is not enough.
    EXPECT_FALSE(varint_read(std::span<const uint8_t>(out).first(out.size() - 1)));
  }
  // The example of RFC 9000 appendix A.1.
  const uint8_t eight[] = {0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c};
  EXPECT_EQ(varint_read(eight)->value, 151288809941952652u);
}

TEST(Wire, SettingsRejectRepeatsHttp2IdsAndTruncation) {
  const Settings good = {{kSettingEnableConnectProtocol, 1}, {kSettingH3Datagram, 1}, {0x21, 7}};
  auto parsed = settings_parse(settings_payload(good));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, good);
  const Settings bad[] = {{{0x33, 1}, {0x33, 1}}, {{0x02, 0}}, {{0x05, 1}}};
  for (const auto& s : bad) EXPECT_FALSE(settings_parse(settings_payload(s)));
  auto payload = settings_payload(good);
  payload.pop_back();
  EXPECT_FALSE(settings_parse(payload));
}

TEST(Wire, WebTransportErrorCodesSkipGreaseValues) {
  for (uint32_t code : {0u, 1u, 0x1du, 0x1eu, 0x1fu, 1000u, 0xffffffffu}) {
    const uint64_t h3 = wt_error_to_h3(code);
    EXPECT_NE((h3 - 0x21) % 0x1f, 0u) << code;
    EXPECT_EQ(wt_error_from_h3(h3), code);
  }
  EXPECT_EQ(wt_error_to_h3(0), 0x52e4a40fa8dbu);
  EXPECT_FALSE(wt_error_from_h3(0x0100));
  EXPECT_FALSE(wt_error_from_h3(wt_error_to_h3(0x1d) + 1));  // the grease value after code 0x1d
}

TEST(Wire, CloseCapsule) {
  auto whole = close_capsule(4242, "bye now");
  auto h = tlv_header_read(whole);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, kCapsuleCloseSession);
  EXPECT_EQ(h->length, 4u + 7u);
  auto info = close_capsule_parse(std::span<const uint8_t>(whole).subspan(h->header_size));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->code, 4242u);
  EXPECT_EQ(info->reason, "bye now");
  // Reasons are cut to 1,024 bytes; a payload under 4 bytes or a longer
  // reason is malformed.
  auto longer = close_capsule(1, std::string(2000, 'x'));
  EXPECT_EQ(tlv_header_read(longer)->length, 4u + kMaxCloseReason);
  const std::vector<uint8_t> shortp = {0, 0, 1};
  EXPECT_FALSE(close_capsule_parse(shortp));
  std::vector<uint8_t> over(4 + kMaxCloseReason + 1, 'x');
  EXPECT_FALSE(close_capsule_parse(over));
}

TEST(Qpack, RoundTripAndLimits) {
  const HeaderList h = {{":method", "CONNECT"},           {":protocol", "webtransport"}, {":scheme", "https"},
                        {":authority", "127.0.0.1:4433"}, {":path", "/echo?x=1"},        {"origin", "https://a.test"}};
  auto block = qpack_encode(h);
  auto back = qpack_decode(block, 16384);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(*back, h);
  auto small = qpack_decode(block, 100);
  ASSERT_FALSE(small.ok());
  EXPECT_EQ(small.message(), "header block too large");
  // A block that needs a dynamic table entry we never allowed.
  const std::vector<uint8_t> dynamic = {0x02, 0x00, 0x80};
  EXPECT_FALSE(qpack_decode(dynamic, 16384).ok());
  block.pop_back();
  EXPECT_FALSE(qpack_decode(block, 16384).ok());
}

}  // namespace
}  // namespace quelt::wt
