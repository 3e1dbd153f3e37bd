#include "secrets/token.h"

#include "base/atomic_file.h"
#include "base/lock_file.h"
#include "base/text.h"
#include "paths/paths.h"
#include "secrets/random.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

Result<void> write_token(const fs::path& path, std::string_view token) {
  AtomicWriteOptions options;
  options.mode = 0600;
  options.dir_mode = 0700;
  return write_file_atomic(path, token, options);
}

}  // namespace

Result<std::string> token_load_or_create(const fs::path& path) {
  // The lock keeps two processes starting at once from each making a token
  // and one of them handing out the token the other replaced.
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  ReadOutcome read = read_file(path);
  if (read.bytes) {
    if (!text::utf8_valid(*read.bytes)) {
      return make_error("the token file " + path.string() + " isn't UTF-8 text; fix it or delete it for a new token");
    }
    std::string_view token = text::trim(*read.bytes);
    if (!token.empty()) return std::string(token);
  } else if (!read.failure.missing) {
    return make_error(read.failure.message);
  }
  auto token = random_hex(16);
  if (!token) return token.error();
  if (auto r = write_token(path, *token); !r) return r.error();
  return *token;
}

std::optional<std::string> token_read(const std::optional<fs::path>& path) {
  ReadOutcome read = read_file(path ? *path : token_file_path());
  if (!read.bytes || !text::utf8_valid(*read.bytes)) return std::nullopt;
  std::string_view token = text::trim(*read.bytes);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

OwnerTokenReader owner_token_reader(std::optional<fs::path> path) {
  return [path = std::move(path)] { return token_read(path); };
}

Result<void> token_rule_check(std::string_view token) {
  if (token.size() < 12) return make_error("use at least 12 characters");
  if (token.size() > 128) return make_error("use at most 128 characters");
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return make_error("use only letters, digits and - . _ ~");
  }
  return {};
}

Result<void> token_file_write(const fs::path& path, std::string_view token) {
  if (auto fits = token_rule_check(token); !fits) return fits;
  auto lock = LockFile::acquire(lock_path_for(path));
  if (!lock) return lock.error();
  return write_token(path, token);
}

}  // namespace quelt
