// The web folder's version as /config.json tells it (web_dir_version),
// scanned again only once the folder changed: inotify on the folder and its
// direct subfolders says when, so a change made before a request shows in
// its answer. Folders holding links, or that can't be watched, are scanned
// at every call.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "base/unique_fd.h"

namespace quelt::web {

class DirVersion {
 public:
  explicit DirVersion(std::filesystem::path dir);
  std::string get();

 private:
  // Scans and, when nothing stands in the way, arms the watches; under mu_.
  void rescan();

  std::filesystem::path dir_;
  std::mutex mu_;
  UniqueFd watch_;
  uint64_t dev_ = 0;
  uint64_t ino_ = 0;
  bool fresh_ = false;
  std::string version_;
};

}  // namespace quelt::web
