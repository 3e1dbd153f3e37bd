#include "secrets/random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "testing/temp_dir.h"

namespace quelt {
namespace {

TEST(RandomSecret, Is43CharactersOfTheBase64UrlAlphabetAndDiffersEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto s = random_secret_b64();
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->size(), 43u);
    EXPECT_EQ(s->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(*s);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RandomHex, LowerCaseTwoDigitsPerByte) {
  auto h = random_hex(24);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->size(), 48u);
  EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
}

std::vector<uint8_t> openssl_public_key_der() {
  testing::TempDir dir;
  std::string cmd =
      "openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl ec -pubout -outform DER -out " +
      (dir / "pub.der").string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  FILE* f = std::fopen((dir / "pub.der").c_str(), "rb");
  if (!f) return {};
  std::vector<uint8_t> der(256);
  der.resize(std::fread(der.data(), 1, der.size(), f));
  std::fclose(f);
  return der;
}

TEST(P256SpkiPoint, TakesThePointOfARealKeyAndRefusesOtherShapes) {
  auto der = openssl_public_key_der();
  ASSERT_EQ(der.size(), 91u) << "openssl didn't produce a P-256 public key";
  auto point = p256_spki_point(der);
  ASSERT_TRUE(point);
  EXPECT_EQ((*point)[0], 0x04);
  EXPECT_TRUE(std::equal(point->begin(), point->end(), der.begin() + 26));

  auto shorter = der;
  shorter.pop_back();
  EXPECT_FALSE(p256_spki_point(shorter));
  auto longer = der;
  longer.push_back(0);
  EXPECT_FALSE(p256_spki_point(longer));
  auto compressed = der;
  compressed[26] = 0x02;
  EXPECT_FALSE(p256_spki_point(compressed));
  auto other_curve = der;
  other_curve[25 - 3] ^= 1;  // inside the curve identifier
  EXPECT_FALSE(p256_spki_point(other_curve));
}

}  // namespace
}  // namespace quelt
