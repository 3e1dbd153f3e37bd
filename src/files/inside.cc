#include "files/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "files/home_path.h"

namespace fs = std::filesystem;

namespace quelt::files {

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string WalkError::text(const std::string& failed) const {
  if (link) return "that's outside your home folder";
  return failed + ": " + sys_text(err);
}

std::optional<UniqueFd> open_inside(const fs::path& canonical_root, const fs::path& folder, WalkError& why) {
  if (!path_within(canonical_root, folder)) {
    why.link = true;
    return std::nullopt;
  }
  UniqueFd at(::open(canonical_root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (at.get() < 0) {
    why.err = errno;
    return std::nullopt;
  }
  auto t = folder.begin();
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r) {
    if (!r->empty()) ++t;
  }
  for (; t != folder.end(); ++t) {
    if (t->empty()) continue;
    UniqueFd next(::openat(at.get(), t->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      why.err = errno;
      struct stat st {};
      why.link = ::fstatat(at.get(), t->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return std::nullopt;
    }
    at = std::move(next);
  }
  return at;
}

}  // namespace quelt::files
