// Feeds arbitrary bytes to what a SCIM client sends: the list filter and the
// JSON bodies applied to users and groups. A filter that reads must pass the
// record holding its value; a user a body changed must write out and read
// back the same; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "directory/store.h"
#include "json/record.h"
#include "scim/attributes.h"
#include "scim/filter.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelt;
  using namespace quelt::scim;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto filter = scim_parse_filter(text)) {
    for (char c : filter->attribute) check(!(c >= 'A' && c <= 'Z'));
    directory::User user{filter->value, "someone", true, std::nullopt, filter->value, {}};
    directory::DirectoryGroup group{filter->value, filter->value, filter->value, {}};
    if (filter->attribute == "id" || filter->attribute == "externalid") {
      check(scim_user_filter_matches(filter, user) && scim_group_filter_matches(filter, group));
    }
    if (filter->attribute == "displayname") check(scim_group_filter_matches(filter, group));
    (void)scim_user_filter_matches(filter, directory::User{});
  }

  auto parsed = scim_parse_json_body(text);
  if (auto* body = std::get_if<Json>(&parsed)) {
    directory::User user{"id1", "ann", true, "Ann", "e1", {"ann@example.com"}};
    scim_apply_user_attributes(user, *body);
    auto again = json::from_json<directory::User>(json::to_json(user));
    check(again.ok() && *again == user);
    (void)scim_email_values(scim_member(*body, "emails"));
    (void)scim_member_ids(scim_member(*body, "members"));
    (void)scim_member_ids(*body);
    (void)scim_text_member(*body, "displayName");
  } else {
    check(std::get<web::Response>(parsed).status == 400);
  }
  return 0;
}
