#include "secrets/token.h"

#include <algorithm>
#include <iterator>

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
  const std::string what = "the token file " + path.string();
  const std::string remedy = "; set a token with `quelt token --set`, or delete the file for a new one";
  if (read.bytes) {
    if (!text::utf8_valid(*read.bytes)) return make_error(what + " isn't UTF-8 text" + remedy);
    std::string_view token = text::trim(*read.bytes);
    // Blank is damage, not a first start: a new token would lock out every
    // device that knows the old one, and nobody would be told.
    if (token.empty()) return make_error(what + " is blank" + remedy);
    if (auto fits = token_rule_check(token); !fits) {
      return make_error(what + " holds a token that isn't taken (" + fits.message() + ")" + remedy);
    }
    return std::string(token);
  }
  if (!read.failure.missing) return make_error(read.failure.message);
  auto token = random_hex(16);
  if (!token) return token.error();
  if (auto r = write_token(path, *token); !r) return r.error();
  return *token;
}

std::optional<std::string> token_read(const std::optional<fs::path>& path) {
  ReadOutcome read = read_file(path ? *path : token_file_path());
  if (!read.bytes || !text::utf8_valid(*read.bytes)) return std::nullopt;
  std::string_view token = text::trim(*read.bytes);
  // A token written by hand that breaks the rule opens nothing.
  if (token.empty() || !token_rule_check(token)) return std::nullopt;
  return std::string(token);
}

OwnerTokenReader owner_token_reader(std::optional<fs::path> path) {
  return [path = std::move(path)] { return token_read(path); };
}

namespace {

// Tokens a guesser tries first, in small letters.
constexpr std::string_view kCommonTokens[] = {
    "passwordpassword", "password1234",   "password12345",   "password123456", "qwertyuiopas",    "qwertyuiop123",
    "qwerty123456",     "letmeinletmein", "iloveyou1234",    "changemenow1",   "welcome12345",    "adminadmin12",
    "administrator",    "secretsecret",   "tokentokentoken", "quelt-token",    "queltqueltquelt", "abc123abc123",
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Each character one step from the one before, always up or always down
// ("abcdefghijkl", "0123456789012", "zyxwvutsrqpo").
bool a_run(std::string_view token) {
  auto next = [](char a, char b, int step) {
    a = lower(a);
    b = lower(b);
    if (a >= '0' && a <= '9') return b == (step > 0 ? (a == '9' ? '0' : a + 1) : (a == '0' ? '9' : a - 1));
    return b == a + step;
  };
  for (int step : {1, -1}) {
    bool run = true;
    for (size_t i = 1; i < token.size() && run; ++i) run = next(token[i - 1], token[i], step);
    if (run) return true;
  }
  return false;
}

}  // namespace

Result<void> token_rule_check(std::string_view token) {
  if (token.size() < 12) return make_error("use at least 12 characters");
  if (token.size() > 128) return make_error("use at most 128 characters");
  for (char c : token) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return make_error("use only letters, digits and - . _ ~");
  }
  if (token.find_first_not_of(token.front()) == std::string_view::npos) {
    return make_error("use more than one character over and over");
  }
  std::string small(token);
  for (char& c : small) c = lower(c);
  if (a_run(token) || std::find(std::begin(kCommonTokens), std::end(kCommonTokens), small) != std::end(kCommonTokens)) {
    return make_error("that one is among the first a guesser tries; use a token of your own");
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
