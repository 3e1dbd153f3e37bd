#include "signin/oidc_routes.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "access/passes.h"
#include "base/base64.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/percent.h"
#include "base/text.h"
#include "json/declare.h"
#include "messages/http_body.h"
#include "secrets/digest.h"
#include "secrets/random.h"
#include "settings/settings.h"
#include "settings/side_files.h"
#include "settings/store.h"
#include "signin/oidc_provider.h"
#include "state/connlog.h"
#include "tailscale/identity.h"
#include "testmode/switch.h"
#include "web/body.h"

namespace quelt::signin {

struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};
QUELT_JSON_DECLARE(CallbackQuery);
QUELT_JSON_RECORD(CallbackQuery, QUELT_F(code), QUELT_F(state), QUELT_F(error));

namespace {

namespace asio = boost::asio;

// The cookie key's label: ten characters ending in a space.
constexpr std::string_view kCookieLabel = "quelt sso ";
static_assert(kCookieLabel.size() == 10);

struct Tokens {
  std::optional<std::string> id_token;
};
QUELT_JSON_RECORD(Tokens, QUELT_F(id_token));

bool printable_ascii(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

std::string hmac_b64url(std::string_view token, std::string_view payload) {
  const std::string key = std::string(kCookieLabel) + std::string(token);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), mac, &len);
  return base64::encode_url(std::string_view(reinterpret_cast<char*>(mac), len));
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, from)) {
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

std::optional<std::string> random_b64url(size_t n) {
  std::string bytes(n, '\0');
  if (!fill_random(std::span(reinterpret_cast<unsigned char*>(bytes.data()), n))) return std::nullopt;
  return base64::encode_url(bytes);
}

// The host's access token: the cookie key is made afresh from it for every
// request, so a new token ends the sign-ins under way.
std::optional<std::string> cookie_token(const OwnerTokenReader& owner_token) {
  return owner_token ? owner_token() : std::nullopt;
}

web::Response not_set_up() { return sso_page(404, "Single sign-on isn't set up on this computer."); }

asio::awaitable<web::Response> oidc_start(web::Request request, OwnerTokenReader owner_token) {
  auto config = oidc_config_load();
  if (!config) co_return not_set_up();
  auto redirect = oidc_redirect_uri(request);
  if (!redirect) co_return sso_page(400, "Sign-in didn't work. Open this computer's address again.");
  auto finding = oidc_discovery(config->issuer);
  auto discovery = co_await std::move(finding);
  if (!discovery) {
    spdlog::warn("sso: {}", log_escape(discovery.message()));
    co_return sso_page(502, "Couldn't reach the sign-in provider. Try again in a moment.");
  }
  auto state = random_b64url(16);
  auto nonce = random_b64url(16);
  auto verifier = random_b64url(32);
  if (!state || !nonce || !verifier) co_return sso_page(500, "Sign-in didn't work. Try again.");
  const uint64_t now = unix_time_s();
  auto token = cookie_token(owner_token);
  if (!token) co_return sso_page(500, "Sign-in didn't work. Try again.");
  const SsoCookie cookie{*state, *nonce, *verifier, now + kSsoCookieSecs};
  web::Response r;
  r.status = 302;
  r.set_header("Location",
               oidc_authorization_url(discovery->authorization_endpoint, config->client_id, *redirect, cookie));
  std::string set = "quelt_sso=" + sso_cookie_sign(cookie, *token) +
                    "; Path=/sso; HttpOnly; SameSite=Lax; Max-Age=" + std::to_string(kSsoCookieSecs);
  if (redirect->starts_with("https://")) set += "; Secure";
  r.set_header("Set-Cookie", std::move(set));
  co_return r;
}

struct Finished {
  std::string email;
  std::optional<DirectoryGrant> grant;  // none: not allowed
};

Error caused(std::string context, const Error& e) { return make_error(context + ": " + e.message); }

asio::awaitable<Result<Finished>> oidc_finish(const CallbackQuery& q, const OidcConfig& config,
                                              const web::Request& request,
                                              const std::optional<std::filesystem::path>& store,
                                              const OwnerTokenReader& owner_token) {
  if (!q.code || !q.state) co_return make_error("no code in the callback");
  auto value = sso_cookie_find(request);
  if (!value) co_return make_error("no sign-in in progress (cookie missing)");
  auto token = cookie_token(owner_token);
  auto cookie = token ? sso_cookie_check(*value, *token, unix_time_s()) : std::nullopt;
  if (!cookie) co_return make_error("bad or expired sign-in cookie");
  if (!constant_time_equal(*q.state, cookie->state)) co_return make_error("state mismatch");
  auto redirect = oidc_redirect_uri(request);
  if (!redirect) co_return make_error("no host");
  auto finding = oidc_discovery(config.issuer);
  auto discovery = co_await std::move(finding);
  if (!discovery) co_return discovery.error();
  auto posting = provider_post_form(discovery->token_endpoint, {{"grant_type", "authorization_code"},
                                                                {"code", *q.code},
                                                                {"redirect_uri", *redirect},
                                                                {"client_id", config.client_id},
                                                                {"client_secret", config.client_secret},
                                                                {"code_verifier", cookie->verifier}});
  auto answer = co_await std::move(posting);
  if (!answer) co_return answer.error();
  auto tokens = json::from_json_object<Tokens>(*answer);
  if (!tokens) co_return caused("token response", tokens.error());
  if (!tokens->id_token) co_return make_error("no id_token in the token response");
  auto header = jwt_header_parse(*tokens->id_token);
  auto keying = oidc_key_set(discovery->jwks_uri, header ? header->kid : std::nullopt);
  auto keys = co_await std::move(keying);
  if (!keys) co_return keys.error();
  auto email = id_token_verify(*tokens->id_token, *keys,
                               IdTokenExpect{discovery->issuer, config.client_id, cookie->nonce, unix_time_s()});
  if (!email) co_return email.error();
  Finished done{text::ascii_lower(*email), std::nullopt};
  auto granting = run_blocking([store, login = done.email] { return directory_signin_grant(store, {login, {}}); });
  auto granted = co_await std::move(granting);
  if (!granted) co_return make_error("the grant failed");
  if (!*granted) co_return granted->error();
  done.grant = std::move(**granted);
  co_return done;
}

asio::awaitable<web::Response> oidc_callback(web::Request request, CallbackQuery q,
                                             std::optional<std::filesystem::path> store, OwnerTokenReader owner_token) {
  auto config = oidc_config_load();
  if (!config) co_return not_set_up();
  if (q.error) co_return sso_page(403, "Sign-in was cancelled.");
  auto finishing = oidc_finish(q, *config, request, store, owner_token);
  auto outcome = co_await std::move(finishing);
  if (!outcome) {
    spdlog::warn("sso: {}", log_escape(outcome.message()));
    co_return sso_page(403, "Sign-in didn't work. Go back and try again.");
  }
  if (!outcome->grant) {
    spdlog::warn("sso: {} isn't on the allow-list", log_escape(outcome->email));
    co_return sso_page(403, "That account isn't allowed to use this computer.");
  }
  const DirectoryGrant& grant = *outcome->grant;
  spdlog::info("sso: {} signed in ({})", log_escape(outcome->email), scope_describe(grant.scope));
  ConnectionEntry entry;
  entry.start = unix_time_s();
  entry.device = outcome->email;
  entry.how = "sso";
  entry.detail = "sso " + outcome->email;
  connlog_append(entry);
  web::Response r;
  r.status = 302;
  r.set_header("Location", "/#p=" + grant.token + "&e=" + std::to_string(grant.expires));
  r.set_header("Set-Cookie", "quelt_sso=; Path=/sso; HttpOnly; Max-Age=0");
  co_return r;
}

template <class Body>
void answer_on(asio::io_context& io, asio::awaitable<web::Response> body, Body&& reply) {
  asio::co_spawn(io, std::move(body), [reply = std::forward<Body>(reply)](std::exception_ptr failed, web::Response r) {
    reply(failed ? sso_page(500, "Sign-in didn't work. Try again.") : std::move(r));
  });
}

}  // namespace

std::optional<OidcConfig> oidc_config_load() {
  const Settings s = settings_load();
  if (!s.oidc_issuer || !s.oidc_client_id || s.oidc_client_id->empty()) return std::nullopt;
  if (!test_mode_enabled() && !s.oidc_issuer->starts_with("https://")) return std::nullopt;
  auto secret = settings_read_oidc_secret();
  if (!secret || text::trim(*secret).empty()) return std::nullopt;
  return OidcConfig{*s.oidc_issuer, *s.oidc_client_id, std::string(text::trim(*secret))};
}

std::optional<std::string> oidc_redirect_uri(const web::Request& request) {
  auto host = request.header("Host");
  if (!host || host->empty() || !printable_ascii(*host) || host->find_first_of(" #/?@") != std::string_view::npos) {
    return std::nullopt;
  }
  // The name without its port: http only for this computer's own names.
  std::string_view name = *host;
  if (name.starts_with("[")) {
    name = name.substr(0, name.find(']') == std::string_view::npos ? name.size() : name.find(']') + 1);
  } else {
    name = name.substr(0, name.find(':'));
  }
  const std::string_view rest = host->substr(name.size());
  const bool port_only =
      rest.empty() || (rest.size() > 1 && rest[0] == ':' &&
                       std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; }));
  const bool local = port_only && (name == "localhost" || name == "127.0.0.1" || name == "[::1]");
  return std::string(local ? "http" : "https") + "://" + std::string(*host) + "/sso/callback";
}

std::string sso_cookie_sign(const SsoCookie& c, std::string_view token) {
  const std::string payload = c.state + "." + c.nonce + "." + c.verifier + "." + std::to_string(c.expires);
  return payload + "." + hmac_b64url(token, payload);
}

std::optional<SsoCookie> sso_cookie_check(std::string_view value, std::string_view token, uint64_t now) {
  const size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view payload = value.substr(0, dot);
  auto signature = base64_decode_any(value.substr(dot + 1));
  auto expected = base64_decode_any(hmac_b64url(token, payload));
  if (!signature || !expected || !constant_time_equal(*signature, *expected)) return std::nullopt;
  const auto fields = split(payload, '.');
  if (fields.size() != 4) return std::nullopt;
  std::string_view expires = fields[3];
  if (expires.starts_with('+')) expires.remove_prefix(1);
  if (expires.empty() || expires.size() > 20 ||
      !std::all_of(expires.begin(), expires.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t at = 0;
  for (char c : expires) {
    if (at > (UINT64_MAX - 9) / 10) return std::nullopt;
    at = at * 10 + static_cast<uint64_t>(c - '0');
  }
  if (now >= at) return std::nullopt;
  return SsoCookie{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), at};
}

std::optional<std::string> sso_cookie_find(const web::Request& request) {
  for (const web::Header& h : request.headers) {
    if (!text::iequals_ascii(h.name, "Cookie") || !printable_ascii(h.value)) continue;
    for (std::string_view piece : split(h.value, ';')) {
      piece = text::trim(piece);
      const size_t eq = piece.find('=');
      if (eq != std::string_view::npos && piece.substr(0, eq) == "quelt_sso") return std::string(piece.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::string pkce_challenge(std::string_view verifier) { return sha256_b64url(verifier); }

std::string oidc_authorization_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect,
                                   const SsoCookie& c) {
  std::string url(endpoint);
  url += endpoint.find('?') == std::string_view::npos ? "?" : "&";
  url += "response_type=code&client_id=" + text::percent_encode_unreserved(client_id);
  url += "&redirect_uri=" + text::percent_encode_unreserved(redirect);
  url += "&scope=openid%20email%20profile&state=" + c.state + "&nonce=" + c.nonce;
  url += "&code_challenge=" + pkce_challenge(c.verifier) + "&code_challenge_method=S256";
  return url;
}

web::Response sso_page(int status, std::string_view message) {
  std::string text;
  for (char c : message) text += c == '<' ? std::string("&lt;") : std::string(1, c);
  web::Response r;
  r.status = status;
  r.set_header("Content-Type", "text/html; charset=utf-8");
  r.body =
      "<!doctype html><meta charset=utf-8><meta name=viewport content='width=device-width'><title>Quelt</title>"
      "<body style='font:16px system-ui;background:#000;color:#eee;display:grid;place-items:center;height:100vh;"
      "margin:0'><main style='text-align:center'><p>" +
      text + "</p><p><a style='color:#5cb2ff' href='/'>Back to Quelt</a></p></main>";
  return r;
}

web::Router oidc_router(asio::io_context& io, std::optional<std::filesystem::path> access_store,
                        OwnerTokenReader owner_token) {
  web::Router router;
  router.get("/sso/start", [&io, owner_token](web::Request request, web::Reply reply) {
    answer_on(io, oidc_start(std::move(request), owner_token), std::move(reply));
  });
  router.get(
      "/sso/callback", web::with_query<CallbackQuery>([&io, access_store, owner_token](
                                                          web::Request request, CallbackQuery q, web::Reply reply) {
        answer_on(io, oidc_callback(std::move(request), std::move(q), access_store, owner_token), std::move(reply));
      }));
  return router;
}

}  // namespace quelt::signin
