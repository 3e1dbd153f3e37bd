// What the self-test makes and removes on this computer beside its downloads
// folder: the token file handed to the MCP child, and a recording the test
// host saved here.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quelt::selftest {

// A new file, only this user's (0600), holding `token`: "quelt-selftest-
// token-<pid>" in `dir`. An entry of that name is removed first only when it
// is a regular file of this user; anything else there (a link, a folder,
// someone else's file) is left and a fresh private name beside it taken.
// Never follows a link. None when no file could be made.
std::optional<std::filesystem::path> token_file_create(const std::filesystem::path& dir, std::string_view token);

// Deletes `path` only when it is a regular file (not a link) whose name is
// one the host's recordings get; true when it was deleted.
bool recording_remove(const std::filesystem::path& path);

}  // namespace quelt::selftest
