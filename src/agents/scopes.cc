#include "agents/scopes.h"

#include <algorithm>

#include "base/text.h"
#include "json/nlohmann.h"

namespace quelt {

namespace {

constexpr std::string_view kInvalidDetails = "invalid_authorization_details";
constexpr std::string_view kViewTools[] = {"screenshot",    "snapshot",        "list_apps",
                                           "list_displays", "wait_for_change", "record"};

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool has_space(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t at = pos;
    auto c = text::utf8_next(s, pos);
    if (!c) {
      pos = at + 1;
      continue;
    }
    if (text::is_space(*c)) return true;
  }
  return false;
}

// The apps of well-formed details; nullopt inside for details without apps.
std::optional<std::optional<std::vector<std::string>>> details_apps(std::string_view text) {
  auto any = json::Any::from_text(text);
  if (!any) return std::nullopt;
  auto value = json::to_ordered(*any);
  if (!value.is_array() || value.size() != 1 || !value[0].is_object()) return std::nullopt;
  const auto& details = value[0];
  auto type = details.find("type");
  if (type == details.end() || !type->is_string() || type->get<std::string>() != kAuthorizationDetailsType) {
    return std::nullopt;
  }
  for (const auto& [key, member] : details.items()) {
    if (key != "type" && key != "apps") return std::nullopt;
  }
  auto apps = details.find("apps");
  if (apps == details.end()) return std::optional<std::vector<std::string>>();
  if (!apps->is_array() || apps->empty() || apps->size() > 50) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& app : *apps) {
    if (!app.is_string()) return std::nullopt;
    auto name = app.get<std::string>();
    if (name.empty() || name.size() > 200) return std::nullopt;
    names.push_back(std::move(name));
  }
  return std::optional<std::vector<std::string>>(std::move(names));
}

}  // namespace

Result<RequestedAccess> requested_access_parse(const std::map<std::string, std::string>& query) {
  RequestedAccess access;
  if (auto scope = query.find("scope"); scope != query.end()) {
    for (auto piece : text::split_space(scope->second)) {
      if (piece == kScopeView || piece == kScopeUse) access.scopes.emplace_back(piece);
    }
  }
  if (access.scopes.empty()) access.scopes = {std::string(kScopeView), std::string(kScopeUse)};
  auto details = query.find("authorization_details");
  if (details == query.end()) return access;
  auto apps = details_apps(details->second);
  if (!apps) return make_error(std::string(kInvalidDetails));
  access.apps = std::move(*apps);
  return access;
}

std::string_view tool_required_scope(std::string_view tool) {
  return std::find(std::begin(kViewTools), std::end(kViewTools), tool) != std::end(kViewTools) ? kScopeView : kScopeUse;
}

bool grant_has_scope(const oauth::Grant& grant, std::string_view scope) {
  auto held = [&](std::string_view s) {
    return std::find(grant.scopes.begin(), grant.scopes.end(), s) != grant.scopes.end();
  };
  return held(scope) || (scope == kScopeView && held(kScopeUse));
}

std::string scope_consent_words(const std::vector<std::string>& scopes,
                                const std::optional<std::vector<std::string>>& apps) {
  bool use = std::find(scopes.begin(), scopes.end(), kScopeUse) != scopes.end();
  std::string words = use ? "see and use this computer" : "see this computer's screen";
  if (!apps) return words;
  return words + " (only " + text::join(*apps, ", ") + ")";
}

std::optional<std::string> is_private_use_redirect(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = uri.substr(0, colon);
  if (scheme.find('.') == std::string_view::npos || scheme.size() > 100 || !ascii_alpha(scheme.front())) {
    return std::nullopt;
  }
  for (char c : scheme) {
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with('/') || rest.starts_with("//")) return std::nullopt;
  if (has_space(uri)) return std::nullopt;
  return std::string(scheme);
}

std::optional<SchemeHost> url_scheme_host(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (!ascii_alpha(scheme.front())) return std::nullopt;
  for (char c : scheme) {
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  // User information is refused, never skipped: "https://good@evil/" must not read as good's.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty() || has_space(host)) return std::nullopt;
  return SchemeHost{text::ascii_lower(scheme), text::ascii_lower(host)};
}

std::string redirect_uri_label(const std::vector<std::string>& redirect_uris) {
  if (redirect_uris.empty()) return "unknown";
  const std::string& first = redirect_uris.front();
  if (auto scheme = is_private_use_redirect(first)) return "the app " + *scheme + " on the requesting device";
  auto parts = url_scheme_host(first);
  if (!parts) return "unknown";
  if (parts->host == "localhost" || parts->host == "127.0.0.1" || parts->host == "::1") {
    return "an app on the requesting device";
  }
  return parts->host;
}

}  // namespace quelt
