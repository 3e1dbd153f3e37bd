#include "web/config_json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <mutex>

#include "base/text.h"
#include "settings/settings.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "web/identity.h"
#include "web/ldap_config.h"

namespace quelt::web {

std::string web_dir_version(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "0";
  int64_t newest = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    // Entries that can't be read are skipped, as is anything before 1970.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
    if (st.st_mtim.tv_sec < 0) continue;
    int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    newest = std::max(newest, ms);
  }
  ::closedir(d);
  return std::to_string(newest);
}

std::vector<std::string> local_mac_addresses() {
  static std::mutex mu;
  static std::vector<std::string> cached;
  static std::optional<std::chrono::steady_clock::time_point> read_at;
  std::lock_guard lock(mu);
  auto now = std::chrono::steady_clock::now();
  if (read_at && now - *read_at < std::chrono::seconds(300)) return cached;
  std::vector<std::string> macs;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "lo") continue;
    std::ifstream in(it->path() / "address");
    std::string mac;
    if (!(in >> mac) || mac.size() != 17 || mac == "00:00:00:00:00:00") continue;
    mac = text::ascii_lower(mac);
    if (std::find(macs.begin(), macs.end(), mac) == macs.end()) macs.push_back(mac);
  }
  cached = macs;
  read_at = now;
  return macs;
}

bool sso_configured(bool test_mode) { return sso_configured_in(settings_load(), test_mode); }

SignInOffers signin_offers(bool test_mode) {
  Settings s = settings_load();
  return {sso_configured_in(s, test_mode), ldap_config_from(s, std::nullopt).has_value()};
}

bool sso_configured_in(const Settings& s, bool test_mode) {
  if (!s.oidc_issuer || !s.oidc_client_id || s.oidc_client_id->empty()) return false;
  if (!test_mode && !s.oidc_issuer->starts_with("https://")) return false;
  auto secret = settings_read_oidc_secret();
  return secret && !text::trim(*secret).empty();
}

std::string config_json_body(const ConfigJsonState& state, const std::optional<CertHash>& hash) {
  std::string out = "{\"wtPort\":" + std::to_string(state.wt_port) + ",\"wtHost\":";
  out += state.wt_host ? json_quote(*state.wt_host) : "null";
  out += ",\"self\":";
  std::optional<std::string> self = state.identity ? state.identity(hash, state.tls_name) : std::nullopt;
  out += self ? *self : "null";
  out += ",\"certHash\":";
  if (hash) {
    out += '[';
    for (size_t i = 0; i < hash->size(); ++i) {
      if (i) out += ',';
      out += std::to_string((*hash)[i]);
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"version\":" + json_quote(web_dir_version(state.web_dir));
  out += ",\"macs\":[";
  if (state.macs) {
    bool first = true;
    for (const auto& m : state.macs()) {
      if (!first) out += ',';
      first = false;
      out += json_quote(m);
    }
  }
  SignInOffers offers = state.signin ? state.signin() : SignInOffers{};
  out += "],\"sso\":";
  out += offers.sso ? "true" : "false";
  out += ",\"ldap\":";
  out += offers.ldap ? "true" : "false";
  out += '}';
  return out;
}

Handler config_json_handler(std::shared_ptr<const ConfigJsonState> state) {
  return [state](Request, Reply reply) {
    if (!state->cert_hash) {
      reply(Response::json(200, config_json_body(*state, std::nullopt)));
      return;
    }
    state->cert_hash([state, reply = std::move(reply)](CertHash hash) {
      reply(Response::json(200, config_json_body(*state, hash)));
    });
  };
}

}  // namespace quelt::web
