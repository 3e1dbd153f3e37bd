// Names of recording files: the stem from the date and the viewer's name,
// free names in the recordings folder, and the names running recordings
// have taken but not created yet.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace quelt {

// "2026-12-16 09-05": year, month, day, hour and minute of a local time.
std::string recording_date_text(const std::tm& local);

// Letters, numbers, spaces, "-" and "_" stay, anything else becomes a space;
// white space collapses; empty gives "viewer"; at most 48 characters.
std::string recording_name_clean(std::string_view name);

// A path in `folder` that names no existing entry and no name a running
// recording holds: the name itself, else "stem (1).ext", "stem (2).ext", ...
// A name that is empty or starts with "." becomes "file". Creates nothing.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string name);

// A running recording's claim on a name it will create later, so that two
// recordings of the same minute and name get different files.
class NameClaim {
 public:
  NameClaim() = default;
  explicit NameClaim(std::filesystem::path path);
  NameClaim(NameClaim&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  NameClaim& operator=(NameClaim&& o) noexcept;
  NameClaim(const NameClaim&) = delete;
  NameClaim& operator=(const NameClaim&) = delete;
  ~NameClaim();

 private:
  friend std::filesystem::path unique_file_path_claimed(const std::filesystem::path&, std::string, NameClaim&);
  std::filesystem::path path_;
};

// unique_file_path and a claim on the answer, in one step.
std::filesystem::path unique_file_path_claimed(const std::filesystem::path& folder, std::string name, NameClaim& claim);

}  // namespace quelt
