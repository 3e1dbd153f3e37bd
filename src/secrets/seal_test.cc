#include "secrets/seal.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace quelt {
namespace {

SealKey key_of(unsigned char fill) {
  std::array<unsigned char, SealKey::kSize> raw{};
  raw.fill(fill);
  return SealKey(std::span<const unsigned char, SealKey::kSize>(raw));
}

TEST(Seal, TextAndFileOpenUnderTheirKeyOnly) {
  const SealKey key = key_of(1);
  for (const std::string& plain : {std::string(), std::string("pass-text"), std::string(300, '\x7f')}) {
    auto text = seal_text(key, plain);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("qdp1:"));
    EXPECT_EQ(text->find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_TRUE(base64::decode_url(text->substr(5)));
    auto opened = open_text(key, *text);
    ASSERT_TRUE(opened) << opened.message();
    EXPECT_EQ(opened->str(), plain);

    auto file = seal_file(key, plain);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->substr(0, 4), "QDP1");
    EXPECT_EQ(file->size(), 4 + 12 + plain.size() + 16);
    auto opened_file = open_file(key, *file);
    ASSERT_TRUE(opened_file);
    EXPECT_EQ(opened_file->str(), plain);
  }
  // A fresh nonce each time: the same value seals differently.
  EXPECT_NE(*seal_text(key, "same"), *seal_text(key, "same"));
}

TEST(Seal, WhatCantBeOpenedSaysWhy) {
  const SealKey key = key_of(1);
  const std::string text = *seal_text(key, "the token");
  const std::string file = *seal_file(key, "the document");
  std::string text_changed = text;
  text_changed[10] = text_changed[10] == 'A' ? 'B' : 'A';
  std::string file_changed = file;
  file_changed[20] ^= 0x01;
  std::string tag_changed = file;
  tag_changed.back() ^= 0x80;
  // A plain PKCS#8 document starts with a DER sequence.
  const std::string der("\x30\x81\x87\x02\x01\x00", 6);
  struct Case {
    const char* name;
    bool as_text;
    std::string stored;
    const SealKey* key;
    std::string error;
  };
  const SealKey other = key_of(2);
  const std::vector<Case> cases = {
      {"a changed byte", true, text_changed, &key, "failed its check"},
      {"another key", true, text, &other, "failed its check"},
      {"a plain value", true, "plain-token", &key, "not sealed"},
      {"bad base64", true, "qdp1:***", &key, "bad base64"},
      {"too short", true, "qdp1:" + base64::encode_url(std::string(27, 'x')), &key, "too short"},
      {"a changed byte in a file", false, file_changed, &key, "failed its check"},
      {"a changed tag", false, tag_changed, &key, "failed its check"},
      {"a file under another key", false, file, &other, "failed its check"},
      {"a plain DER key", false, der, &key, "not sealed"},
      {"a text form in a file", false, text, &key, "not sealed"},
      {"a file form as text", true, "qdp1:" + base64::encode_url(file.substr(4)), &key, "failed its check"},
  };
  for (const auto& c : cases) {
    auto opened = c.as_text ? open_text(*c.key, c.stored) : open_file(*c.key, c.stored);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.message(), c.error) << c.name;
  }
  EXPECT_TRUE(is_sealed_text(text));
  EXPECT_FALSE(is_sealed_text("plain"));
  EXPECT_TRUE(is_sealed_file(file));
  EXPECT_FALSE(is_sealed_file(der));
}

TEST(Seal, RandomKeysDiffer) {
  auto a = SealKey::random(), b = SealKey::random();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(std::equal(a->bytes().begin(), a->bytes().end(), b->bytes().begin()));
}

}  // namespace
}  // namespace quelt
