#include "base/store_file.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <set>
#include <string>

#include "base/atomic_file.h"
#include "base/log.h"

namespace quelt {

namespace fs = std::filesystem;

StoreFile store_file_read(const fs::path& path, const std::function<Result<void>(std::string_view text)>& parse) {
  StoreFile out;
  ReadOutcome read = read_file(path);
  if (!read.bytes) {
    out.state = read.failure.missing ? StoreFile::State::kMissing : StoreFile::State::kUnreadable;
    if (!read.failure.missing) out.problem = read.failure.message;
    return out;
  }
  out.state = StoreFile::State::kValid;
  if (read.bytes->find_first_not_of(" \t\r\n") == std::string::npos) return out;
  if (auto parsed = parse(*read.bytes); !parsed) {
    out.state = StoreFile::State::kInvalid;
    out.problem = parsed.message();
  }
  return out;
}

Result<void> store_file_make_way(const fs::path& path, std::string_view what, const StoreFile& found) {
  if (found.state == StoreFile::State::kUnreadable) return make_error(found.problem);
  if (found.state != StoreFile::State::kInvalid) return {};
  auto bad = keep_file_aside(path);
  if (!bad) return bad.error();
  spdlog::warn("{}: {} couldn't be used ({}); kept it as {}", what, log_escape(path.string()),
               log_escape(found.problem), log_escape(bad->string()));
  return {};
}

Result<void> store_write_said(const fs::path& path, std::string_view what, Result<void> written) {
  static std::mutex mu;
  static std::set<std::string> failing;  // the files whose last write failed
  std::lock_guard lock(mu);
  if (!written) {
    if (failing.insert(path.string()).second) {
      spdlog::warn("{}: can't write {}: {}; what was changed is not kept", what, log_escape(path.string()),
                   log_escape(written.message()));
    }
  } else if (failing.erase(path.string()) > 0) {
    spdlog::info("{}: {} is written again", what, log_escape(path.string()));
  }
  return written;
}

std::string store_file_damage_text(const fs::path& path, const StoreFile& found) {
  return path.string() + " couldn't be used (" + found.problem + "); the next change keeps it aside as " +
         path.filename().string() + ".bad";
}

}  // namespace quelt
