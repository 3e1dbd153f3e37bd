// The web folder's version as /config.json tells it (web_dir_version),
// scanned again only once the folder changed: inotify on the folder, its
// direct subfolders and the folders on the way to it says when, so a change
// made before a request shows in its answer. Folders holding links, or that
// can't be watched, are scanned at every call.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/change_bell.h"
#include "base/paths_watch.h"

namespace quelt::web {

class DirVersion {
 public:
  explicit DirVersion(std::filesystem::path dir);
  std::string get();

 private:
  // Scans and, when nothing stands in the way, arms the watches; under mu_.
  void rescan();

  std::filesystem::path dir_;
  std::vector<std::filesystem::path> way_;  // dir_ alone, as the watch takes it
  std::mutex mu_;
  PathsWatch place_;  // the folders on the way to dir_
  BellWatch watch_;   // dir_ and its direct subfolders
  bool fresh_ = false;
  std::string version_;
};

}  // namespace quelt::web
