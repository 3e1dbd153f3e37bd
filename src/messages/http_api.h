// JSON bodies of the plain HTTP routes: directory sign-in, the answer to a
// web-push notification and the admin API. Read with read_json_body
// (messages/http_body.h), which gives the route's 400/415/422 answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/number.h"
#include "base/result.h"
#include "json/record.h"

namespace quelt::messages::http {

// POST /sso/ldap
struct SignIn {
  std::string user;
  std::string password;
  bool operator==(const SignIn&) const = default;
};
QUELT_JSON_DECLARE(SignIn);

// POST /push/act: `what` is "agent" or "connect"; `id` the question or request.
struct Act {
  std::string key;
  std::string what;
  uint64_t id = 0;
  bool yes = false;
  bool operator==(const Act&) const = default;
};
QUELT_JSON_DECLARE(Act);

struct Group {
  std::string name;
  std::vector<std::string> machines;
  bool operator==(const Group&) const = default;
};
QUELT_JSON_DECLARE(Group);

// PUT /admin/api/groups: the whole set, replacing the stored one.
struct Groups {
  std::vector<Group> groups;
  bool operator==(const Groups&) const = default;
};
QUELT_JSON_DECLARE(Groups);

// POST /admin/api/wake: a MAC address or a tailnet peer's name.
struct WakeReq {
  std::string target;
  bool operator==(const WakeReq&) const = default;
};
QUELT_JSON_DECLARE(WakeReq);

// PUT /admin/api/settings: a setting key (or `remote`) and its text value.
struct SettingReq {
  std::string key;
  std::string value;
  bool operator==(const SettingReq&) const = default;
};
QUELT_JSON_DECLARE(SettingReq);

// What a link allows; files and clipboard are allowed unless said otherwise.
struct Scope {
  bool view_only = false;
  bool files = true;
  bool clipboard = true;
  bool ask = false;
  bool passkey = false;
  bool support = false;
  std::optional<std::string> app;
  bool operator==(const Scope&) const = default;
};
QUELT_JSON_DECLARE(Scope);

// POST /admin/api/link
struct LinkReq {
  std::optional<std::string> duration;  // duration_parse; "24h" when absent
  bool anywhere = false;
  Scope scope;
  bool operator==(const LinkReq&) const = default;
};
QUELT_JSON_DECLARE(LinkReq);

// POST /admin/api/revoke: the start of a pass's id, or everything.
struct RevokeReq {
  std::optional<std::string> id;
  bool operator==(const RevokeReq&) const = default;
};
QUELT_JSON_DECLARE(RevokeReq);

// POST /admin/api/disconnect: one viewer, or every viewer.
struct DisconnectReq {
  std::optional<uint64_t> id;
  bool operator==(const DisconnectReq&) const = default;
};
QUELT_JSON_DECLARE(DisconnectReq);

// POST /admin/api/decide
struct DecideReq {
  uint64_t id = 0;
  bool allow = false;
  bool operator==(const DecideReq&) const = default;
};
QUELT_JSON_DECLARE(DecideReq);

inline constexpr std::string_view kLinkDefaultDuration = "24h";
inline constexpr std::string_view kDurationError = kDurationExpected;

// A duration as people type it: trimmed, decimal digits, then nothing
// (seconds) or one of s, m, h, d, w. Seconds; a value too large for 64 bits
// is refused like any other bad text.
Result<uint64_t> duration_parse(std::string_view text);

}  // namespace quelt::messages::http
