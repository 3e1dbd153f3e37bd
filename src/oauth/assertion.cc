#include "oauth/assertion.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/clock.h"
#include "json/declare.h"
#include "oauth/documents.h"
#include "oauth/limits.h"
#include "oauth/pending.h"

namespace quelt::oauth {

namespace {

struct KeySet {
  std::vector<signin::Jwk> keys;
};
QUELT_JSON_RECORD(KeySet, QUELT_F(keys));

bool verified_by(const std::vector<signin::Jwk>& keys, const signin::JwtHeader& header, std::string_view input,
                 std::string_view signature) {
  for (const auto& k : signin::jwks_candidates(keys, header)) {
    if (signin::jwt_signature_check(k, header.alg, input, signature)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> jwt_unchecked_issuer(std::string_view assertion) {
  const size_t first = assertion.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = assertion.find('.', first + 1);
  auto bytes = base64_decode_any(
      assertion.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object() || !j.contains("iss") || !j["iss"].is_string()) return std::nullopt;
  return j["iss"].get<std::string>();
}

Result<std::vector<signin::Jwk>> jwk_set_keys(const json::Any& set) {
  auto read = json::from_json_object<KeySet>(set.text());
  if (!read) {
    if (set.text().starts_with('{')) return read.error();
    return make_error("a key set must be a JSON object with keys");
  }
  return std::move(read->keys);
}

bool ReplayTable::first_use(const std::string& key, uint64_t until, uint64_t now) {
  std::lock_guard lock(mu_);
  std::erase_if(seen_, [&](const auto& e) { return e.second <= now; });
  const bool fresh = !seen_.contains(key);
  seen_[key] = until;
  return fresh;
}

Result<void> assertion_claims_check(const std::string& client_id, std::string_view payload_segment,
                                    const std::vector<std::string>& audiences, uint64_t now, ReplayTable& replay) {
  auto bytes = base64_decode_any(payload_segment);
  if (!bytes) return make_error("bad payload");
  auto claims = nlohmann::json::parse(*bytes, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return make_error("the payload isn't a JSON object");
  auto text_is = [&](const char* name) {
    return claims.contains(name) && claims[name].is_string() && claims[name].get<std::string>() == client_id;
  };
  if (!text_is("iss") || !text_is("sub")) return make_error("the assertion is about another client");
  auto accepted = [&](const nlohmann::json& v) {
    return v.is_string() && std::find(audiences.begin(), audiences.end(), v.get<std::string>()) != audiences.end();
  };
  bool aud_ok = false;
  if (claims.contains("aud")) {
    const auto& aud = claims["aud"];
    aud_ok = accepted(aud);
    if (aud.is_array()) {
      for (const auto& a : aud) aud_ok = aud_ok || accepted(a);
    }
  }
  if (!aud_ok) return make_error("the assertion is for another server");
  if (!claims.contains("exp") || !(claims["exp"].is_number_unsigned() || claims["exp"].is_number_integer()) ||
      (claims["exp"].is_number_integer() && !claims["exp"].is_number_unsigned() && claims["exp"].get<int64_t>() < 0)) {
    return make_error("no exp");
  }
  const uint64_t exp = claims["exp"].get<uint64_t>();
  if (exp + 30 < now || exp > now + 3600) return make_error("the assertion is expired or too long-lived");
  if (!claims.contains("jti") || !claims["jti"].is_string()) return make_error("no jti");
  if (!replay.first_use(client_id + "|" + claims["jti"].get<std::string>(), exp + 60, now)) {
    return make_error("the assertion was already used");
  }
  return {};
}

Result<void> client_assertion_check(SignIns& sign_ins, const ResolvedClient& client, const std::string& assertion,
                                    const std::string& issuer) {
  const auto parts = signin::jwt_split_dots(assertion);
  if (parts.size() != 3) return make_error("not a JWT");
  auto header = signin::jwt_header_parse(assertion);
  if (!header) return header.error();
  auto signature = base64_decode_any(parts[2]);
  if (!signature) return make_error("bad signature");
  const std::string_view input = std::string_view(assertion).substr(0, parts[0].size() + 1 + parts[1].size());

  std::vector<signin::Jwk> keys;
  if (client.jwks) {
    auto read = jwk_set_keys(*client.jwks);
    if (!read) return read.error();
    keys = std::move(*read);
  } else if (client.jwks_uri) {
    auto set = client_metadata_fetch(sign_ins, *client.jwks_uri, true);
    if (!set) return set.error();
    auto read = jwk_set_keys(*set);
    if (!read) return read.error();
    keys = std::move(*read);
  } else {
    return make_error("the client has no keys");
  }
  bool verified = verified_by(keys, *header, input, *signature);
  // Keys may have turned over since the set was cached: one new look a
  // minute per set, whatever the number of failing assertions.
  if (!verified && !client.jwks && client.jwks_uri && oauth_rate_limit(sign_ins.rates, "jwks:" + *client.jwks_uri, 1)) {
    auto set = client_metadata_fetch(sign_ins, *client.jwks_uri, false);
    if (!set) return set.error();
    auto read = jwk_set_keys(*set);
    if (!read) return read.error();
    verified = verified_by(*read, *header, input, *signature);
  }
  if (!verified) return make_error("bad client assertion signature");
  return assertion_claims_check(client.id, parts[1], {issuer, issuer + "/oauth/token", issuer + "/oauth/revoke"},
                                unix_time_s(), sign_ins.replay);
}

}  // namespace quelt::oauth
