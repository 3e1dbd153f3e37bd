#include "access/passes.h"

#include <algorithm>

#include "access/links.h"
#include "access/store.h"
#include "base/text.h"
#include "json/declare.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMinTypedIdChars = 4;

Pass* find_valid(AccessStore& store, std::string_view hash, uint64_t now) {
  for (Pass& pass : store.passes) {
    if (pass_valid(pass, now) && hash_equals(pass.hash, hash)) return &pass;
  }
  return nullptr;
}

std::optional<size_t> find_any(const AccessStore& store, std::string_view hash) {
  for (size_t i = 0; i < store.passes.size(); ++i) {
    if (hash_equals(store.passes[i].hash, hash)) return i;
  }
  return std::nullopt;
}

bool renewal_due(const Pass& pass, uint64_t now) {
  return pass.renews && add_secs(now, *pass.renews) >= add_secs(pass.expires, kMinRenewalGainSecs);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) {
    if (!text::utf8_next(s, pos)) ++pos;
  }
  return n;
}

}  // namespace

Result<IssuedPass> access_issue_pass(const fs::path& path, AccessDuration lifetime, const Scope& scope,
                                     std::string_view device) {
  auto token = access_new_token();
  if (!token) return token.error();
  uint64_t start = access_now();
  uint64_t expires = add_secs(start, whole_secs(clamp_grant(lifetime)));
  std::string hash = token_sha256_hex(*token);
  auto r = access_store_update(path, [&](AccessStore& store, uint64_t now) {
    Pass pass;
    pass.hash = hash;
    pass.expires = expires;
    pass.scope = scope;
    pass.created = now;
    pass.device = std::string(device);
    pass.account = text::ascii_lower(device);
    store.passes.push_back(std::move(pass));
  });
  if (!r) return r.error();
  return IssuedPass{*token, scope, expires};
}

Result<IssuedPass> access_issue_approved_pass(const fs::path& path, AccessDuration lifetime, const Scope& scope,
                                              std::string_view device) {
  auto issued = access_issue_pass(path, lifetime, scope, device);
  if (!issued) return issued;
  std::string hash = token_sha256_hex(issued->token);
  uint64_t period = whole_secs(clamp_grant(lifetime));
  auto r = access_store_update(path, [&](AccessStore& store, uint64_t) {
    if (auto at = find_any(store, hash)) store.passes[*at].renews = period;
  });
  if (!r) return r.error();
  return issued;
}

std::optional<FoundPass> access_find_pass(const fs::path& path, std::string_view token) {
  AccessStore store = access_read_store(path);
  const Pass* pass = find_valid(store, token_sha256_hex(token), access_now());
  if (!pass) return std::nullopt;
  return FoundPass{pass_id(pass->hash), pass->scope, pass->passkey, pass->expires, !pass->account, pass->account};
}

std::optional<uint64_t> access_find_pass_for_session(const fs::path& path, std::string_view token) {
  if (auto found = access_find_pass(path, token)) return found->expires;
  return std::nullopt;
}

std::optional<uint64_t> access_renew_pass(const fs::path& path, std::string_view token) {
  std::string hash = token_sha256_hex(token);
  {
    AccessStore seen = access_read_store(path);
    uint64_t now = access_now();
    bool due = std::any_of(seen.passes.begin(), seen.passes.end(), [&](const Pass& p) {
      return pass_valid(p, now) && hash_equals(p.hash, hash) && renewal_due(p, now);
    });
    if (!due) return std::nullopt;
  }
  auto r = access_store_update(path, [&](AccessStore& store, uint64_t) -> std::optional<uint64_t> {
    uint64_t now = access_now();
    for (Pass& pass : store.passes) {
      if (pass_valid(pass, now) && hash_equals(pass.hash, hash) && renewal_due(pass, now)) {
        pass.expires = add_secs(now, *pass.renews);
        return pass.expires;
      }
    }
    return std::nullopt;
  });
  return r ? *r : std::nullopt;
}

std::string access_token_hash(std::string_view token) { return pass_id(token_sha256_hex(token)); }

Result<bool> access_attach_passkey(const fs::path& path, std::string_view token, const Passkey& passkey) {
  std::string hash = token_sha256_hex(token);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    auto at = find_any(store, hash);
    if (!at || store.passes[*at].passkey) return false;
    store.passes[*at].passkey = passkey;
    return true;
  });
}

Result<bool> access_update_passkey_counter(const fs::path& path, std::string_view token, uint32_t counter) {
  std::string hash = token_sha256_hex(token);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    auto at = find_any(store, hash);
    if (!at || !store.passes[*at].passkey) return false;
    uint32_t& stored = store.passes[*at].passkey->counter;
    if (counter > stored || (counter == 0 && stored == 0)) {
      stored = counter;
      return true;
    }
    return false;
  });
}

Result<void> access_revoke_refused_pass(const fs::path& path, std::string_view token) {
  std::string hash = token_sha256_hex(token);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    if (auto at = find_any(store, hash)) access_remove_pass_at(store, *at);
  });
}

void access_remove_pass_at(AccessStore& store, size_t index) {
  if (index >= store.passes.size()) return;
  std::optional<std::string> link = std::move(store.passes[index].link);
  store.passes.erase(store.passes.begin() + static_cast<std::ptrdiff_t>(index));
  if (!link) return;
  auto it = std::find_if(store.links.begin(), store.links.end(), [&](const Link& l) { return l.hash == *link; });
  if (it != store.links.end() && it->used) it->used->devices = kMaxLinkDevices;
}

Result<bool> access_revoke_pass_by_id(const fs::path& path, std::string_view typed_id) {
  std::string id = text::ascii_lower(text::trim(typed_id));
  if (char_count(id) < kMinTypedIdChars) return false;
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    std::vector<size_t> matches;
    if (id.size() <= 8) {
      for (size_t i = 0; i < store.passes.size(); ++i) {
        if (pass_id(store.passes[i].hash).starts_with(id)) matches.push_back(i);
      }
    }
    if (matches.size() != 1) return false;
    access_remove_pass_at(store, matches.front());
    return true;
  });
}

Result<size_t> access_revoke_account_passes(const fs::path& path, std::string_view account) {
  std::string lower = text::ascii_lower(account);
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    return std::erase_if(store.passes, [&](const Pass& p) { return p.account && *p.account == lower; });
  });
}

Result<size_t> access_revoke_all(const fs::path& path) {
  return access_store_update(path, [&](AccessStore& store, uint64_t) {
    size_t count = store.passes.size();
    store.passes.clear();
    store.links.clear();
    return count;
  });
}

std::vector<PassSummary> access_read_unexpired(const fs::path& path) {
  AccessStore store = access_read_store(path);
  uint64_t now = access_now();
  std::vector<PassSummary> out;
  for (const Pass& p : store.passes) {
    if (!pass_valid(p, now)) continue;
    out.push_back(PassSummary{pass_id(p.hash), p.device, p.scope, p.expires, p.created, p.passkey.has_value()});
  }
  return out;
}

QUELT_JSON_RECORD(PassSummary, QUELT_F(id), QUELT_F(expires), QUELT_F(created), QUELT_F(device), QUELT_F(scope),
                  QUELT_F(passkey));

std::string pass_summary_serialize(const PassSummary& s) { return json::to_json(s); }

std::string scope_describe(const Scope& scope) {
  std::vector<std::string> parts;
  if (scope.app) parts.push_back("only " + *scope.app);
  if (scope.view_only) parts.emplace_back("view only");
  if (!scope.files) parts.emplace_back("no files");
  if (!scope.clipboard) parts.emplace_back("no clipboard");
  if (scope.ask) parts.emplace_back("asks first");
  if (scope.passkey) parts.emplace_back("passkey");
  return parts.empty() ? std::string("full control") : text::join(parts, ", ");
}

std::string format_duration_words(uint64_t seconds) {
  uint64_t n = 0;
  std::string unit;
  if (seconds >= 86'400 && seconds % 86'400 == 0) {
    n = seconds / 86'400;
    unit = "day";
  } else if (seconds < 3'600) {
    n = (seconds + 59) / 60;
    unit = "minute";
  } else {
    n = seconds / 3'600 + (seconds % 3'600 >= 1'800 ? 1 : 0);
    unit = "hour";
  }
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

}  // namespace quelt
