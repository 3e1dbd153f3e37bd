// What a browser does with a pushed body, for tests: parse the header,
// derive the keys, open the record, strip the delimiter.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "push/ece.h"

namespace quelt::push {

inline std::string decrypt(std::string_view body, std::string_view ua_private, std::string_view ua_public,
                           std::string_view auth) {
  EXPECT_GE(body.size(), 86u + 16u);
  const std::string_view salt = body.substr(0, 16);
  const uint32_t rs =
      (uint8_t(body[16]) << 24) | (uint8_t(body[17]) << 16) | (uint8_t(body[18]) << 8) | uint8_t(body[19]);
  EXPECT_EQ(rs, 4096u);
  EXPECT_EQ(uint8_t(body[20]), 65u);
  const std::string_view as_public = body.substr(21, 65);
  auto own = p256_private(ua_private, ua_public);
  auto peer = p256_public(as_public);
  EXPECT_TRUE(own && peer);
  auto shared = p256_agree(own->get(), peer->get());
  EXPECT_TRUE(shared);
  const EceKeys keys = ece_keys(*shared, auth, salt, ua_public, as_public);
  const std::string_view sealed = body.substr(86, body.size() - 86 - 16);
  std::string tag(body.substr(body.size() - 16));
  std::string out(sealed.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, reinterpret_cast<const unsigned char*>(keys.key.data()),
                     reinterpret_cast<const unsigned char*>(keys.nonce.data()));
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size()));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok || out.empty() || out.back() != '\x02') return "<not opened>";
  out.pop_back();
  return out;
}

}  // namespace quelt::push
