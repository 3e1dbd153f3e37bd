#include "base/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>

#include "base/text.h"

namespace quelt {
namespace {

std::string hex(const std::array<uint8_t, 32>& d) { return text::hex_encode(d.data(), d.size()); }

TEST(Sha256, TheStandardsVectors) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(sha256(std::string(1'000'000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AgreesWithOpenSslAcrossEveryTailLength) {
  // Lengths around each block edge, where the padding takes one block or two.
  std::mt19937 random(7);
  for (size_t n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::array<uint8_t, 32> want{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), want.data());
    ASSERT_EQ(sha256(bytes), want) << n << " bytes";
  }
}

}  // namespace
}  // namespace quelt
