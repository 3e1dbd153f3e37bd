#include "web/identity.h"

#include "base/base64.h"

#include <cstdlib>
#include <mutex>

#include "base/text.h"
#include "json/declare.h"
#include "platform/sysinfo.h"
#include "state/host_key.h"
#include "state/once_values.h"

namespace quelt::web {
namespace {

// The "self" object in its fixed key order; absent parts are null. Readers
// take it from another computer: a member of another type counts as absent.
struct SelfRecord {
  json::Loose<std::string> id;
  json::Loose<std::string> name;
  json::Loose<std::string> os;
  json::Loose<std::string> key;
  json::Loose<std::string> tls;
  json::Loose<std::string> host;
  json::Loose<std::string> sig;
};
QUELT_JSON_DECLARE(SelfRecord);
QUELT_JSON_RECORD(SelfRecord, QUELT_F(id), QUELT_F(name), QUELT_F(os), QUELT_F(key), QUELT_F(tls), QUELT_F(host),
                  QUELT_F(sig));

// What a viewer reads of another computer's /config.json.
struct ConfigRead {
  json::Loose<std::vector<json::Loose<uint64_t>>> cert_hash;
  json::Loose<SelfRecord> self;
  json::Loose<uint64_t> wt_port;
  json::Loose<std::string> wt_host;
};
QUELT_JSON_DECLARE(ConfigRead);
QUELT_JSON_RECORD(ConfigRead, QUELT_K("certHash", cert_hash), QUELT_F(self), QUELT_K("wtPort", wt_port),
                  QUELT_K("wtHost", wt_host));

bool name_chars_ok(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '.')) return false;
  }
  return true;
}

bool key_chars_ok(std::string_view s) {
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// A reader's view of one text field: non-strings are empty, control
// characters go, at most `limit` characters stay, white space is trimmed.
std::string clean_field(const json::Loose<std::string>& field, size_t limit) {
  if (!field) return {};
  const std::string& raw = *field;
  std::string out;
  size_t count = 0, pos = 0;
  while (pos < raw.size() && count < limit) {
    size_t start = pos;
    auto c = text::utf8_next(raw, pos);
    if (!c) break;
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) continue;
    out.append(raw, start, pos - start);
    ++count;
  }
  return std::string(text::trim(out));
}

std::optional<std::vector<uint8_t>> base64_decode_any(std::string_view s) {
  auto bytes = base64::decode_either(s);
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

std::string identity_signed_text(const CertHash& hash) {
  return "quelt-direct-v1\n" + text::hex_encode(hash.data(), hash.size());
}

namespace {

std::optional<std::string> host_name_from(const std::optional<std::string>& system_name) {
  const char* env = std::getenv("COMPUTERNAME");
  std::string raw;
  if (env) {
    raw = env;
  } else if (system_name) {
    raw = *system_name;
  }
  if (!text::utf8_valid(raw)) return std::nullopt;
  std::string h = text::ascii_lower(text::trim(raw));
  if (!name_chars_ok(h)) return std::nullopt;
  return h;
}

// The record last made, kept while everything it was made of stays the same:
// signing costs more than the rest of a /config.json answer.
struct MadeRecord {
  std::optional<CertHash> hash;
  std::optional<std::string> tls_name;
  std::string name;
  std::optional<std::string> host;
  std::string json;
};

}  // namespace

std::string computer_display_name() { return sysinfo_display_name(); }

std::optional<std::string> identity_host_name() { return host_name_from(sysinfo_computer_name()); }

std::optional<std::string> host_identity_signed(const std::optional<CertHash>& hash,
                                                const std::optional<std::string>& tls_name, bool signin_host,
                                                bool support) {
  if (signin_host || support) return std::nullopt;
  const std::optional<HostKey>& key = direct_key();
  if (!key) return std::nullopt;
  // The computer can be renamed while the host runs: the names are asked
  // for every time, and a new one makes a new record.
  std::optional<std::string> system_name = sysinfo_computer_name_watched();
  std::string name = sysinfo_display_name_from(system_name);
  std::optional<std::string> host = host_name_from(system_name);
  static std::mutex mu;
  static std::optional<MadeRecord> made;
  {
    std::lock_guard lock(mu);
    if (made && made->hash == hash && made->tls_name == tls_name && made->name == name && made->host == host) {
      return made->json;
    }
  }
  SelfRecord self;
  self.id = nearby_id();
  self.name = name;
  self.os = "linux";
  self.key = key->public_b64url();
  self.tls = tls_name;
  self.host = host;
  if (hash) {
    std::string t = identity_signed_text(*hash);
    auto signed_bytes = key->sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
    if (signed_bytes) self.sig = base64::encode_url(*signed_bytes);
  }
  std::string json = json::to_json(self);
  // A failed signature is not kept: the next answer tries again.
  if (!hash || self.sig) {
    std::lock_guard lock(mu);
    made = MadeRecord{hash, tls_name, std::move(name), std::move(host), json};
  }
  return json;
}

Result<ReadConfig> host_identity_read(std::string_view config_json) {
  auto doc = json::from_json_object<ConfigRead>(config_json);
  if (!doc) return make_error("no wtPort");
  ReadConfig out;
  if (doc->cert_hash) {
    std::vector<uint8_t> bytes;
    for (const auto& v : *doc->cert_hash) {
      if (v) bytes.push_back(static_cast<uint8_t>(*v & 0xFF));
    }
    if (bytes.size() != 32) return make_error("bad certificate hash");
    CertHash h{};
    std::copy(bytes.begin(), bytes.end(), h.begin());
    out.cert_hash = h;
  }
  if (doc->self) {
    const SelfRecord& self = *doc->self;
    ReadIdentity r;
    r.id = clean_field(self.id, 32);
    r.key = clean_field(self.key, 128);
    r.name = clean_field(self.name, 64);
    r.os = clean_field(self.os, 16);
    std::string tls = clean_field(self.tls, 253);
    std::string host = clean_field(self.host, 253);
    bool counts = r.id.size() >= 8 && key_chars_ok(r.id) && !r.key.empty() && key_chars_ok(r.key);
    if (counts) {
      if (out.cert_hash) {
        auto key = base64_decode_any(r.key);
        auto sig = base64_decode_any(self.sig.value_or(""));
        std::string t = identity_signed_text(*out.cert_hash);
        if (!key || !sig ||
            !p256_verify(*key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()), *sig)) {
          return make_error("the computer there couldn't prove who it is");
        }
      }
      if (r.name.empty()) r.name = "Quelt computer";
      if (name_chars_ok(tls)) r.tls = tls;
      if (name_chars_ok(host)) r.host = host;
      out.identity = std::move(r);
    }
  }
  if (!doc->wt_port) return make_error("no wtPort");
  out.wt_port = static_cast<uint16_t>(*doc->wt_port & 0xFFFF);
  out.wt_host = doc->wt_host;
  return out;
}

}  // namespace quelt::web
