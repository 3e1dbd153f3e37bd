#include "directory/store.h"

#include "base/atomic_file.h"
#include "json/declare.h"
#include "paths/paths.h"

namespace quelt::directory {

QUELT_JSON_RECORD(User, QUELT_F(id), QUELT_F(user_name), QUELT_F(active, defaulted), QUELT_F(display_name),
                  QUELT_F(external_id), QUELT_F(emails, defaulted));
QUELT_JSON_RECORD(DirectoryGroup, QUELT_F(id), QUELT_F(display_name), QUELT_F(external_id),
                  QUELT_F(members, defaulted));
QUELT_JSON_RECORD(Directory, QUELT_F(users, defaulted), QUELT_F(groups, defaulted), QUELT_F(removed, defaulted));

std::filesystem::path directory_path() { return config_dir() / "directory.json"; }

Result<Directory> directory_parse(std::string_view bytes) { return json::from_json_object<Directory>(bytes); }

std::string directory_text(const Directory& directory) { return json::to_json_pretty(directory); }

namespace {

constexpr const char* kSeenMarker = "directory.seen";

// Marks the directory as kept here; a failure only leaves it unmarked.
void mark_seen(const std::filesystem::path& path) {
  const auto marker = path.parent_path() / kSeenMarker;
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec)) (void)write_file_atomic(marker, "");
}

}  // namespace

bool directory_expected(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path.parent_path() / kSeenMarker, ec);
}

Result<Directory> directory_read(const std::filesystem::path& path) {
  ReadOutcome read = read_file(path);
  if (!read.bytes) {
    if (!read.failure.missing) return make_error(read.failure.message);
    if (directory_expected(path)) return make_error("it is missing, though this computer keeps one");
    return Directory{};
  }
  if (read.bytes->find_first_not_of(" \t\r\n") == std::string::npos) {
    if (directory_expected(path)) return make_error("it is blank, though this computer keeps one");
    return Directory{};
  }
  auto parsed = directory_parse(*read.bytes);
  // A directory read here once (an older version wrote no marker) is one
  // whose disappearance is damage.
  if (parsed) mark_seen(path);
  return parsed;
}

Directory scim_directory_load() {
  auto read = directory_read(directory_path());
  return read ? std::move(*read) : Directory{};
}

Result<void> scim_directory_save(const Directory& directory) {
  const std::filesystem::path target = directory_path();
  AtomicWriteOptions options;
  // A name of its own, so that no other writer's half-written file is renamed in.
  options.temp_path = temp_path_unique(target);
  if (auto written = write_file_atomic(target, directory_text(directory), options); !written) return written;
  // From now on a missing or blank file is damage (directory_expected).
  mark_seen(target);
  return {};
}

}  // namespace quelt::directory
