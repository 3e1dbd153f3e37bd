#include "admin/groups.h"

#include <mutex>

#include "admin/answers.h"
#include "base/atomic_file.h"
#include "base/store_file.h"
#include "base/text.h"
#include "base/text_case.h"
#include "json/record.h"

namespace quelt::admin {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One writer at a time: they share the temporary file beside groups.json.
std::mutex& groups_write_mu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string group_name_clean(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  std::string out;
  size_t kept = 0;
  size_t pos = 0;
  while (pos < trimmed.size() && kept < kMaxGroupNameChars) {
    auto c = text::utf8_next(trimmed, pos);
    if (!c) continue;  // the body reader lets only UTF-8 through
    if (is_control(*c)) continue;
    text::utf8_append(out, *c);
    ++kept;
  }
  return out;
}

std::vector<std::string> group_machines_normalize(const std::vector<std::string>& machines, std::set<std::string>& seen,
                                                  size_t limit) {
  std::vector<std::string> out;
  for (const auto& machine : machines) {
    if (out.size() >= limit) break;
    std::string_view name = text::trim(machine);
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) continue;
    std::string lower = text::ascii_lower(name);
    if (!seen.insert(lower).second) continue;
    out.push_back(std::move(lower));
  }
  return out;
}

Result<std::vector<MachineGroup>> groups_clean(const messages::http::Groups& request) {
  std::set<std::string> names;
  std::set<std::string> machines;
  std::vector<MachineGroup> kept;
  for (size_t i = 0; i < request.groups.size() && i < kMaxGroups; ++i) {
    const auto& group = request.groups[i];
    std::string name = group_name_clean(group.name);
    if (name.empty()) return make_error("every group needs a name");
    if (!names.insert(text::lower_full(name)).second) return make_error("there are two groups called " + name);
    kept.push_back(
        MachineGroup{std::move(name), group_machines_normalize(group.machines, machines, kMaxGroupMachines)});
  }
  return kept;
}

std::string admin_groups_serialize(const std::vector<MachineGroup>& groups) {
  return json::to_json(MachineGroups{groups});
}

web::Response admin_groups_put(const messages::http::Groups& request, const std::filesystem::path& file) {
  auto kept = groups_clean(request);
  if (!kept) return admin_bad_request(kept.message());
  const std::string compact_text = admin_groups_serialize(*kept);
  {
    std::lock_guard lock(groups_write_mu());
    if (auto dir = create_dirs(file.parent_path()); !dir) return admin_server_error(dir.message());
    // A damaged file is kept aside rather than written over.
    const StoreFile found = store_file_read(file, [](std::string_view text) -> Result<void> {
      auto parsed = json::from_json_object<MachineGroups>(text);
      if (!parsed) return parsed.error();
      return {};
    });
    if (auto way = store_file_make_way(file, "groups", found); !way) return admin_server_error(way.message());
    if (auto written = write_file_atomic(file, json::pretty(compact_text)); !written) {
      return admin_server_error(written.message());
    }
  }
  return admin_ok(compact_text);
}

web::Response admin_groups_get(const std::filesystem::path& file) {
  auto groups = admin_groups_read(file);
  if (!groups) return admin_server_error(groups.message());
  return admin_ok(admin_groups_serialize(*groups));
}

}  // namespace quelt::admin
