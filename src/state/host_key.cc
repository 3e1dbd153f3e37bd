#include "state/host_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/lock_file.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// Bytes 0..35 and 68..72 of the document; the scalar and the point go between.
constexpr uint8_t kPkcs8Head[36] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
                                    0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                    0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr uint8_t kPkcs8Mid[5] = {0xA1, 0x44, 0x03, 0x42, 0x00};

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1) return false;
  return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

std::optional<std::array<uint8_t, 65>> point_of(EVP_PKEY* key) {
  std::array<uint8_t, 65> point{};
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &len) != 1 ||
      len != 65 || point[0] != 0x04) {
    return std::nullopt;
  }
  return point;
}

EVP_PKEY* public_key_from_point(std::span<const uint8_t> point) {
  if (point.size() != 65 || point[0] != 0x04) return nullptr;
  uint8_t spki[91] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                      0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
  std::memcpy(spki + 26, point.data(), 65);
  const unsigned char* p = spki;
  return d2i_PUBKEY(nullptr, &p, sizeof spki);
}

bool verify_with(EVP_PKEY* key, std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_len <= 0) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(der_len), message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

}  // namespace

HostKey::HostKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}

Result<HostKey> HostKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return make_error("couldn't generate a key");
  // Round trip through the document, so a new key is exactly what a later
  // load of its file gives.
  HostKey made(std::shared_ptr<evp_pkey_st>(key, PkeyFree{}));
  auto doc = made.pkcs8();
  if (doc.size() != 138) return make_error("couldn't generate a key");
  return from_pkcs8(doc);
}

Result<HostKey> HostKey::from_pkcs8(std::span<const uint8_t> der) {
  const unsigned char* p = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  if (!info || p != der.data() + der.size()) return make_error("not a PKCS#8 document");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKCS82PKEY(info.get()));
  if (!key || !is_p256(key.get())) return make_error("not an ECDSA P-256 key");
  // The document must carry the public key, and it must belong to the
  // private one.
  auto point = point_of(key.get());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!point || !ctx || EVP_PKEY_pairwise_check(ctx.get()) != 1) return make_error("the public key doesn't match");
  return HostKey(std::shared_ptr<evp_pkey_st>(key.release(), PkeyFree{}));
}

std::vector<uint8_t> HostKey::pkcs8() const {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key_.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) return {};
  std::unique_ptr<BIGNUM, BnFree> priv(raw);
  auto point = point_of(key_.get());
  if (!point) return {};
  std::vector<uint8_t> doc(138);
  std::memcpy(doc.data(), kPkcs8Head, sizeof kPkcs8Head);
  if (BN_bn2binpad(priv.get(), doc.data() + 36, 32) != 32) return {};
  std::memcpy(doc.data() + 68, kPkcs8Mid, sizeof kPkcs8Mid);
  std::memcpy(doc.data() + 73, point->data(), 65);
  return doc;
}

std::array<uint8_t, 65> HostKey::public_point() const {
  return point_of(key_.get()).value_or(std::array<uint8_t, 65>{});
}

std::string HostKey::public_b64url() const {
  auto point = public_point();
  return base64::encode_url(point);
}

std::string HostKey::host_id() const {
  auto point = public_point();
  std::array<uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(point.data(), point.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64::encode_url(std::span<const uint8_t>(digest.data(), 16));
}

Result<std::array<uint8_t, 64>> HostKey::sign(std::span<const uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t der_len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &der_len, message.data(), message.size()) != 1) {
    return make_error("couldn't sign");
  }
  std::vector<uint8_t> der(der_len);
  if (EVP_DigestSign(ctx.get(), der.data(), &der_len, message.data(), message.size()) != 1) {
    return make_error("couldn't sign");
  }
  const unsigned char* p = der.data();
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
  if (!sig) return make_error("couldn't sign");
  std::array<uint8_t, 64> out{};
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32) {
    return make_error("couldn't sign");
  }
  return out;
}

bool HostKey::verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
  return verify_with(key_.get(), message, signature);
}

bool p256_verify(std::span<const uint8_t> public_point, std::span<const uint8_t> message,
                 std::span<const uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(public_key_from_point(public_point));
  return key && verify_with(key.get(), message, signature);
}

bool p256_verify_der(std::span<const uint8_t> public_point, std::span<const uint8_t> message,
                     std::span<const uint8_t> signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(public_key_from_point(public_point));
  if (!key || signature.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

fs::path host_key_path(std::string_view file_name) { return config_dir() / "remote" / std::string(file_name); }

Result<HostKey> host_key_load_or_create(std::string_view file_name) {
  fs::path path = host_key_path(file_name);
  auto parse = [&](const std::string& bytes) -> Result<HostKey> {
    auto key =
        HostKey::from_pkcs8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!key) return make_error(path.string() + " is not a valid key");
    return key;
  };
  auto first = read_file(path);
  if (first.bytes) return parse(*first.bytes);
  if (!first.failure.missing) return make_error(first.failure.message);

  // Made under the lock and only if still missing: two processes starting
  // together must end with one identity, not each with its own.
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  auto again = read_file(path);
  if (again.bytes) return parse(*again.bytes);
  if (!again.failure.missing) return make_error(again.failure.message);
  auto key = HostKey::generate();
  if (!key) return key.error();
  auto doc = key->pkcs8();
  std::string bytes(doc.begin(), doc.end());
  OPENSSL_cleanse(doc.data(), doc.size());
  auto written = write_file_atomic(path, bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!written) return written.error();
  return key;
}

}  // namespace quelt
