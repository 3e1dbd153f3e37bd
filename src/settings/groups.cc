#include "settings/groups.h"

#include "base/atomic_file.h"
#include "json/declare.h"
#include "paths/paths.h"

namespace quelt {

QUELT_JSON_RECORD(MachineGroup, QUELT_F(name), QUELT_F(machines, defaulted));
QUELT_JSON_RECORD(MachineGroups, QUELT_F(groups, defaulted));

std::vector<MachineGroup> admin_groups_load(const std::filesystem::path& file) {
  auto read = read_file(file);
  if (!read.bytes) return {};
  auto groups = json::from_json_object<MachineGroups>(*read.bytes);
  if (!groups) return {};
  return std::move(groups->groups);
}

Result<std::vector<MachineGroup>> admin_groups_read(const std::filesystem::path& file) {
  auto read = read_file(file);
  if (!read.bytes) {
    if (read.failure.missing) return std::vector<MachineGroup>{};
    return make_error(file.string() + " couldn't be read (" + read.failure.message + ")");
  }
  auto groups = json::from_json_object<MachineGroups>(*read.bytes);
  if (!groups)
    return make_error(file.string() + " couldn't be used (" + groups.message() + "); repair it or remove it");
  return std::move(groups->groups);
}

std::vector<MachineGroup> admin_groups_load() { return admin_groups_load(config_dir() / "groups.json"); }

}  // namespace quelt
