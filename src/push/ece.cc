#include "push/ece.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "secrets/random.h"

namespace quelt::push {

void PkeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

namespace {

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(BIGNUM* n) const { BN_free(n); }
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* k) const { EVP_KDF_CTX_free(k); }
};
template <class T>
using Owned = std::unique_ptr<T, CtxFree>;

const auto* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<Pkey> p256_from(std::string_view scalar, std::string_view point, bool with_private, const char* error) {
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  Owned<BIGNUM> d;
  if (!bld) return make_error(error);
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  if (with_private) {
    d.reset(BN_bin2bn(bytes(scalar), static_cast<int>(scalar.size()), nullptr));
    if (!d || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get())) return make_error(error);
  }
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    return make_error(error);
  Pkey owned(key);
  // fromdata takes any octets; the check is what refuses a point off the curve.
  Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) return make_error(error);
  return owned;
}

}  // namespace

Result<Pkey> p256_private(std::string_view scalar, std::string_view point) {
  if (scalar.size() != 32 || point.size() != 65) return make_error("ecdh key");
  return p256_from(scalar, point, true, "ecdh key");
}

Result<Pkey> p256_public(std::string_view point) {
  if (point.size() != 65 || point[0] != 0x04) return make_error("ecdh");
  return p256_from({}, point, false, "ecdh");
}

std::string p256_point(evp_pkey_st* key) {
  std::string out(65, '\0');
  size_t n = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(out.data()),
                                      out.size(), &n) != 1)
    return {};
  out.resize(n);
  return out;
}

Result<std::string> p256_agree(evp_pkey_st* own, evp_pkey_st* peer) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) <= 0)
    return make_error("ecdh");
  std::string out(n, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n) <= 0) return make_error("ecdh");
  out.resize(n);
  return out;
}

std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, size_t length) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  Owned<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  std::array<OSSL_PARAM, 5> params{
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params.data()) <= 0) {
    // Only fixed short lengths are asked for, so this is a broken library.
    std::fputs("hkdf fill\n", stderr);
    std::abort();
  }
  return out;
}

EceKeys ece_keys(std::string_view shared, std::string_view auth, std::string_view salt, std::string_view ua_public,
                 std::string_view as_public) {
  std::string info = "WebPush: info";
  info.push_back('\0');
  info.append(ua_public).append(as_public);
  const std::string ikm = hkdf_sha256(auth, shared, info, 32);
  using namespace std::string_view_literals;
  return EceKeys{hkdf_sha256(salt, ikm, "Content-Encoding: aes128gcm\0"sv, 16),
                 hkdf_sha256(salt, ikm, "Content-Encoding: nonce\0"sv, 12)};
}

Result<std::string> ece_encrypt(std::string_view payload, std::string_view ua_public, std::string_view auth,
                                const std::optional<EceFixed>& fixed) {
  Pkey own;
  std::string salt;
  if (fixed) {
    auto key = p256_private(fixed->scalar, fixed->point);
    if (!key) return key.error();
    own = std::move(key).value();
    salt = fixed->salt;
  } else {
    own.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!own) return make_error("ecdh key");
    salt.resize(16);
    if (!fill_random({reinterpret_cast<unsigned char*>(salt.data()), salt.size()})) return make_error("random");
  }
  const std::string as_public = p256_point(own.get());
  if (as_public.size() != 65) return make_error("ecdh key");
  auto peer = p256_public(ua_public);
  if (!peer) return peer.error();
  auto shared = p256_agree(own.get(), peer->get());
  if (!shared) return shared.error();
  const EceKeys keys = ece_keys(*shared, auth, salt, ua_public, as_public);

  std::string out = salt;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((kEceRecordSize >> shift) & 0xff));
  out.push_back(static_cast<char>(as_public.size()));
  out += as_public;

  std::string plain(payload);
  plain.push_back('\x02');
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr) != 1 || keys.key.size() != 16)
    return make_error("aes key");
  if (keys.nonce.size() != 12 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1)
    return make_error("nonce");
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(keys.key), bytes(keys.nonce)) != 1)
    return make_error("aes key");
  const size_t head = out.size();
  out.resize(head + plain.size() + 16);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + head;
  int n = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), dst, &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, dst + n + tail) != 1)
    return make_error("encrypt");
  return out;
}

}  // namespace quelt::push
