#include "base/paths_watch.h"

#include <errno.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quelt {
namespace fs = std::filesystem;
namespace {

// In a folder above a file: the next folder on the way made, removed or
// renamed, or the watched folder itself going.
constexpr uint32_t kPlaceEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// In the file's own folder, its writes and times too.
constexpr uint32_t kFileEvents = kPlaceEvents | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;

}  // namespace

bool PathsWatch::changed(const std::vector<fs::path>& files) {
  bool same = fd_.valid() && files.size() == files_.size();
  for (size_t i = 0; same && i < files.size(); ++i) same = files[i].native() == files_[i];
  if (same && (!fd_.rang() || !events_matter())) return false;
  if (!arm(files)) fd_.reset();
  return true;
}

bool PathsWatch::arm(const std::vector<fs::path>& files) {
  files_.clear();
  names_.clear();
  for (const auto& f : files) files_.push_back(f.native());
  fd_ = BellWatch(UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), EPOLLIN);
  if (!fd_.valid()) return false;
  for (const auto& f : files) {
    if (f.empty()) continue;  // no such file can be there
    fs::path path = f.lexically_normal();
    if (!path.is_absolute()) return false;
    // Each folder on the way watches for the next name; the deepest one
    // there is stops the walk: whatever comes below it is made in it first.
    fs::path folder = path.root_path();
    for (auto it = std::next(path.begin()); it != path.end(); ++it) {
      std::string name = it->native();
      if (name.empty() || name == "..") return false;
      // Through a link, the folder watched is the target, whose own place
      // nothing here watches.
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0) break;  // the one above watches for it
      if (S_ISLNK(st.st_mode)) return false;
      bool last = std::next(it) == path.end();
      int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), last ? kFileEvents : kPlaceEvents);
      if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) break;
        return false;
      }
      names_[wd].insert(name);
      folder /= name;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

bool PathsWatch::events_matter() {
  alignas(inotify_event) char buf[4096];
  bool matter = false;
  for (;;) {
    ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0) return matter || (errno != EAGAIN && errno != EINTR);
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // The queue overflowed, a watched folder went, or a name that matters moved.
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        matter = true;
        continue;
      }
      auto it = names_.find(e->wd);
      if (it == names_.end() || e->len == 0) continue;
      if (it->second.contains(std::string(e->name))) matter = true;
    }
  }
}

}  // namespace quelt
