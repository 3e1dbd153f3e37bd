// Whether a file changed since it was last read, from a stat alone: its
// device, inode, size and change times. A reader keeps a value made from a
// file together with the stamps taken before the read, and reads again when
// a stamp differs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quelt {

struct FileStamp {
  bool exists = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const std::filesystem::path& path);

// False while the file was changed within the last second: a second write in
// the same clock tick can leave size and times as they were (and a freed
// inode number can come back), so a stamp that recent proves nothing.
bool file_stamp_settled(const FileStamp& stamp);

// One value made from a few files, made again once any of them changes.
// Thread-safe; `make` runs outside the lock.
template <class T>
class StampedValue {
 public:
  template <class Make>
  T get(const std::vector<std::filesystem::path>& files, Make&& make) {
    std::vector<FileStamp> stamps;
    stamps.reserve(files.size());
    bool settled = true;
    for (const auto& f : files) {
      stamps.push_back(file_stamp(f));
      settled = settled && file_stamp_settled(stamps.back());
    }
    {
      std::lock_guard lock(mu_);
      if (value_ && files_ == files && stamps_ == stamps) return *value_;
    }
    // Stamped before reading: a change during the read leaves old stamps
    // with the new value, which only costs one more read.
    T made = make();
    std::lock_guard lock(mu_);
    if (settled) {
      files_ = files;
      stamps_ = std::move(stamps);
      value_ = made;
    } else {
      value_.reset();
    }
    return made;
  }

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> files_;
  std::vector<FileStamp> stamps_;
  std::optional<T> value_;
};

}  // namespace quelt
