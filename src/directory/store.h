// The provisioned directory, directory.json in the configuration folder: the
// people and groups an organisation's identity provider keeps on this
// computer over SCIM, and the logins that were taken away from people. The
// SCIM service changes it; directory sign-in only reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace quelt::directory {

// One provisioned person. `id` never changes; `user_name` and `emails` are
// the person's logins.
struct User {
  std::string id;
  std::string user_name;
  bool active = true;
  std::optional<std::string> display_name;
  std::optional<std::string> external_id;
  std::vector<std::string> emails;  // the first is the primary address
  bool operator==(const User&) const = default;
};
QUELT_JSON_DECLARE(User);

// One provisioned group (not a machine group of groups.json); `members` are
// user ids, which nothing checks against the users.
struct DirectoryGroup {
  std::string id;
  std::string display_name;
  std::optional<std::string> external_id;
  std::vector<std::string> members;
  bool operator==(const DirectoryGroup&) const = default;
};
QUELT_JSON_DECLARE(DirectoryGroup);

// Records keep the order they were created in.
struct Directory {
  std::vector<User> users;
  std::vector<DirectoryGroup> groups;
  std::vector<std::string> removed;  // logins of people who were deprovisioned
  bool operator==(const Directory&) const = default;
};
QUELT_JSON_DECLARE(Directory);

// directory.json in the configuration folder.
std::filesystem::path directory_path();

// The text of the file: one JSON object, nothing but white space after it,
// every required key present; keys of no record are ignored.
Result<Directory> directory_parse(std::string_view bytes);

// Pretty JSON with a two-space indent, keys in record order, every key
// written (null for an absent value), no line feed at the end.
std::string directory_text(const Directory& directory);

// Whether this computer keeps a directory, so that a missing or blank
// directory.json is damage rather than nobody provisioned yet: the file was
// written or read here before (its marker `directory.seen` beside it). A
// SCIM token alone doesn't make it so: until the provider's first change,
// its own reads and a sign-in find an empty directory, as there is none.
bool directory_expected(const std::filesystem::path& path);

// The directory as it is: its content; empty when the file is missing (or
// holds only white space) and no directory is expected. A file that exists
// but can't be read or parsed fails with why, and so does a missing or blank
// one where a directory is expected: the directory is a list of refusals,
// and read as empty it would let in everyone it refuses.
Result<Directory> directory_read(const std::filesystem::path& path);

// What tests see: directory_read of directory.json, an empty directory in
// its place when that fails.
Directory scim_directory_load();

// Replaces directory.json through a temporary file of its own (fsync,
// rename, 0600), creating the configuration folder when needed, and leaves
// its marker. On failure the file keeps its old content.
Result<void> scim_directory_save(const Directory& directory);

}  // namespace quelt::directory
