#include "access/store.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "access/support_owner.h"
#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/store_file.h"
#include "paths/paths.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

// Serialises changes inside the process, whatever their path: two threads
// never wait on the file lock at once, nor share the temporary file.
std::mutex& access_mutex() {
  static std::mutex m;
  return m;
}

void prune(AccessStore& store, uint64_t now) {
  std::erase_if(store.links, [&](const Link& l) { return !link_kept(l, now); });
  std::erase_if(store.passes, [&](const Pass& p) { return !pass_valid(p, now); });
}

Result<void> change_locked(const fs::path& path, const AccessChange& step) {
  StoredAccess stored = access_read_stored(path);
  if (stored.state == StoredAccess::State::kUnreadable) {
    // Replacing a file we could not even look at could throw away every pass.
    return make_error(stored.problem);
  }
  AccessStore store = std::move(stored.store);
  prune(store, access_now());
  uint64_t now = access_now();
  if (!step(store, now)) return {};
  auto text = access_store_write(store);
  if (!text) return text.error();
  if (stored.state == StoredAccess::State::kInvalid) {
    if (auto way = store_file_make_way(path, "access", {StoreFile::State::kInvalid, stored.problem}); !way) return way;
  }
  AtomicWriteOptions options;
  options.temp_path = temp_path_unique(path);
  return write_file_atomic(path, *text, options);
}

}  // namespace

fs::path access_store_path() { return config_dir() / "access.json"; }

Result<void> access_store_change(const fs::path& path, const AccessChange& step) {
  std::lock_guard guard(access_mutex());
  fs::path dir = path.parent_path();
  if (auto r = create_dirs(dir); !r) return r;
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  return change_locked(path, step);
}

Result<size_t> access_prune_expired(const fs::path& path) {
  std::vector<std::string> ended;
  for (const Link& link : access_read_store(path).links) {
    if (link.owner && !support_owner_alive(*link.owner)) ended.push_back(link.hash);
  }
  auto is_ended = [&](const std::string& hash) { return std::find(ended.begin(), ended.end(), hash) != ended.end(); };
  if (ended.empty()) return size_t{0};
  auto r = access_store_update(path, [&](AccessStore& store, uint64_t) {
    std::erase_if(store.passes, [&](const Pass& p) { return p.link && is_ended(*p.link); });
    std::erase_if(store.links, [&](const Link& l) { return is_ended(l.hash); });
  });
  if (!r) return r.error();
  return ended.size();
}

}  // namespace quelt
