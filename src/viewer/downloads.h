// Where files the host sends are written: the downloads folder, a clean
// name that never leaves it, a temporary name while the file arrives, and a
// final rename that never replaces an existing file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace quelt::viewer {

// QUELT_VIEWER_DOWNLOADS, else $HOME/Downloads (relative "Downloads"
// without HOME); created with its parents, failures left to the file's
// creation.
std::filesystem::path viewer_downloads_dir();

// NUL, "/" and "\" become "_", leading dots go, empty becomes "file".
std::string download_clean_name(std::string_view name);

// The first of "name", "stem 2.ext", "stem 3.ext", ... in `dir` that exists
// neither as itself nor as its temporary name.
std::filesystem::path viewer_download_path(const std::filesystem::path& dir, std::string_view name);
std::filesystem::path viewer_download_path(std::string_view name);

// report.pdf -> report.pdf.queltdownload; README -> README.queltdownload.
std::filesystem::path download_temp_path(const std::filesystem::path& final_path);

// A file being downloaded: created exclusively under its temporary name,
// renamed into place without replacing anything (another free name is taken
// when the chosen one appeared meanwhile).
class DownloadFile {
 public:
  static Result<DownloadFile> create(const std::filesystem::path& dir, std::string_view name);
  DownloadFile(DownloadFile&& o) noexcept = default;
  DownloadFile& operator=(DownloadFile&&) = delete;

  Result<void> write(const uint8_t* data, size_t size);
  // Flushes, closes and renames; gives the final path.
  Result<std::filesystem::path> finish();
  // Closes and removes the temporary file (failures ignored).
  void discard();
  // Closes, keeping the temporary file.
  void abandon();
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  DownloadFile(int fd, std::filesystem::path dir, std::string name, std::filesystem::path final_path,
               std::filesystem::path temp)
      : fd_(fd), dir_(std::move(dir)), name_(std::move(name)), final_(std::move(final_path)), temp_(std::move(temp)) {}
  UniqueFd fd_;
  std::filesystem::path dir_;
  std::string name_;
  std::filesystem::path final_;
  std::filesystem::path temp_;
};

}  // namespace quelt::viewer
