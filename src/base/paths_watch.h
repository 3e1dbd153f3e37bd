// Whether any of a few files may have changed since the last look, for a
// value made from them that is asked for far more often than they change.
// inotify watches each file's folder and every folder above it (so a folder
// renamed, replaced or created on the way shows too); its queue is read
// only once the shared bell (base/change_bell.h) finds it readable. A change
// made before a call is seen by that call.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/change_bell.h"

namespace quelt {

class PathsWatch {
 public:
  // True at the first call, when `files` differ from the last call's, and
  // when anything on their way may have changed since; the watches are
  // then set again. Relative paths, or too few watches, give true always.
  bool changed(const std::vector<std::filesystem::path>& files);

 private:
  bool arm(const std::vector<std::filesystem::path>& files);
  bool events_matter();

  std::vector<std::string> files_;
  BellWatch fd_;
  std::map<int, std::set<std::string>> names_;  // watch → the entry names that matter in it
};

// A value made from a few files, made again once any of them may have
// changed. Thread-safe; `make` runs under the lock.
template <class T>
class WatchedValue {
 public:
  template <class Make>
  T get(const std::vector<std::filesystem::path>& files, Make&& make) {
    std::lock_guard lock(mu_);
    // Watched again before the read, so a change during it shows next time.
    if (watch_.changed(files) || !value_) value_ = make();
    return *value_;
  }

 private:
  std::mutex mu_;
  PathsWatch watch_;
  std::optional<T> value_;
};

}  // namespace quelt
