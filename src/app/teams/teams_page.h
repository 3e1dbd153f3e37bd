// Page 7, "Teams & SSO": single sign-on, the directory access rules, LDAP
// sign-in, the provisioning token and the device checks, drawn from one
// snapshot and what the window holds. The page changes nothing: what each
// control does is kept for its click.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "acl/rules.h"
#include "app/click_table.h"
#include "app/job_table.h"
#include "app/page.h"
#include "app/snapshot.h"
#include "app/start_options.h"

namespace quelt::app {

inline constexpr uint8_t kTeamsPage = 7;
inline constexpr std::string_view kMatcherInput = "acl-matcher-input";

// What the page reads besides the snapshot.
struct TeamsView {
  // The window's long-lived inputs by id (their text and placeholder).
  std::function<const TextInput*(std::string_view id)> input;
  bool rule_view = false;
  bool rule_ask = false;
  // A token made here and not copied yet.
  std::optional<std::string> new_token;
};

// "1 day" without a duration, else the access layer's words.
std::string rule_duration_words(const std::optional<uint64_t>& seconds);
// "users" for a "group:" matcher (byte for byte), else "mail".
std::string_view rule_icon(std::string_view matcher);
// "{scope} · signed in for {duration}", with " · from Who may sign in" for
// rules made from `oidc-allow`.
std::string rule_description(const Rule& rule, bool derived);
// What "Add rule" saves: no duration, files and clipboard allowed.
Scope rule_scope(bool view_only, bool ask);

struct AddRuleClick {};
struct RuleSwitchClick {
  bool view = false;  // "rule-view", else "rule-ask"
};
// "oidc-scope": the option clicked comes with the click.
struct ScopeClick {
  bool view_only = false;  // as drawn
  bool pinned = false;
};
// The posture switch: its new state comes with the click.
struct KeySwitch {
  std::string key;
};
struct ScimNewClick {};
struct CopyScimClick {};
struct BackClick {};
using TeamsClick =
    std::variant<AppJob, AddRuleClick, RuleSwitchClick, ScopeClick, KeySwitch, ScimNewClick, CopyScimClick, BackClick>;

// The controls of one draw, by id.
class TeamsActions : public ClickTable<TeamsClick> {};

// "rm-rule-{position}".
std::string rule_remove_id(size_t position);

Page teams_page(const TeamsView& view, const HostSnapshot& snapshot, TeamsActions& actions);

}  // namespace quelt::app
