// The owner's machine groups, `groups.json` in the configuration folder: read
// here, written only by the admin page's groups endpoint.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt {

struct MachineGroup {
  std::string name;
  std::vector<std::string> machines;  // tailnet DNS names
  bool operator==(const MachineGroup&) const = default;
};
QUELT_JSON_DECLARE(MachineGroup);

struct MachineGroups {
  std::vector<MachineGroup> groups;
};
QUELT_JSON_DECLARE(MachineGroups);

// The groups in file order; none when the file is missing, unreadable or
// not wholly valid (one bad group empties the list).
std::vector<MachineGroup> admin_groups_load(const std::filesystem::path& file);
// The same, but a file that can't be read or used is an error naming it
// (a missing one is no groups).
Result<std::vector<MachineGroup>> admin_groups_read(const std::filesystem::path& file);
std::vector<MachineGroup> admin_groups_load();
// The same, but a file that can't be read or used is an error naming it
// (a missing one is no groups).
Result<std::vector<MachineGroup>> admin_groups_read(const std::filesystem::path& file);

}  // namespace quelt
