#include "tailscale/identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spdlog/spdlog.h>

#include <cstdlib>

#include "base/ascii.h"
#include "base/cookie.h"
#include "base/log.h"
#include "base/text.h"
#include "secrets/token.h"
#include "state/signin_failures.h"
#include "tailscale/status.h"
#include "testmode/switch.h"

namespace quelt::tailscale {

namespace {

bool name_is(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool loopback(std::string_view peer) {
  auto ip = ip_parse(peer);
  if (!ip) return false;
  if (!ip->v6) return ip->bytes[0] == 127;
  IpAddress one;
  one.v6 = true;
  one.bytes[15] = 1;
  return ip->bytes == one.bytes;
}

}  // namespace

std::string forward_token(std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(kForwardLabel.data()), kForwardLabel.size(), mac, &len);
  return text::hex_encode(mac, len);
}

std::optional<std::string> forward_cookie_value(const HeaderList& headers) {
  auto all = forward_cookie_values(headers);
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::vector<std::string> forward_cookie_values(const HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    if (!name_is(name, "cookie") || !text::visible_ascii(value)) continue;
    for (std::string_view piece : text::cookie_pieces(value)) {
      std::string_view cookie;
      if (text::cookie_piece_named(piece, "quelt_fwd", &cookie)) out.emplace_back(cookie);
    }
  }
  return out;
}

bool secret_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Task<Result<TailnetWhois>> tailscale_whois(std::string address) {
  auto run = tailscale_run({"whois", "--json", std::move(address)});
  auto answer = co_await std::move(run);
  if (!answer) co_return answer.error();
  co_return tailnet_whois_parse(answer->dump());
}

std::optional<std::string> tailscale_whois_identity(const TailnetWhois& whois) {
  if (whois.node && whois.node->tags && !whois.node->tags->empty()) return std::nullopt;
  auto login = whois_login(whois);
  if (!login || *login == "tagged-devices") return std::nullopt;
  return login;
}

namespace {

// The owner's token as a bearer counts apart from the viewers and each route.
constexpr std::string_view kBearerRoute = "bearer";

// The first Authorization header's bearer token; none without one.
std::optional<std::string_view> bearer_of(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!name_is(name, "authorization")) continue;
    if (text::visible_ascii(value) && value.size() >= 7 && value.compare(0, 7, "Bearer ") == 0) {
      return text::trim_ascii(std::string_view(value).substr(7));
    }
    break;  // only the first counts
  }
  return std::nullopt;
}

// Rules 3 to 7: what proves the owner besides the bearer.
Task<bool> owner_by_cookie_or_login(const IdentityContext& context, const std::optional<std::string>& token,
                                    const HeaderList& headers, const std::string& peer) {
  // 3. The forward cookie, any of its values.
  if (token) {
    const std::string want = forward_token(*token);
    for (const auto& cookie : forward_cookie_values(headers)) {
      if (secret_equal(cookie, want)) co_return true;
    }
  }
  // 4. Nothing more to go by without a tailnet owner.
  if (!context.owner) co_return false;
  // 5. The owner's login.
  auto lookup = tailscale_owner_login(context.owner, peer);
  auto owner = co_await std::move(lookup);
  if (!owner) co_return false;
  // 6. The caller's login.
  std::optional<std::string> caller;
  if (test_mode_enabled()) {
    const char* v = std::getenv("QUELT_TEST_TAILNET_LOGIN");
    if (v == nullptr || !text::utf8_valid(v)) co_return false;
    caller = v;
  } else {
    auto address = tailnet_address(peer);
    if (!address) co_return false;
    const std::string text = ip_text(*address);
    auto asking = tailscale_whois(text);
    auto whois = co_await std::move(asking);
    if (!whois) {
      spdlog::warn("tailscale whois {}: {}", text, log_escape(whois.message()));
      co_return false;
    }
    caller = tailscale_whois_identity(*whois);
  }
  // 7. The same login, byte for byte.
  co_return caller&&* caller == *owner;
}

}  // namespace

Task<OwnerProof> tailnet_owner_proof(IdentityContext context, HeaderList headers, std::string peer) {
  // 1. Test loopback trust.
  if (test_mode_enabled() && loopback(peer) && std::getenv("QUELT_TEST_TRUST_LOOPBACK") != nullptr) {
    co_return OwnerProof::kOwner;
  }
  // The access token through the reader; none without a reader, a readable
  // file or a non-empty token.
  const auto token = context.owner_token ? context.owner_token() : std::nullopt;
  // 2. The access token as a bearer token.
  const auto bearer = token ? bearer_of(headers) : std::nullopt;
  // A right bearer always gets in, however many wrong ones came from there.
  if (bearer && secret_equal(*bearer, *token)) co_return OwnerProof::kOwner;
  auto proving = owner_by_cookie_or_login(context, token, headers, peer);
  if (co_await std::move(proving)) co_return OwnerProof::kOwner;
  // Counted only now: a caller that proved itself otherwise (a forwarded
  // app's own bearer beside the owner's cookie) guessed nothing.
  if (bearer && secret_check(peer, false, kBearerRoute) == SecretCheck::kThrottled) co_return OwnerProof::kThrottled;
  co_return OwnerProof::kNotOwner;
}

Task<bool> tailnet_identity(IdentityContext context, HeaderList headers, std::string peer) {
  auto proving = tailnet_owner_proof(std::move(context), std::move(headers), std::move(peer));
  co_return co_await std::move(proving) == OwnerProof::kOwner;
}

}  // namespace quelt::tailscale
