// A store's state file as a writer finds it, so that a file its reader
// couldn't use is moved aside before the next write, never written over:
// the one way every store keeps its damaged file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quelt {

struct StoreFile {
  enum class State { kMissing, kValid, kInvalid, kUnreadable };
  State state = State::kMissing;
  std::string problem;  // why it is invalid or unreadable
  bool damaged() const { return state == State::kInvalid || state == State::kUnreadable; }
};

// Reads `path` and gives its text to `parse` (blank text is valid and not
// parsed: nothing in it could be lost); a parse error makes it invalid, a
// read error other than absence unreadable.
StoreFile store_file_read(const std::filesystem::path& path,
                          const std::function<Result<void>(std::string_view text)>& parse);

// Before a writer replaces the store at `path`: an invalid file is moved to
// `<name>.bad` (keep_file_aside) with the warning "<what>: <path> couldn't be
// used (<problem>); kept it as <bad>"; an unreadable one is refused with its
// problem, since it could not even be looked at. Missing and valid pass.
Result<void> store_file_make_way(const std::filesystem::path& path, std::string_view what, const StoreFile& found);

// A write of a store whose caller has nobody to tell (a remembered token, a
// saved computer): its failure is logged the first time for this file, and
// once again when a write of it succeeds; `written` passes through.
Result<void> store_write_said(const std::filesystem::path& path, std::string_view what, Result<void> written);

// For a reader that met a damaged file (the command line): "<path>
// couldn't be used (<problem>); the next change keeps it aside as
// <name>.bad".
std::string store_file_damage_text(const std::filesystem::path& path, const StoreFile& found);

}  // namespace quelt
