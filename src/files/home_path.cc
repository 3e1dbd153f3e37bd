#include "files/home_path.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/text.h"
#include "paths/paths.h"
#include "testmode/switch.h"

namespace fs = std::filesystem;

namespace quelt::files {

namespace {

constexpr const char* kNotInside = "not a path inside your home folder";
constexpr const char* kOutside = "that's outside your home folder";

// The configuration folder holds the host's secrets: never reachable from a
// viewer, even when it lies under the home folder.
std::optional<fs::path> canonical_config_dir() {
  std::error_code ec;
  fs::path dir = fs::canonical(config_dir(), ec);
  if (ec) return std::nullopt;
  return dir;
}

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

}  // namespace

fs::path files_root() {
  if (test_mode_enabled()) {
    if (const char* v = std::getenv("QUELT_FILES_ROOT")) return fs::path(v);
  }
  return home_dir();
}

bool path_within(const fs::path& base, const fs::path& path) {
  auto b = base.begin(), p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *b != *p) return false;
  }
  return true;
}

bool path_inside_root(const fs::path& canonical_root, const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec || !path_within(canonical_root, resolved)) return false;
  auto config = canonical_config_dir();
  return !(config && path_within(*config, resolved));
}

Result<fs::path> home_path_check(const fs::path& root, std::string_view requested) {
  // The system would read a name only up to a NUL: another name than the one asked for.
  if (requested.find('\0') != std::string_view::npos) return make_error(kNotInside);
  std::string_view rest = requested;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // A share ("\\server\share") or a root written with backslashes.
  if (!rest.empty() && rest.front() == '\\') return make_error(kNotInside);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view c = rest.substr(start, end - start);
    start = end + 1;
    if (c.empty() || c == ".") continue;
    if (c == ".." || (parts.empty() && is_drive(c))) return make_error(kNotInside);
    parts.emplace_back(c);
  }
  std::error_code ec;
  if (root.empty()) return make_error("the home folder isn't there: no home folder is set");
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return with_context(failure_of(ec), "the home folder isn't there").error();
  fs::path joined = root;
  for (const auto& p : parts) joined /= p;
  fs::path target = fs::canonical(joined, ec);
  if (ec) return with_context(failure_of(ec), std::string(requested) + " isn't there").error();
  if (!path_within(canonical_root, target)) return make_error(kOutside);
  if (auto config = canonical_config_dir(); config && path_within(*config, target)) return make_error(kOutside);
  return target;
}

fs::path unique_file_path(const fs::path& folder, const std::string& name) {
  // The last component, as text; nothing usable gives "file".
  std::string base = fs::path(name).filename().string();
  if (base.empty() || base.front() == '.' || !text::utf8_valid(base)) base = "file";
  std::error_code ec;
  for (uint64_t n = 0;; ++n) {
    fs::path candidate = folder / text::numbered_name(base, n);
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace quelt::files
