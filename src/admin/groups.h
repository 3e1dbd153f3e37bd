// Replacing the owner's machine groups from the admin page: names and
// machine lists cleaned, duplicates refused or dropped, then `groups.json`
// written through the atomic writer under one process-wide lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messages/http_api.h"
#include "settings/groups.h"
#include "web/router.h"

namespace quelt::admin {

inline constexpr size_t kMaxGroups = 100;
inline constexpr size_t kMaxGroupNameChars = 40;
inline constexpr size_t kMaxGroupMachines = 500;

// Trimmed once (Unicode white space), control characters dropped, the first
// 40 characters kept.
std::string group_name_clean(std::string_view name);

// Each name trimmed, its trailing dots removed and ASCII-lower-cased; empty
// names and names already in `seen` dropped; stops once `limit` are kept.
// Every kept name is added to `seen`.
std::vector<std::string> group_machines_normalize(const std::vector<std::string>& machines, std::set<std::string>& seen,
                                                  size_t limit);

// The cleaned groups of a request, or the message of the first bad group.
Result<std::vector<MachineGroup>> groups_clean(const messages::http::Groups& request);

// {"groups":[{"name","machines"},...]} as a JSON text.
std::string admin_groups_serialize(const std::vector<MachineGroup>& groups);

// PUT /admin/api/groups, after admission: cleans, writes `file` (pretty),
// answers the kept groups. Blocking.
web::Response admin_groups_put(const messages::http::Groups& request, const std::filesystem::path& file);

// GET /admin/api/groups. Blocking.
web::Response admin_groups_get(const std::filesystem::path& file);

}  // namespace quelt::admin
