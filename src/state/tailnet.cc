#include "state/tailnet.h"

#include "json/declare.h"

namespace quelt {

QUELT_JSON_RECORD(WhoisHostinfo, QUELT_K("Hostname", hostname), QUELT_K("OS", os));
QUELT_JSON_RECORD(WhoisNode, QUELT_K("ComputedName", computed_name), QUELT_K("Tags", tags),
                  QUELT_K("Hostinfo", hostinfo));
QUELT_JSON_RECORD(WhoisProfile, QUELT_K("LoginName", login_name));
QUELT_JSON_RECORD(TailnetWhois, QUELT_K("Node", node), QUELT_K("UserProfile", user_profile));
QUELT_JSON_RECORD(StatusSelf, QUELT_K("UserID", user_id));
QUELT_JSON_RECORD(StatusUser, QUELT_K("LoginName", login_name));
QUELT_JSON_RECORD(TailnetStatusAnswer, QUELT_K("Self", self), QUELT_K("User", users));

namespace {

// The tool's output as the record: an error for text that is not JSON, an
// empty record for JSON of another shape.
template <class T>
Result<T> answer_parse(std::string_view text) {
  // Only an object is read into the record (an array would read by position).
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') {
    if (!json::Any::from_text(text)) return make_error("bad output");
    return T{};
  }
  bool syntax = false;
  auto read = json::from_json_body<T>(text, &syntax);
  if (read) return read;
  if (syntax) return make_error("bad output");
  return T{};
}

std::optional<std::string> non_empty(const json::Loose<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace

Result<TailnetWhois> tailnet_whois_parse(std::string_view text) { return answer_parse<TailnetWhois>(text); }

Result<TailnetStatusAnswer> tailnet_status_parse(std::string_view text) {
  return answer_parse<TailnetStatusAnswer>(text);
}

std::optional<std::string> whois_login(const TailnetWhois& whois) {
  if (!whois.user_profile) return std::nullopt;
  return non_empty(whois.user_profile->login_name);
}

std::vector<std::string> whois_tags(const TailnetWhois& whois) {
  std::vector<std::string> out;
  if (!whois.node || !whois.node->tags) return out;
  for (const auto& tag : *whois.node->tags) {
    if (tag) out.push_back(*tag);
  }
  return out;
}

std::optional<std::string> whois_machine_name(const TailnetWhois& whois) {
  if (!whois.node) return std::nullopt;
  if (auto name = non_empty(whois.node->computed_name)) return name;
  if (whois.node->hostinfo) return non_empty(whois.node->hostinfo->hostname);
  return std::nullopt;
}

std::optional<std::string> tailnet_status_login(const TailnetStatusAnswer& status) {
  if (!status.self || !status.self->user_id || !status.users) return std::nullopt;
  auto user = status.users->find(std::to_string(*status.self->user_id));
  if (user == status.users->end() || !user->second) return std::nullopt;
  return non_empty(user->second->login_name);
}

}  // namespace quelt
