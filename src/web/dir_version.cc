#include "web/dir_version.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "web/config_json.h"

namespace quelt::web {
namespace {

// What changes an entry's last-write time, an entry itself, or the watched
// folder's place.
constexpr uint32_t kFolderEvents = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// A subfolder's last-write time changes with its entries and its own times.
constexpr uint32_t kSubfolderEvents = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Whether any event waits; reads them all.
bool events_pending(int fd) {
  alignas(inotify_event) char buf[4096];
  bool any = false;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      any = true;
      continue;
    }
    return any || (n < 0 && errno != EAGAIN && errno != EINTR);
  }
}

}  // namespace

DirVersion::DirVersion(std::filesystem::path dir) : dir_(std::move(dir)), way_{dir_} {}

std::string DirVersion::get() {
  std::lock_guard lock(mu_);
  ChangeBell::Pass pass;
  // The path can name another folder now (a parent renamed, a folder
  // swapped in) without any event on the watched one: its way is watched too.
  bool moved = place_.changed(way_);
  if (fresh_ && (moved || (watch_.rang() && events_pending(watch_.get())))) fresh_ = false;
  if (!fresh_) rescan();
  return version_;
}

void DirVersion::rescan() {
  watch_.reset();
  fresh_ = false;
  struct stat st {};
  if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    version_ = web_dir_version(dir_);
    return;
  }
  // Watched before the scan, so a change during it shows at the next call.
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  bool watchable = fd.valid() && ::inotify_add_watch(fd.get(), dir_.c_str(), kFolderEvents) >= 0;
  if (watchable) {
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat est {};
        if (::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A link's target can change anywhere, out of sight of any watch.
        if (S_ISLNK(est.st_mode)) watchable = false;
        if (S_ISDIR(est.st_mode) && ::inotify_add_watch(fd.get(), (dir_ / e->d_name).c_str(), kSubfolderEvents) < 0) {
          watchable = false;
        }
        if (!watchable) break;
      }
      ::closedir(d);
    } else {
      watchable = false;
    }
  }
  version_ = web_dir_version(dir_);
  if (!watchable) return;
  watch_ = BellWatch(std::move(fd), EPOLLIN);
  fresh_ = true;
}

}  // namespace quelt::web
