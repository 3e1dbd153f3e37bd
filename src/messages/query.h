// Records read from a query string or a form body (messages/http_body.h):
// single sign-on, SCIM lists, the admin and port-forwarding sign-in links,
// raw file downloads and the test-mode routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quelt::messages::query {

// GET /sso/callback
struct SsoCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;  // the provider's; the sign-in was cancelled
  bool operator==(const SsoCallback&) const = default;
};
QUELT_JSON_DECLARE(SsoCallback);

// GET /scim/v2/Users and /scim/v2/Groups
struct ScimList {
  std::optional<std::string> filter;  // attribute eq "value"
  std::optional<uint64_t> startIndex;
  std::optional<uint64_t> count;
  bool operator==(const ScimList&) const = default;
};
QUELT_JSON_DECLARE(ScimList);

// GET /admin/auth: the owner's access token, used exactly as sent. The key
// is `token`, as the admin sign-in's own description has it, though the
// query records' list names another: links already made carry `token`.
struct AdminAuth {
  std::string token;
  bool operator==(const AdminAuth&) const = default;
};
QUELT_JSON_DECLARE(AdminAuth);

// GET /files/raw: a download ticket and the path under the file root.
struct FilesRaw {
  std::string t;
  std::string path;
  bool operator==(const FilesRaw&) const = default;
};
QUELT_JSON_DECLARE(FilesRaw);

// GET /fwd/auth: the port-forwarding token and where to go next.
struct FwdAuth {
  std::string t;
  std::optional<std::string> to;
  bool operator==(const FwdAuth&) const = default;
};
QUELT_JSON_DECLARE(FwdAuth);

// Test mode. GET /test/records
struct TestRecords {
  std::string kind;
  bool operator==(const TestRecords&) const = default;
};
QUELT_JSON_DECLARE(TestRecords);

// POST /test/approvals: the request `id`, or the first one waiting.
struct TestApprovals {
  std::optional<uint64_t> id;
  bool allow = false;
  bool operator==(const TestApprovals&) const = default;
};
QUELT_JSON_DECLARE(TestApprovals);

// POST /test/pause and /test/deaf
struct TestSwitch {
  bool on = false;
  bool operator==(const TestSwitch&) const = default;
};
QUELT_JSON_DECLARE(TestSwitch);

// POST /test/drop
struct TestDrop {
  uint32_t frames = 0;
  bool operator==(const TestDrop&) const = default;
};
QUELT_JSON_DECLARE(TestDrop);

inline constexpr std::string_view kWrongToken = "wrong token";
// A token sign-in that another site's page made the browser send.
inline constexpr std::string_view kOtherSiteSignin =
    "another site's page can't sign in here: open this address yourself";
inline constexpr std::string_view kScimFilterRefusal = "only `attribute eq \"value\"` filters are supported";
inline constexpr std::string_view kSsoCancelled = "Sign-in was cancelled.";
inline constexpr std::string_view kSsoNotSetUp = "Single sign-on isn't set up on this computer.";

// 1-based index of the first result (absent or 0: 1) and the page size
// (absent: 100, at most 500).
uint64_t scim_start_index(const ScimList& q);
uint64_t scim_count(const ScimList& q);

// Where the port-forwarding sign-in sends the browser: `to` when it stays
// under /fwd/ on this host (no "//", no backslash, no control character,
// which could split the Location header), else "/fwd/".
std::string forward_auth_target(const std::optional<std::string>& to);

}  // namespace quelt::messages::query
