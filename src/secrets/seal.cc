#include "secrets/seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/base64.h"
#include "secrets/random.h"

namespace quelt {
namespace {

constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// nonce | ciphertext | tag, with `marker` as the authenticated data.
Result<std::string> seal_raw(const SealKey& key, std::string_view plain, std::string_view marker) {
  std::string out(kNonce + plain.size() + kTag, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (auto r = fill_random(std::span<unsigned char>(bytes, kNonce)); !r) return r.error();
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, u8(marker), static_cast<int>(marker.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes + kNonce, &n, u8(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonce + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, bytes + kNonce + plain.size()) != 1) {
    return make_error("couldn't seal");
  }
  return out;
}

Result<ClearedString> open_raw(const SealKey& key, std::string_view sealed, std::string_view marker) {
  if (sealed.size() < kNonce + kTag) return make_error("too short");
  const size_t size = sealed.size() - kNonce - kTag;
  ClearedString plain(std::string(size, '\0'));
  auto* out = reinterpret_cast<unsigned char*>(const_cast<char*>(plain.str().data()));
  std::array<unsigned char, kTag> tag{};
  std::copy_n(u8(sealed) + kNonce + size, kTag, tag.begin());
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0, tail = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), u8(sealed)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, u8(marker), static_cast<int>(marker.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n, u8(sealed) + kNonce, static_cast<int>(size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) != 1) {
    return make_error("failed its check");
  }
  return plain;
}

}  // namespace

SealKey::SealKey(std::span<const unsigned char, kSize> bytes) { std::copy(bytes.begin(), bytes.end(), bytes_.begin()); }

SealKey::~SealKey() { clear_bytes(bytes_.data(), bytes_.size()); }

Result<SealKey> SealKey::random() {
  std::array<unsigned char, kSize> raw{};
  if (auto r = fill_random(raw); !r) return r.error();
  SealKey key{std::span<const unsigned char, kSize>(raw)};
  clear_bytes(raw.data(), raw.size());
  return key;
}

ClearedString& ClearedString::operator=(ClearedString&& o) noexcept {
  if (this != &o) {
    clear();
    s_ = std::move(o.s_);
    o.s_.clear();
  }
  return *this;
}

void ClearedString::clear() {
  clear_bytes(s_.data(), s_.size());
  s_.clear();
}

void clear_bytes(void* data, size_t n) { OPENSSL_cleanse(data, n); }

bool is_sealed_text(std::string_view stored) { return stored.starts_with(kSealedTextPrefix); }
bool is_sealed_file(std::string_view stored) { return stored.starts_with(kSealedFileHeader); }

Result<std::string> seal_text(const SealKey& key, std::string_view plain) {
  auto raw = seal_raw(key, plain, kSealedTextPrefix);
  if (!raw) return raw.error();
  return std::string(kSealedTextPrefix) + base64::encode_url(*raw);
}

Result<std::string> seal_file(const SealKey& key, std::string_view plain) {
  auto raw = seal_raw(key, plain, kSealedFileHeader);
  if (!raw) return raw.error();
  return std::string(kSealedFileHeader) + *raw;
}

Result<ClearedString> open_text(const SealKey& key, std::string_view stored) {
  if (!is_sealed_text(stored)) return make_error("not sealed");
  std::optional<std::string> raw = base64::decode_url(stored.substr(kSealedTextPrefix.size()));
  if (!raw) return make_error("bad base64");
  return open_raw(key, *raw, kSealedTextPrefix);
}

Result<ClearedString> open_file(const SealKey& key, std::string_view stored) {
  if (!is_sealed_file(stored)) return make_error("not sealed");
  return open_raw(key, stored.substr(kSealedFileHeader.size()), kSealedFileHeader);
}

}  // namespace quelt
