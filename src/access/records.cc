#include "access/records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <mutex>

#include "base/atomic_file.h"
#include "base/json_io.h"
#include "base/log.h"
#include "base/text.h"
#include "secrets/random.h"

namespace quelt {

using nlohmann::ordered_json;

namespace {

constexpr uint64_t kRealClock = std::numeric_limits<uint64_t>::max();
std::atomic<uint64_t> fake_now{kRealClock};

// A rejected document; caught at the top of the parser.
struct Reject {
  std::string why;
};

[[noreturn]] void reject(std::string why) { throw Reject{std::move(why)}; }

uint64_t read_uint(const ordered_json& v, std::string_view key, uint64_t max) {
  uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(v.get<int64_t>());
  } else {
    reject(std::string(key) + ": expected a non-negative whole number");
  }
  if (n > max) reject(std::string(key) + ": number too large");
  return n;
}

bool read_bool(const ordered_json& v, std::string_view key) {
  if (!v.is_boolean()) reject(std::string(key) + ": expected true or false");
  return v.get<bool>();
}

std::string read_text(const ordered_json& v, std::string_view key) {
  if (!v.is_string()) reject(std::string(key) + ": expected a string");
  return v.get<std::string>();
}

const ordered_json& read_object(const ordered_json& v, std::string_view what) {
  if (!v.is_object()) reject(std::string(what) + ": expected an object");
  return v;
}

// Calls `member` for each known key; a required key missing rejects.
template <class F>
void walk(const ordered_json& obj, std::string_view what, std::initializer_list<std::string_view> required,
          F&& member) {
  read_object(obj, what);
  for (std::string_view key : required) {
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) reject(std::string(what) + ": missing " + std::string(key));
  }
  for (const auto& [key, value] : obj.items()) {
    if (value.is_null()) continue;  // null reads as absent; required ones were checked above
    member(key, value);
  }
}

Scope parse_scope(const ordered_json& obj) {
  Scope s;
  walk(obj, "scope", {}, [&](const std::string& k, const ordered_json& v) {
    if (k == "view_only") s.view_only = read_bool(v, k);
    else if (k == "files") s.files = read_bool(v, k);
    else if (k == "clipboard") s.clipboard = read_bool(v, k);
    else if (k == "ask") s.ask = read_bool(v, k);
    else if (k == "passkey") s.passkey = read_bool(v, k);
    else if (k == "support") s.support = read_bool(v, k);
    else if (k == "app") s.app = read_text(v, k);
  });
  return s;
}

Used parse_used(const ordered_json& obj) {
  Used u;
  walk(obj, "used", {"network", "os", "pass_expires", "devices"}, [&](const std::string& k, const ordered_json& v) {
    if (k == "network") u.network = read_text(v, k);
    else if (k == "os") u.os = read_text(v, k);
    else if (k == "pass_expires") u.pass_expires = read_uint(v, k, UINT64_MAX);
    else if (k == "devices") u.devices = static_cast<uint8_t>(read_uint(v, k, UINT8_MAX));
  });
  return u;
}

Link parse_link(const ordered_json& obj) {
  Link l;
  walk(obj, "link", {"hash", "expires", "grant_secs"}, [&](const std::string& k, const ordered_json& v) {
    if (k == "hash") l.hash = read_text(v, k);
    else if (k == "expires") l.expires = read_uint(v, k, UINT64_MAX);
    else if (k == "grant_secs") l.grant_secs = read_uint(v, k, UINT64_MAX);
    else if (k == "scope") l.scope = parse_scope(v);
    else if (k == "used") l.used = parse_used(v);
    else if (k == "owner") l.owner = static_cast<uint32_t>(read_uint(v, k, UINT32_MAX));
  });
  return l;
}

Passkey parse_passkey(const ordered_json& obj) {
  Passkey p;
  walk(obj, "passkey", {"id", "public_key"}, [&](const std::string& k, const ordered_json& v) {
    if (k == "id") p.id = read_text(v, k);
    else if (k == "public_key") p.public_key = read_text(v, k);
    else if (k == "counter") p.counter = static_cast<uint32_t>(read_uint(v, k, UINT32_MAX));
  });
  return p;
}

Pass parse_pass(const ordered_json& obj) {
  Pass p;
  walk(obj, "pass", {"hash", "expires"}, [&](const std::string& k, const ordered_json& v) {
    if (k == "hash") p.hash = read_text(v, k);
    else if (k == "expires") p.expires = read_uint(v, k, UINT64_MAX);
    else if (k == "scope") p.scope = parse_scope(v);
    else if (k == "created") p.created = read_uint(v, k, UINT64_MAX);
    else if (k == "device") p.device = read_text(v, k);
    else if (k == "passkey") p.passkey = parse_passkey(v);
    else if (k == "account") p.account = read_text(v, k);
    else if (k == "link") p.link = read_text(v, k);
    else if (k == "renews") p.renews = read_uint(v, k, UINT64_MAX);
  });
  return p;
}

template <class T, class F>
std::vector<T> parse_array(const ordered_json& v, std::string_view key, F&& one) {
  if (!v.is_array()) reject(std::string(key) + ": expected an array");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(one(item));
  return out;
}

}  // namespace

ordered_json scope_to_json(const Scope& s) {
  ordered_json j = ordered_json::object();
  j["view_only"] = s.view_only;
  j["files"] = s.files;
  j["clipboard"] = s.clipboard;
  j["ask"] = s.ask;
  j["passkey"] = s.passkey;
  if (s.support) j["support"] = true;
  if (s.app) j["app"] = *s.app;
  return j;
}

namespace {

ordered_json link_to_json(const Link& l) {
  ordered_json j = ordered_json::object();
  j["hash"] = l.hash;
  j["expires"] = l.expires;
  j["grant_secs"] = l.grant_secs;
  j["scope"] = scope_to_json(l.scope);
  if (l.used) {
    ordered_json u = ordered_json::object();
    u["network"] = l.used->network;
    u["os"] = l.used->os;
    u["pass_expires"] = l.used->pass_expires;
    u["devices"] = l.used->devices;
    j["used"] = std::move(u);
  }
  if (l.owner) j["owner"] = *l.owner;
  return j;
}

ordered_json pass_to_json(const Pass& p) {
  ordered_json j = ordered_json::object();
  j["hash"] = p.hash;
  j["expires"] = p.expires;
  j["scope"] = scope_to_json(p.scope);
  j["created"] = p.created;
  j["device"] = p.device;
  if (p.passkey) {
    ordered_json k = ordered_json::object();
    k["id"] = p.passkey->id;
    k["public_key"] = p.passkey->public_key;
    k["counter"] = p.passkey->counter;
    j["passkey"] = std::move(k);
  }
  if (p.account) j["account"] = *p.account;
  if (p.link) j["link"] = *p.link;
  if (p.renews) j["renews"] = *p.renews;
  return j;
}

}  // namespace

uint64_t access_now() {
  uint64_t fake = fake_now.load(std::memory_order_relaxed);
  if (fake != kRealClock) return fake;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

void access_fake_now_for_testing(std::optional<uint64_t> now) {
  fake_now.store(now ? *now : kRealClock, std::memory_order_relaxed);
}

std::string token_sha256_hex(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr) != 1 || len != 32) {
    // SHA-256 is built into every OpenSSL; failing here means a broken library.
    std::abort();
  }
  return text::hex_lower(digest, len);
}

bool hash_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> access_new_token() { return random_hex(16); }

AccessDuration clamp_grant(AccessDuration d) {
  const AccessDuration lo = std::chrono::seconds(kMinGrantSecs), hi = std::chrono::seconds(kMaxGrantSecs);
  return d < lo ? lo : d > hi ? hi : d;
}

uint64_t whole_secs(AccessDuration d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::string pass_id(std::string_view hash) { return std::string(hash.substr(0, 8)); }

bool pass_valid(const Pass& pass, uint64_t now) {
  if (now >= pass.expires) return false;
  if (pass.scope.passkey && !pass.passkey) {
    return now < add_secs(pass.created, kPasskeyGraceSecs);
  }
  return true;
}

Result<AccessStore> access_store_parse(std::string_view bytes) {
  auto root = json_parse_object(bytes);
  if (!root) return root.error();
  try {
    AccessStore store;
    walk(*root, "store", {}, [&](const std::string& k, const ordered_json& v) {
      if (k == "links") store.links = parse_array<Link>(v, k, parse_link);
      else if (k == "passes") store.passes = parse_array<Pass>(v, k, parse_pass);
    });
    return store;
  } catch (const Reject& r) {
    return make_error(r.why);
  }
}

StoredAccess access_read_stored(const std::filesystem::path& path) {
  StoredAccess out;
  ReadOutcome read = read_file(path);
  if (!read.bytes) {
    out.state = read.failure.missing ? StoredAccess::State::kMissing : StoredAccess::State::kUnreadable;
    out.problem = read.failure.message;
    return out;
  }
  // An empty file holds nothing that could be lost.
  if (read.bytes->find_first_not_of(" \t\r\n") == std::string::npos) {
    out.state = StoredAccess::State::kValid;
    return out;
  }
  auto parsed = access_store_parse(*read.bytes);
  if (!parsed) {
    out.state = StoredAccess::State::kInvalid;
    out.problem = parsed.message();
    return out;
  }
  out.state = StoredAccess::State::kValid;
  out.store = std::move(*parsed);
  return out;
}

AccessStore access_read_store(const std::filesystem::path& path) {
  StoredAccess stored = access_read_stored(path);
  if (stored.state == StoredAccess::State::kInvalid || stored.state == StoredAccess::State::kUnreadable) {
    // Look-ups run every few seconds: say it once per problem, not each time.
    static std::mutex m;
    static std::string last;
    std::lock_guard guard(m);
    std::string key = path.string() + '\n' + stored.problem;
    if (key != last) {
      last = std::move(key);
      spdlog::warn("access: {} couldn't be used ({}); no link or pass in it is accepted until it's fixed or "
                   "the next change keeps it aside",
                   log_escape(path.string()), log_escape(stored.problem));
    }
  }
  return std::move(stored.store);
}

Result<std::string> access_store_write(const AccessStore& store) {
  ordered_json root = ordered_json::object();
  root["links"] = ordered_json::array();
  for (const auto& l : store.links) root["links"].push_back(link_to_json(l));
  root["passes"] = ordered_json::array();
  for (const auto& p : store.passes) root["passes"].push_back(pass_to_json(p));
  return json_dump_pretty(root);
}

}  // namespace quelt
