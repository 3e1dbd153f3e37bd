// The one road by which access.json changes: a process-wide mutex, then an
// exclusive lock on access.lock, a fresh read, pruning of what has lapsed,
// the change, and an atomic replace through access.tmp.<pid>. Look-ups read
// the file without any lock; a rename never lets them see half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "access/records.h"
#include "base/result.h"

namespace quelt {

// access.json in the configuration folder.
std::filesystem::path access_store_path();

// A change step: gets the pruned store and the time taken after pruning;
// answers whether the store is to be written back.
using AccessChange = std::function<bool(AccessStore& store, uint64_t now)>;

// The locked sequence around one change step. A step that answers false
// leaves the file as it is (a failed guess costs no disk write). A file that
// cannot be parsed is kept aside as access.json.bad[.N], and logged, before
// it is replaced; one that cannot be read at all fails the change.
Result<void> access_store_change(const std::filesystem::path& path, const AccessChange& step);

// access_store_change with a step that always writes back; the step's
// return value (if any) is the operation's result.
template <class F>
auto access_store_update(const std::filesystem::path& path, F&& step)
    -> Result<std::invoke_result_t<F&, AccessStore&, uint64_t>> {
  using R = std::invoke_result_t<F&, AccessStore&, uint64_t>;
  if constexpr (std::is_void_v<R>) {
    return access_store_change(path, [&](AccessStore& store, uint64_t now) {
      step(store, now);
      return true;
    });
  } else {
    std::optional<R> out;
    auto r = access_store_change(path, [&](AccessStore& store, uint64_t now) {
      out.emplace(step(store, now));
      return true;
    });
    if (!r) return r.error();
    return std::move(*out);
  }
}

// Removes the quick-support links whose process has ended, with the passes
// issued through them. Reads without a lock first and takes no lock and
// writes nothing when there is nothing to remove. Answers the number of
// links found left over.
Result<size_t> access_prune_expired(const std::filesystem::path& path);

}  // namespace quelt
