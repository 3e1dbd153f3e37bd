// The owner's machine groups, `groups.json` in the configuration folder: read
// here, written only by the admin page's groups endpoint.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
std::vector<MachineGroup> admin_groups_load();

}  // namespace quelt
