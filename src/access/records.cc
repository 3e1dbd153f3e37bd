#include "access/records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "json/declare.h"
#include "secrets/random.h"

namespace quelt {

namespace {

constexpr uint64_t kRealClock = std::numeric_limits<uint64_t>::max();
std::atomic<uint64_t> fake_now{kRealClock};

}  // namespace

// The file form. Flags and scope members may be left out (older files) and
// null counts as left out, as it always has; the optional parts are written
// only when present.
QUELT_JSON_RECORD(Scope, QUELT_F(view_only, defaulted | null_default), QUELT_F(files, defaulted | null_default),
                  QUELT_F(clipboard, defaulted | null_default), QUELT_F(ask, defaulted | null_default),
                  QUELT_F(passkey, defaulted | null_default), QUELT_F(support, defaulted | null_default | omit),
                  QUELT_F(app, omit));
QUELT_JSON_RECORD(Used, QUELT_F(network), QUELT_F(os), QUELT_F(pass_expires), QUELT_F(devices));
QUELT_JSON_RECORD(Link, QUELT_F(hash), QUELT_F(expires), QUELT_F(grant_secs), QUELT_F(scope, defaulted | null_default),
                  QUELT_F(used, omit), QUELT_F(owner, omit));
QUELT_JSON_RECORD(Passkey, QUELT_F(id), QUELT_F(public_key), QUELT_F(counter, defaulted | null_default));
QUELT_JSON_RECORD(Pass, QUELT_F(hash), QUELT_F(expires), QUELT_F(scope, defaulted | null_default),
                  QUELT_F(created, defaulted | null_default), QUELT_F(device, defaulted | null_default),
                  QUELT_F(passkey, omit), QUELT_F(account, omit), QUELT_F(link, omit), QUELT_F(renews, omit));
QUELT_JSON_RECORD_NAMED(AccessStore, Store, QUELT_F(links, defaulted | null_default),
                        QUELT_F(passes, defaulted | null_default));

uint64_t access_now() {
  uint64_t fake = fake_now.load(std::memory_order_relaxed);
  if (fake != kRealClock) return fake;
  return unix_time_s();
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
  return text::hex_encode(digest, len);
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

Result<AccessStore> access_store_parse(std::string_view bytes) { return json::from_json_object<AccessStore>(bytes); }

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
      spdlog::warn(
          "access: {} couldn't be used ({}); no link or pass in it is accepted until it's fixed or "
          "the next change keeps it aside",
          log_escape(path.string()), log_escape(stored.problem));
    }
  }
  return std::move(stored.store);
}

Result<std::string> access_store_write(const AccessStore& store) {
  // Every text in the file is a hash, a label or a name that came in as
  // UTF-8; one that isn't would come back changed, so it is refused.
  auto valid = [](const std::optional<std::string>& t) { return !t || text::utf8_valid(*t); };
  for (const auto& l : store.links) {
    if (!text::utf8_valid(l.hash) || !valid(l.scope.app) ||
        (l.used && (!text::utf8_valid(l.used->network) || !text::utf8_valid(l.used->os)))) {
      return make_error("access: a link holds text that isn't UTF-8");
    }
  }
  for (const auto& p : store.passes) {
    if (!text::utf8_valid(p.hash) || !text::utf8_valid(p.device) || !valid(p.scope.app) || !valid(p.account) ||
        !valid(p.link) ||
        (p.passkey && (!text::utf8_valid(p.passkey->id) || !text::utf8_valid(p.passkey->public_key)))) {
      return make_error("access: a pass holds text that isn't UTF-8");
    }
  }
  return json::to_json_pretty(store);
}

}  // namespace quelt
