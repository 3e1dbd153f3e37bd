#include "scim/attributes.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "json/nlohmann.h"
#include "scim/answers.h"

namespace quelt::scim {

namespace {

std::optional<std::string> text_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::optional<std::string> scim_text_member(const Json& object, const char* name) {
  return text_of(scim_member(object, name));
}

const Json& scim_member(const Json& object, const char* name) { return json::json_member_or_null(object, name); }

std::variant<Json, web::Response> scim_parse_json_body(std::string_view body) {
  // Our strict reader checks the text (UTF-8, one value, nothing after it)
  // and words the fault; the tree is built from its compact form.
  auto any = json::Any::from_text(body);
  if (!any.ok()) return scim_error(400, "invalid JSON: " + any.message());
  return json::to_ordered(*any);
}

void scim_apply_user_attributes(directory::User& user, const Json& value) {
  if (!value.is_object()) return;
  for (const auto& [key, member] : value.items()) {
    const std::string name = text::ascii_lower(key);
    if (name == "username") {
      if (auto s = text_of(member)) user.user_name = std::move(*s);
    } else if (name == "displayname") {
      user.display_name = text_of(member);
    } else if (name == "externalid") {
      user.external_id = text_of(member);
    } else if (name == "active") {
      if (member.is_boolean()) {
        user.active = member.get<bool>();
      } else if (auto s = text_of(member); s && (text::iequals_ascii(*s, "true") || text::iequals_ascii(*s, "false"))) {
        user.active = text::iequals_ascii(*s, "true");
      }
    } else if (name == "emails") {
      if (member.is_array()) {
        user.emails = scim_email_values(member);
      } else if (auto s = text_of(member)) {
        user.emails = {std::move(*s)};
      } else {
        user.emails.clear();
      }
    } else if (name == "name") {
      if (user.display_name || !member.is_object()) continue;
      auto formatted = member.find("formatted");
      if (formatted != member.end()) user.display_name = text_of(*formatted);
    }
  }
}

std::vector<std::string> scim_email_values(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& element : array) {
    const Json* stands_for = &element;
    if (element.is_object()) {
      auto value = element.find("value");
      if (value != element.end()) stands_for = &*value;
    }
    if (auto s = text_of(*stands_for)) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<std::string> scim_member_ids(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    auto id = element.find("value");
    if (id == element.end()) continue;
    if (auto s = text_of(*id)) out.push_back(std::move(*s));
  }
  return out;
}

}  // namespace quelt::scim
