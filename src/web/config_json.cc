#include "web/config_json.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <mutex>
#include <utility>

#include "base/change_bell.h"
#include "base/paths_watch.h"
#include "base/text.h"
#include "json/declare.h"
#include "paths/paths.h"
#include "platform/policy.h"
#include "settings/settings.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "web/dir_version.h"
#include "web/identity.h"
#include "web/ldap_config.h"

namespace quelt::web {
namespace {

// The /config.json answer in its fixed key order.
struct ConfigBody {
  uint16_t wt_port = 0;
  std::optional<std::string> wt_host;
  std::optional<json::Any> self;  // the signed identity record as it was made
  std::optional<CertHash> cert_hash;
  std::string version;
  std::vector<std::string> macs;
  bool sso = false;
  bool ldap = false;
  bool operator==(const ConfigBody&) const = default;
};
QUELT_JSON_DECLARE(ConfigBody);
QUELT_JSON_RECORD(ConfigBody, QUELT_K("wtPort", wt_port), QUELT_K("wtHost", wt_host), QUELT_F(self),
                  QUELT_K("certHash", cert_hash), QUELT_F(version), QUELT_F(macs), QUELT_F(sso), QUELT_F(ldap));

}  // namespace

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

bool sso_configured(bool test_mode) { return sso_configured_in(settings_load(), test_mode); }

namespace {

// The files the offers come from, named by the environment: named again
// only once a variable they are named from reads differently, since making
// the paths costs more than the rest of the check.
class OfferFiles {
 public:
  template <class Use>
  auto with(Use&& use) {
    std::lock_guard lock(mu_);
    if (!env_same()) {
      std::filesystem::path settings = settings_path();
      files_ = {settings, platform::policy_file_path(platform::PolicyHive::kMachine),
                platform::policy_file_path(platform::PolicyHive::kUser), settings.parent_path() / kOidcSecretFile};
    }
    return use(std::as_const(files_));
  }

 private:
  // Takes the variables' readings; whether all read as last time.
  bool env_same() {
    bool same = !files_.empty();
    size_t i = 0;
    auto take = [&](const char* name) {
      const char* now = std::getenv(name);
      if (i == env_.size()) env_.emplace_back();
      std::optional<std::string>& kept = env_[i++];
      if (now ? kept && *kept == now : !kept) return;
      if (now) {
        kept = now;
      } else {
        kept.reset();
      }
      same = false;
    };
    for (const char* name : kConfigDirEnv) take(name);
    for (const char* name : platform::kPolicyFileEnv) take(name);
    return same;
  }

  std::mutex mu_;
  std::vector<std::optional<std::string>> env_;
  std::vector<std::filesystem::path> files_;
};

}  // namespace

SignInOffers signin_offers(bool test_mode) {
  // Asked at every /config.json: read again only once a file they come from
  // changed (the settings, both policy hives, the client secret).
  static WatchedValue<SignInOffers> cache[2];
  static OfferFiles files;
  return files.with([test_mode](const std::vector<std::filesystem::path>& named) {
    return cache[test_mode ? 1 : 0].get(named, [test_mode] {
      Settings s = settings_load();
      return SignInOffers{sso_configured_in(s, test_mode), ldap_config_from(s, std::nullopt).has_value()};
    });
  });
}

bool sso_configured_in(const Settings& s, bool test_mode) {
  if (!s.oidc_issuer || !s.oidc_client_id || s.oidc_client_id->empty()) return false;
  if (!test_mode && !s.oidc_issuer->starts_with("https://")) return false;
  auto secret = settings_read_oidc_secret();
  return secret && !text::trim(*secret).empty();
}

namespace {

ConfigBody body_of(const ConfigJsonState& state, const std::optional<CertHash>& hash, std::string version) {
  ConfigBody body;
  body.wt_port = state.wt_port;
  body.wt_host = state.wt_host;
  if (state.identity) {
    if (auto self = state.identity(hash, state.tls_name)) body.self = json::Any::from_compact(std::move(*self));
  }
  body.cert_hash = hash;
  body.version = std::move(version);
  if (state.macs) body.macs = state.macs();
  SignInOffers offers = state.signin ? state.signin() : SignInOffers{};
  body.sso = offers.sso;
  body.ldap = offers.ldap;
  return body;
}

// The last answer's values and text: the same values are written the same.
struct LastBody {
  std::mutex mu;
  std::optional<ConfigBody> body;
  std::string text;

  std::string text_for(ConfigBody body_now) {
    std::lock_guard lock(mu);
    if (body != body_now) {
      text = json::to_json(body_now);
      body = std::move(body_now);
    }
    return text;
  }
};

}  // namespace

std::string config_json_body(const ConfigJsonState& state, const std::optional<CertHash>& hash) {
  return json::to_json(body_of(state, hash, web_dir_version(state.web_dir)));
}

Handler config_json_handler(std::shared_ptr<const ConfigJsonState> state) {
  auto version = std::make_shared<DirVersion>(state->web_dir);
  auto last = std::make_shared<LastBody>();
  auto answer = [state, version, last](const std::optional<CertHash>& hash) {
    // The folder, the settings' files and the computer's name: one look.
    ChangeBell::Pass pass;
    return Response::json(200, last->text_for(body_of(*state, hash, version->get())));
  };
  return [state, answer](Request, Reply reply) {
    if (!state->cert_hash) {
      reply(answer(std::nullopt));
      return;
    }
    state->cert_hash([answer, reply = std::move(reply)](CertHash hash) { reply(answer(hash)); });
  };
}

}  // namespace quelt::web
