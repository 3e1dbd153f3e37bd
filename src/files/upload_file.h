// The file system side of a viewer's upload: the name cut into folders and a
// file name, the upload folder reached one folder at a time by descriptor
// and kept inside its bound, a temporary file created exclusively, and the
// final name taken without ever replacing what is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

struct iovec;

namespace quelt::files {

inline constexpr size_t kUploadFolderDepth = 16;
inline constexpr const char* kPartialSuffix = ".quelt-partial";
// Room an upload leaves free on the disk, so that it stops before the disk is full.
inline constexpr uint64_t kUploadDiskReserve = 32ull << 20;

struct UploadName {
  std::vector<std::string> folders;  // at most kUploadFolderDepth
  std::string name;                  // "file" when nothing usable remains
  bool operator==(const UploadName&) const = default;
};

// Cuts a viewer's name at every "/" and "\", drops empty pieces and pieces
// that begin with ".", writes ":" as "_"; the last piece is the file name.
UploadName split_path_components(std::string_view name);

// Moves `from` (in `from_dir`) to `to` (in `to_dir`) without ever replacing
// what is at `to`; 0, or the errno (EEXIST for a taken name). Neither name's
// last link is followed.
int rename_noreplace_at(int from_dir, const std::string& from, int to_dir, const std::string& to);

class UploadFile {
 public:
  // Opens `target` (created with its parents when `create_target`), then
  // each of `folders` inside it, made when missing. Every folder reached,
  // its links followed, must lie inside `bound` (canonical) and outside the
  // configuration folder.
  static Result<UploadFile> open(const std::filesystem::path& target, bool create_target,
                                 const std::filesystem::path& bound, const std::vector<std::string>& folders);

  UploadFile(UploadFile&& other) noexcept;
  UploadFile& operator=(UploadFile&&) = delete;
  UploadFile(const UploadFile&) = delete;
  ~UploadFile();  // removes a temporary file that was not committed

  // Fails when the disk would keep less than the reserve after `bytes`.
  Result<void> check_space(uint64_t bytes) const;
  // Creates "<final>.quelt-partial" exclusively, for the first final name
  // (from `name`, "name (1)", ...) that neither exists nor is being uploaded.
  Result<void> create_temp(const std::string& name);
  // Writes all of `bytes`, stopping first when the disk runs low.
  Result<void> write(std::span<const uint8_t> bytes);
  // The same for pieces written one after the other, in as few calls as the
  // system allows, so that received chunks need no gathering first.
  Result<void> write(std::span<const std::vector<uint8_t>> pieces);
  // Flushes the file to the disk.
  Result<void> sync();
  // Gives the temporary file its final name, or the next free "name (n)"
  // when that was taken meanwhile. On failure the complete temporary file stays.
  Result<std::filesystem::path> commit();
  // Removes the temporary file now.
  void discard();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path temp_path() const { return folder_ / temp_name_; }

 private:
  UploadFile(int dir_fd, std::filesystem::path folder) : dir_fd_(dir_fd), folder_(std::move(folder)) {}
  Result<void> write_vectors(struct iovec* iov, size_t count, uint64_t total);
  UniqueFd dir_fd_;
  UniqueFd file_fd_;
  std::filesystem::path folder_;
  std::string base_;
  uint64_t n_ = 0;
  std::string temp_name_;
};

}  // namespace quelt::files
