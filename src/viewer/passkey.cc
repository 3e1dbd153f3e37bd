#include "viewer/passkey.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "platform/user_check.h"
#include "secrets/random.h"
#include "secrets/seal.h"
#include "viewer/ports.h"
#include "viewer/protect.h"

namespace quelt::viewer {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string sha256(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(out.data()), 32);
}

// A P-256 key from a PKCS#8 document; nothing for any other content.
std::optional<Key> load_key(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) return std::nullopt;
  Key key(EVP_PKCS82PKEY(info), EVP_PKEY_free);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || EVP_PKEY_get_bits(key.get()) != 256) {
    return std::nullopt;
  }
  return key;
}

// The host gives up on a passkey after two minutes; so does the question.
constexpr auto kConfirmLimit = std::chrono::seconds(120);

std::optional<ClearedString> new_key_document() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  if (!key) return std::nullopt;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (info == nullptr) return std::nullopt;
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return std::nullopt;
  ClearedString out(std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(n)));
  OPENSSL_clear_free(der, static_cast<size_t>(n));
  return out;
}

std::optional<std::string> public_key_info(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return std::nullopt;
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// ES256 in DER over the authenticator data and the client data's hash.
std::optional<std::string> sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    return std::nullopt;
  }
  std::string sig(n, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  sig.resize(n);
  return sig;
}

// WebAuthn's client data, its members in the order browsers write them.
struct ClientData {
  std::string type;
  std::string challenge;
  std::string origin;
  bool crossOrigin = false;
};
QUELT_JSON_RECORD(ClientData, QUELT_F(type), QUELT_F(challenge), QUELT_F(origin), QUELT_F(crossOrigin));

std::string client_data(std::string_view type, const std::string& challenge, const std::string& origin) {
  return json::to_json(ClientData{std::string(type), challenge, origin, false});
}

// The counter as written; 0 for a missing file or anything but a number.
uint32_t read_counter(const std::filesystem::path& path) {
  ReadOutcome read = read_file(path);
  if (!read.bytes) return 0;
  std::string_view s = *read.bytes;
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return 0;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

Result<void> write_secret(const std::filesystem::path& path, std::string_view bytes) {
  AtomicWriteOptions options;  // 0600 in folders made 0700
  return write_file_atomic(path, bytes, options);
}

// Keys made while the keyring gave no key: in memory for this process, as
// tokens and passes then are, never plain on disk; written sealed once the
// key comes.
struct SessionKeys {
  std::mutex mu;
  std::map<std::string, ClearedString> keys;
  bool told = false;
};

SessionKeys& session_keys() {
  static auto* k = new SessionKeys;  // outlives the keyring's thread, which may write them
  return *k;
}

std::optional<ClearedString> session_key(const std::string& id) {
  SessionKeys& k = session_keys();
  std::lock_guard lock(k.mu);
  auto found = k.keys.find(id);
  if (found == k.keys.end()) return std::nullopt;
  return ClearedString(found->second.str());
}

void session_keys_write_sealed(const std::filesystem::path& dir) {
  SessionKeys& k = session_keys();
  std::lock_guard lock(k.mu);
  for (auto it = k.keys.begin(); it != k.keys.end();) {
    auto sealed = protect_file(it->second.str());
    if (!sealed || !write_secret(dir / (it->first + ".pk8"), *sealed)) {
      ++it;
      continue;
    }
    it = k.keys.erase(it);
  }
}

void session_key_keep(const std::string& id, ClearedString document, const std::filesystem::path& dir) {
  SessionKeys& k = session_keys();
  {
    std::lock_guard lock(k.mu);
    k.keys.emplace(id, std::move(document));
    if (!k.told) {
      spdlog::warn("passkeys made now are kept for this session only: no keyring gave a key to seal them");
      k.told = true;
    }
  }
  viewer_data_key_when_ready([dir] { session_keys_write_sealed(dir); });
}

Result<messages::Response> answer_get(const messages::Challenge& request, const std::string& origin,
                                      const std::string& computer, bool local, const std::atomic<bool>& dropped) {
  if (!request.credential) return make_error("no credential");
  const std::string& id = *request.credential;
  if (!base64::decode_either(id)) return make_error("bad credential");
  // The id names files: only base64 text reaches here, yet "/" belongs to
  // the standard alphabet, so it never leaves the key store.
  if (id.find('/') != std::string::npos || id.empty()) return make_error("bad credential");
  const std::filesystem::path dir = viewer_passkeys_dir();
  Result<ClearedString> document = make_error("no key");
  if (auto kept = session_key(id)) {
    document = std::move(*kept);
  } else {
    ReadOutcome stored = read_file(dir / (id + ".pk8"));
    if (!stored.bytes) return make_error("this computer doesn't have that passkey");
    document = unprotect_file(*stored.bytes);
    clear_bytes(stored.bytes->data(), stored.bytes->size());
  }
  if (!document) {
    spdlog::warn("the viewer's passkey {} can't be opened: {}", id, document.message());
    return make_error("bad key");
  }
  std::optional<Key> key = load_key(document->str());
  if (!key) return make_error("bad key");
  auto confirmed = confirm_on_this_device("sign in to " + computer, local, dropped);
  if (!confirmed) return confirmed.error();
  const std::filesystem::path count_path = dir / (id + ".count");
  const uint32_t counter = read_counter(count_path) + 1;
  if (auto w = write_secret(count_path, std::to_string(counter)); !w) return w.error();

  std::string auth = sha256(passkey_rp_id_of(origin));
  auth += static_cast<char>(*confirmed == Confirmation::kConfirmed ? 0x05 : 0x01);
  for (int shift : {24, 16, 8, 0}) auth += static_cast<char>((counter >> shift) & 0xFF);
  const std::string client = client_data("webauthn.get", request.challenge, origin);
  std::optional<std::string> signature = sign(key->get(), auth + sha256(client));
  if (!signature) return make_error("signing failed");
  messages::Response a;
  a.mode = "get";
  a.id = id;
  a.client_data = base64::encode_url(client);
  a.authenticator_data = base64::encode_url(auth);
  a.signature = base64::encode_url(*signature);
  return a;
}

Result<messages::Response> answer_create(const std::string& challenge, const std::string& origin,
                                         const std::string& computer, bool local, const std::atomic<bool>& dropped) {
  auto confirmed = confirm_on_this_device("make a passkey for " + computer, local, dropped);
  if (!confirmed) return confirmed.error();
  std::optional<ClearedString> document = new_key_document();
  if (!document) return make_error("couldn't make a key");
  std::optional<Key> key = load_key(document->str());
  if (!key) return make_error("bad key");
  std::array<unsigned char, 16> raw{};
  if (auto r = fill_random(raw); !r) return r.error();
  const std::string id = base64::encode_url(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  const std::filesystem::path dir = viewer_passkeys_dir();
  std::optional<std::string> public_key = public_key_info(key->get());
  if (!public_key) return make_error("bad key");
  if (auto sealed = protect_file(document->str())) {
    if (auto w = write_secret(dir / (id + ".pk8"), *sealed); !w) return w.error();
  } else {
    session_key_keep(id, std::move(*document), dir);
  }
  if (auto w = write_secret(dir / (id + ".count"), "0"); !w) return w.error();
  messages::Response a;
  a.mode = "create";
  a.id = id;
  a.client_data = base64::encode_url(client_data("webauthn.create", challenge, origin));
  a.public_key = base64::encode_url(*public_key);
  a.algorithm = -7;
  return a;
}

}  // namespace

std::filesystem::path viewer_passkeys_dir() { return config_dir() / "viewer-passkeys"; }

Result<Confirmation> confirm_on_this_device(std::string_view prompt, bool origin_is_local,
                                            const std::atomic<bool>& dropped) {
  if (origin_is_local) return Confirmation::kConfirmed;
  const UserCheckAnswer answer = polkit_check_user(kConfirmAction, dropped, kConfirmLimit);
  switch (answer.check) {
    case UserCheck::kConfirmed: return Confirmation::kConfirmed;
    case UserCheck::kNotVerified:
      spdlog::info("passkey ({}) goes on unverified: {}", prompt, answer.reason);
      return Confirmation::kNotVerified;
    case UserCheck::kDismissed: break;
  }
  spdlog::info("passkey ({}) not confirmed: {}", prompt, answer.reason);
  return make_error("not confirmed");
}

bool passkey_origin_is_local(std::string_view origin) {
  if (!origin.starts_with("http://")) return false;
  origin.remove_prefix(7);
  const size_t end = origin.starts_with('[') ? origin.find(']') + 1 : origin.find(':');
  if (end == 0) return false;  // an unclosed bracket
  const std::string_view host = origin.substr(0, end);
  const std::string_view port = end == std::string_view::npos ? std::string_view() : origin.substr(end);
  // Nothing but a port may follow the host.
  if (!port.empty() &&
      (port[0] != ':' || port.size() == 1 || port.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
    return false;
  }
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string passkey_rp_id_of(std::string_view origin) {
  if (size_t scheme = origin.find("://"); scheme != std::string_view::npos) origin.remove_prefix(scheme + 3);
  return std::string(origin.substr(0, origin.find_first_of(":/")));
}

Result<messages::Response> passkey_answer(const std::string& origin, const std::string& computer,
                                          const messages::Challenge& request, const std::atomic<bool>& dropped) {
  if (request.challenge.empty()) return make_error("no challenge");
  const bool local = passkey_origin_is_local(origin);
  if (request.mode == "get") return answer_get(request, origin, computer, local, dropped);
  if (request.mode == "create") return answer_create(request.challenge, origin, computer, local, dropped);
  return make_error("unknown passkey request");
}

PasskeyAnswerer viewer_passkey_answerer() {
  return [](std::string origin, std::string computer, messages::Challenge request, PasskeyDropped dropped) {
    static const std::atomic<bool> never{false};
    return passkey_answer(origin, computer, request, dropped ? *dropped : never);
  };
}

}  // namespace quelt::viewer
