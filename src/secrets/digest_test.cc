#include "secrets/digest.h"

#include <gtest/gtest.h>

#include "secrets/random.h"

namespace quelt {
namespace {

TEST(Sha256B64url, KnownDigestsAre43UnpaddedCharacters) {
  EXPECT_EQ(sha256_b64url(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  // RFC 7636 appendix B: the S256 challenge of its code verifier.
  EXPECT_EQ(sha256_b64url("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(ConstantTimeEqual, NeedsTheSameLengthAndBytes) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("xbc", "abc"));
}

TEST(RandomToken, PrefixAnd43CharactersEachTimeNew) {
  auto a = random_token("qta_");
  auto b = random_token("qta_");
  EXPECT_EQ(a.size(), 47u);
  EXPECT_TRUE(a.starts_with("qta_"));
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 4),
            std::string::npos);
  EXPECT_NE(a, b);
}

TEST(RandomBelow90, PlusTenIsAlwaysTwoDigits) {
  bool low = false, high = false;
  for (int i = 0; i < 4000; ++i) {
    uint32_t n = random_below_90();
    ASSERT_LT(n, 90u);
    low = low || n < 10;
    high = high || n > 79;
  }
  EXPECT_TRUE(low && high);  // both ends are reached
}

}  // namespace
}  // namespace quelt
