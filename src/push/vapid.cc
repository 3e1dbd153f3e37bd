#include "push/vapid.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <mutex>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "paths/paths.h"

namespace quelt::push {

namespace {

// Who the push services may write to about this sender.
constexpr std::string_view kContact = "mailto:push@quelt.invalid";

Result<Pkey> parse_pkcs8(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return make_error("read the push key");
  Pkey key(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  char group[32] = {};
  size_t n = 0;
  if (!key || !EVP_PKEY_is_a(key.get(), "EC") ||
      EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &n) != 1 ||
      std::string_view(group) != "prime256v1")
    return make_error("read the push key");
  return key;
}

Result<std::string> generate_pkcs8() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return make_error("generate a push key");
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (!info) return make_error("generate a push key");
  unsigned char* out = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return make_error("generate a push key");
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

}  // namespace

VapidKey::VapidKey(Pkey key, std::string pkcs8)
    : key_(std::move(key)), pkcs8_(std::move(pkcs8)), point_(p256_point(key_.get())) {}

Result<std::string> VapidKey::sign(std::string_view text) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return make_error("sign");
  std::string der(n, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &n,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
    return make_error("sign");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(n));
  if (!sig) return make_error("sign");
  std::string out(64, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const bool ok =
      BN_bn2binpad(ECDSA_SIG_get0_r(sig), dst, 32) == 32 && BN_bn2binpad(ECDSA_SIG_get0_s(sig), dst + 32, 32) == 32;
  ECDSA_SIG_free(sig);
  if (!ok) return make_error("sign");
  return out;
}

Result<std::shared_ptr<const VapidKey>> push_vapid_key() {
  // Process-wide: every subscription is bound to the configuration folder's one key.
  static std::mutex lock;
  static std::shared_ptr<const VapidKey> cached;
  std::lock_guard hold(lock);
  if (cached) return cached;
  const auto path = config_dir() / "vapid.p8";
  auto read = read_file(path);
  std::string der;
  if (read.bytes) {
    der = std::move(*read.bytes);
  } else {
    auto made = generate_pkcs8();
    if (!made) return made.error();
    if (auto written = write_file_replace(path, *made); !written) return written.error();
    der = std::move(made).value();
  }
  auto key = parse_pkcs8(der);
  if (!key) return key.error();
  cached = std::make_shared<const VapidKey>(std::move(key).value(), std::move(der));
  return cached;
}

std::optional<std::string> push_public_key_text() {
  auto key = push_vapid_key();
  if (!key) return std::nullopt;
  return base64::encode_url((*key)->point());
}

std::string vapid_audience(std::string_view endpoint) {
  size_t slashes = 0;
  for (size_t i = 0; i < endpoint.size(); ++i) {
    if (endpoint[i] == '/' && ++slashes == 3) return std::string(endpoint.substr(0, i));
  }
  return std::string(endpoint);
}

Result<std::string> vapid_token(const VapidKey& key, std::string_view endpoint, int64_t now) {
  // Keys in this order and compact; the audience is ours, checked before.
  std::string claims = R"({"aud":")";
  for (char c : vapid_audience(endpoint)) {
    if (c == '"' || c == '\\') claims.push_back('\\');
    claims.push_back(c);
  }
  claims += R"(","exp":)" + std::to_string((now < 0 ? 0 : now) + kPushTtlSeconds) + R"(,"sub":")" +
            std::string(kContact) + R"("})";
  std::string text = base64::encode_url(R"({"typ":"JWT","alg":"ES256"})") + "." + base64::encode_url(claims);
  auto signature = key.sign(text);
  if (!signature) return signature.error();
  return text + "." + base64::encode_url(*signature);
}

}  // namespace quelt::push
