#include "push/ece.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "base/base64.h"
#include "push/test_decrypt.h"
#include "push/vapid.h"
#include "testing/config_env.h"

namespace quelt::push {
namespace {

std::string b64(std::string_view s) { return *base64::decode_url(s); }

// The worked example of RFC 8291 (section 5, appendix A).
constexpr std::string_view kPlain = "When I grow up, I want to be a watermelon";
constexpr std::string_view kAsPrivate = "yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw";
constexpr std::string_view kAsPublic =
    "BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8";
constexpr std::string_view kUaPrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
constexpr std::string_view kUaPublic =
    "BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4";
constexpr std::string_view kEceAuth = "BTBZMqHH6r4Tts7J_aSIgg";
constexpr std::string_view kSalt = "DGv6ra1nlYgDCS1FRnbzlw";
constexpr std::string_view kBody =
    "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7"
    "A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN";

TEST(Ece, ReproducesTheWorkedExampleByteForByte) {
  auto body = ece_encrypt(kPlain, b64(kUaPublic), b64(kEceAuth), EceFixed{b64(kAsPrivate), b64(kAsPublic), b64(kSalt)});
  ASSERT_TRUE(body) << body.message();
  EXPECT_EQ(base64::encode_url(*body), kBody);
  EXPECT_EQ(decrypt(*body, b64(kUaPrivate), b64(kUaPublic), b64(kEceAuth)), kPlain);
}

TEST(Ece, FreshKeyAndSaltEachMessageAndTheBrowserOpensIt) {
  const std::string payload(3000, 'x');
  auto a = ece_encrypt(payload, b64(kUaPublic), b64(kEceAuth));
  auto b = ece_encrypt(payload, b64(kUaPublic), b64(kEceAuth));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->substr(0, 16), b->substr(0, 16));
  EXPECT_NE(a->substr(21, 65), b->substr(21, 65));
  EXPECT_EQ(a->size(), 86 + payload.size() + 1 + 16);
  EXPECT_EQ(decrypt(*a, b64(kUaPrivate), b64(kUaPublic), b64(kEceAuth)), payload);
  // Another auth secret derives other keys: the tag doesn't check.
  EXPECT_EQ(decrypt(*a, b64(kUaPrivate), b64(kUaPublic), std::string(16, 'a')), "<not opened>");
}

TEST(Ece, APointOffTheCurveIsAnEcdhError) {
  std::string bad = b64(kUaPublic);
  bad[40] ^= 0x01;
  auto body = ece_encrypt("x", bad, b64(kEceAuth));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.message(), "ecdh");
  EXPECT_EQ(ece_encrypt("x", bad.substr(1), b64(kEceAuth)).message(), "ecdh");
}

TEST(Vapid, TokenClaimsAndSignatureVerifyWithThePublicPoint) {
  testing::ConfigEnv env;
  auto key = push_vapid_key();
  ASSERT_TRUE(key) << key.message();
  auto token = vapid_token(**key, "https://fcm.googleapis.com:8443/fcm/send/abc", 1'700'000'000);
  ASSERT_TRUE(token);
  const size_t dot1 = token->find('.');
  const size_t dot2 = token->rfind('.');
  EXPECT_EQ(*base64::decode_url(token->substr(0, dot1)), R"({"typ":"JWT","alg":"ES256"})");
  const std::string claims = *base64::decode_url(token->substr(dot1 + 1, dot2 - dot1 - 1));
  EXPECT_EQ(claims.substr(0, claims.find(R"(,"sub")")), R"({"aud":"https://fcm.googleapis.com:8443","exp":1700043200)");
  const std::string sig = *base64::decode_url(token->substr(dot2 + 1));
  ASSERT_EQ(sig.size(), 64u);

  // Verify r‖s against the public point alone.
  auto pub = p256_public((*key)->point());
  ASSERT_TRUE(pub);
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::string signed_text = token->substr(0, dot2);
  EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub->get());
  EXPECT_EQ(EVP_DigestVerify(ctx, der, static_cast<size_t>(der_len),
                             reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()),
            1);
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
}

TEST(Vapid, AudienceIsTheOrigin) {
  EXPECT_EQ(vapid_audience("https://a.push.apple.com/x/y"), "https://a.push.apple.com");
  EXPECT_EQ(vapid_audience("https://a.push.apple.com:444/x"), "https://a.push.apple.com:444");
  EXPECT_EQ(vapid_audience("https://a.push.apple.com"), "https://a.push.apple.com");
}

}  // namespace
}  // namespace quelt::push
