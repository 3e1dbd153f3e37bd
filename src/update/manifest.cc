#include "update/manifest.h"

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/version.h"
#include "json/declare.h"
#include "update/version.h"

#ifndef QUELT_UPDATE_KEY
#define QUELT_UPDATE_KEY ""
#endif

namespace quelt::update {

#ifndef QUELT_UPDATE_CHANNEL
#define QUELT_UPDATE_CHANNEL "stable"
#endif
#ifndef QUELT_UPDATE_PLATFORM
#define QUELT_UPDATE_PLATFORM "linux"
#endif

QUELT_JSON_RECORD(ReleaseManifest, QUELT_F(version), QUELT_F(sha256), QUELT_F(expires), QUELT_F(channel),
                  QUELT_F(platform));

std::string_view update_channel() { return QUELT_UPDATE_CHANNEL; }
std::string_view update_platform() { return QUELT_UPDATE_PLATFORM; }

namespace {

std::optional<std::string> build_key() {
  constexpr std::string_view hex = QUELT_UPDATE_KEY;
  if (hex.size() != 64) return std::nullopt;
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = text::hex_digit_value(hex[i]), lo = text::hex_digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key.push_back(static_cast<char>(hi * 16 + lo));
  }
  return key;
}

// The first key of the manifest's object that the record doesn't have.
std::optional<std::string> unknown_field(std::string_view bytes) {
  const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  for (const auto& [key, value] : parsed.items()) {
    (void)value;
    if (key != "version" && key != "sha256" && key != "expires" && key != "channel" && key != "platform") return key;
  }
  return std::nullopt;
}

bool lower_hex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

std::string utc_minute(int64_t unix_s) {
  const std::time_t t = static_cast<std::time_t>(unix_s);
  std::tm tm{};
  char out[32] = "";
  if (::gmtime_r(&t, &tm) == nullptr || std::strftime(out, sizeof out, "%Y-%m-%d %H:%M UTC", &tm) == 0)
    return std::to_string(unix_s);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
  return text::hex_encode(digest, n);
}

}  // namespace

bool update_signature_ok(std::string_view bytes, std::string_view signature) {
  const auto key = build_key();
  if (!key || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                  key->size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

Result<ReleaseManifest> manifest_read(std::string_view bytes) {
  auto manifest = json::from_json_object<ReleaseManifest>(bytes);
  if (!manifest) return make_error("the update manifest can't be read: " + manifest.message());
  // Signed is not enough: a field this build doesn't know may mean a rule it can't keep.
  if (auto unknown = unknown_field(bytes)) {
    return make_error("the update manifest can't be read: unknown field " + text::debug_quote(*unknown));
  }
  if (manifest->channel != update_channel()) {
    return make_error("the update manifest is for the " + text::debug_quote(manifest->channel) + " release line, not " +
                      text::debug_quote(update_channel()));
  }
  if (manifest->platform != update_platform()) {
    return make_error("the update manifest is for " + text::debug_quote(manifest->platform) + ", not " +
                      text::debug_quote(update_platform()));
  }
  if (manifest->sha256.size() != 64 || !lower_hex(manifest->sha256))
    return make_error("the update manifest can't be read: \"sha256\" isn't 64 lower-case hex digits");
  return std::move(manifest).value();
}

Result<ReleaseManifest> manifest_check(std::string_view bytes, std::string_view signature, int64_t now,
                                       const std::optional<std::string>& wanted) {
  if (!update_signature_ok(bytes, signature)) return make_error("the update manifest's signature doesn't check");
  auto manifest = manifest_read(bytes);
  if (!manifest) return manifest.error();
  // A signed manifest stays valid forever otherwise: an old one could be
  // served again long after its release was withdrawn.
  if (manifest->expires <= now) return make_error("the update manifest expired on " + utc_minute(manifest->expires));
  const std::string offered = text::debug_quote(manifest->version);
  if (wanted) {
    if (manifest->version != *wanted)
      return make_error("the update service offers " + offered + ", not " + text::debug_quote(*wanted));
  } else if (!version_is_newer(manifest->version, kVersion)) {
    return make_error("the update service offers " + offered + ", which isn't newer than this version (" + kVersion +
                      ")");
  }
  return std::move(manifest).value();
}

Result<void> manifest_script_check(const ReleaseManifest& manifest, std::string_view script) {
  if (sha256_hex(script) != manifest.sha256) return make_error("the install script doesn't match the update manifest");
  return {};
}

}  // namespace quelt::update
