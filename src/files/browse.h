// The home-folder browser's blocking operations: listing, making a folder,
// renaming and moving to the trash, each confined by home_path_check, and
// the small rules around them. Run them off the network threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messages/server_feature.h"

namespace quelt::files {

inline constexpr size_t kListLimit = 5000;

struct FolderListing {
  std::string path;  // relative to the root, "/" joined; empty for the root
  std::vector<messages::FileListEntry> entries;
  bool truncated = false;
};

// The trimmed name, or "that name can't be used".
Result<std::string> browse_name_check(std::string_view name);

// The name as listings sort it: its full Unicode lower-case mapping, compared
// byte by byte.
std::string browse_sort_key(std::string_view name);

// The kind shown for a file name ("pdf", "image", ... or empty).
std::string browse_kind(std::string_view name, bool folder);

Result<FolderListing> browse_list(const std::filesystem::path& root, std::string_view path, bool show_hidden);
Result<std::filesystem::path> browse_mkdir(const std::filesystem::path& root, std::string_view parent,
                                           std::string_view name);
Result<std::filesystem::path> browse_rename(const std::filesystem::path& root, std::string_view path,
                                            std::string_view name);
// The desktop's trash; in test mode the ".Trash" folder of the root.
Result<void> browse_trash(const std::filesystem::path& root, std::string_view path);

// The folder to list again after a rename or a move to the trash.
std::string rel_parent(std::string_view path);

// The paths a file picker printed, one a line.
std::vector<std::string> picked_paths_from_output(std::string_view output);

// The `files` message for a folder: the listing and a fresh download
// ticket, or the error's text with no entries and no ticket.
messages::server::Files files_list_msg(std::string_view path, bool show_hidden, std::optional<uint32_t> req);

}  // namespace quelt::files
