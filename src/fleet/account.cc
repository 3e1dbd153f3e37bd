// The computer's side of its account: sign-in through the browser, claims,
// the account's computer list, and the one JSON request they share.
#include <openssl/sha.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/context.h"
#include "fleet/account_records.h"
#include "fleet/assertion.h"
#include "fleet/command.h"
#include "fleet/fleet.h"
#include "fleet/service_http.h"
#include "json/record.h"
#include "platform/sysinfo.h"
#include "secrets/random.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "state/host_key.h"
#include "state/remote_switch.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNameChars = 64;

std::string trimmed(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// The first 64 characters of the computer's name, never cut inside one.
std::string claim_name(std::string_view computer_name) {
  std::string name(computer_name);
  size_t pos = 0;
  for (size_t i = 0; i < kNameChars && pos < name.size(); ++i) {
    ++pos;
    while (pos < name.size() && (static_cast<unsigned char>(name[pos]) & 0xC0) == 0x80) ++pos;
  }
  name.resize(pos);
  return name;
}

Result<std::string> random_b64url(size_t n) {
  std::vector<unsigned char> bytes(n);
  if (!fill_random(bytes)) return make_error("random");
  return base64::encode_url(std::span<const unsigned char>(bytes));
}

std::string sha256_b64url(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64::encode_url(std::span<const unsigned char>(digest, sizeof digest));
}

Result<std::string> sign_text(const HostKey& key, std::string_view text) {
  auto sig = key.sign(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!sig) return make_error("signing failed");
  return base64::encode_url(std::span<const unsigned char>(sig->data(), sig->size()));
}

// An answer's record; none when the text is not a JSON object of that shape.
template <class T>
std::optional<T> answer_of(std::string_view body) {
  auto read = json::from_json_object<T>(body);
  return read ? std::optional<T>(std::move(*read)) : std::nullopt;
}

Error refusal(std::string_view body) {
  auto answer = answer_of<fleet::ErrorAnswer>(body);
  if (answer && answer->error) return make_error(*answer->error);
  return make_error("the server said no");
}

Result<std::pair<std::string, uint64_t>> link_of(const std::string& answer_text) {
  auto answer = answer_of<fleet::LinkAnswer>(answer_text);
  if (!answer) return make_error("no link in the answer");
  return std::pair{std::move(answer->url), answer->expires.value_or(0)};
}

bool open_allowed() {
  if (settings_load().account_open_off) return false;
  auto policies = policy_read_managed();
  auto links = policies.find("links");
  return links == policies.end() || links->second == "on";
}

ServiceRequest request_of(ServiceMethod method, std::string url, std::optional<std::string> body,
                          std::optional<std::string> bearer = std::nullopt) {
  ServiceRequest r;
  r.method = method;
  r.url = std::move(url);
  r.json_body = std::move(body);
  r.bearer = std::move(bearer);
  return r;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::optional<Account> fleet_account_load() {
  auto read = read_file(account_file_path());
  if (!read.bytes) return std::nullopt;
  auto stored = answer_of<fleet::AccountFile>(*read.bytes);
  if (!stored) return std::nullopt;
  Account account{std::move(stored->base), std::move(stored->token)};
  if (account.base != fleet_service_base()) return std::nullopt;
  return account;
}

Result<std::string> fleet_post_json(std::string_view path, std::string_view body) {
  const std::string base = fleet_service_base();
  auto answer = service_request(request_of(ServiceMethod::kPost, trimmed(base) + std::string(path), std::string(body)));
  if (!answer) return with_context(std::move(answer), "reach " + base).error();
  if (answer->status < 200 || answer->status > 299) return refusal(answer->body);
  auto value = json::Any::from_text(answer->body);
  return value ? value->text() : std::string("null");
}

Result<FleetClaim> fleet_claim() { return fleet_claim(sysinfo_display_name()); }

Result<FleetClaim> fleet_claim(std::string_view computer_name) {
  if (!remote_setting_enabled()) {
    return make_error(
        "remote access is off, and your account opens computers over it. Turn it on with: quelt remote on");
  }
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  const std::string name = claim_name(computer_name);
  auto code = random_b64url(32);
  if (!code) return code.error();
  const uint64_t ts = unix_time_s();
  auto sig = sign_text(*key, "quelt-claim-v1\n" + *code + "\n" + std::to_string(ts) + "\n" + name);
  if (!sig) return sig.error();
  const fleet::ClaimRequest body{key->public_b64url(), *code, ts, name, *sig};
  auto answer = fleet_post_json("/api/claims", json::to_json(body));
  if (!answer) return answer.error();
  auto link = link_of(*answer);
  if (!link) return link.error();
  FleetClaim claim{std::move(link->first), name, link->second};
  if (open_allowed()) {
    // A claim still works without the opener part; the account then can't
    // open this computer until it is added again.
    if (auto opener = fleet_open_begin()) claim.url += "&open=" + *opener;
  }
  return claim;
}

Result<uint64_t> fleet_unclaim() {
  // The pins go first, so they are gone even when the service can't be told.
  (void)fleet_managers_clear();
  remove_quietly(fleet_dir() / "openers.json");
  remove_quietly(fleet_dir() / "enroll-open.json");
  auto key = host_key_load_or_create("host-key.pk8");
  if (!key) return key.error();
  const uint64_t ts = unix_time_s();
  auto sig = sign_text(*key, "quelt-unclaim-v1\n" + std::to_string(ts));
  if (!sig) return sig.error();
  auto answer =
      fleet_post_json("/api/claims/remove", json::to_json(fleet::UnclaimRequest{key->public_b64url(), ts, *sig}));
  if (!answer) return answer.error();
  auto removed = answer_of<fleet::RemovedAnswer>(*answer);
  return removed ? removed->removed.value_or(0) : 0;
}

Result<AppLogin> fleet_app_login_start() { return fleet_app_login_start(sysinfo_display_name()); }

Result<AppLogin> fleet_app_login_start(std::string_view computer_name) {
  auto secret = random_b64url(32);
  if (!secret) return secret.error();
  const std::string code = sha256_b64url("quelt-app-login-v1\n" + *secret);
  auto answer =
      fleet_post_json("/api/app/logins", json::to_json(fleet::AppLoginRequest{code, claim_name(computer_name)}));
  if (!answer) return answer.error();
  auto link = link_of(*answer);
  if (!link) return link.error();
  return AppLogin{std::move(link->first), link->second, std::move(*secret), fleet_service_base()};
}

Result<bool> account_sign_in_finish(const AppLogin& login) {
  if (unix_time_s() >= login.expires) return make_error("That took too long. Sign in again.");
  auto answer = service_request(request_of(ServiceMethod::kPost, trimmed(login.base) + "/api/app/token",
                                           json::to_json(fleet::AppTokenRequest{login.secret})));
  if (!answer) return false;
  if (answer->status == 202) return false;
  if (answer->status != 200) return refusal(answer->body);
  auto value = answer_of<fleet::TokenAnswer>(answer->body);
  if (!value || !value->token) return make_error("no token in the answer");
  const std::string account = json::to_json(fleet::AccountFile{login.base, *value->token});
  // The token is a secret of this user alone.
  if (auto written = write_file_replace(account_file_path(), account); !written) return written.error();
  return true;
}

void fleet_sign_out() {
  if (auto account = fleet_account_load()) {
    (void)service_request(
        request_of(ServiceMethod::kDelete, trimmed(account->base) + "/api/app/session", std::nullopt, account->token));
  }
  remove_quietly(account_file_path());
}

Result<std::optional<std::vector<AccountComputer>>> fleet_account_computers() {
  using Listed = std::optional<std::vector<AccountComputer>>;
  auto account = fleet_account_load();
  if (!account) return Listed();
  auto answer = service_request(
      request_of(ServiceMethod::kGet, trimmed(account->base) + "/api/app/computers", std::nullopt, account->token));
  if (!answer) return with_context(std::move(answer), "reach " + account->base).error();
  if (answer->status == 401) {
    remove_quietly(account_file_path());
    return Listed();
  }
  if (answer->status != 200) return refusal(answer->body);
  auto value = answer_of<fleet::ComputersAnswer>(answer->body);
  if (!value || !value->computers) return make_error("no computers in the answer");
  std::vector<AccountComputer> computers;
  for (const auto& c : *value->computers) {
    if (!c || !c->id || !c->key || !c->name) continue;
    computers.push_back({*c->id, *c->key, *c->name, c->online.value_or(false)});
  }
  return Listed(std::move(computers));
}

}  // namespace quelt
