#include "desktop/desktop_entries.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/text.h"

namespace quelt {

namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string program;   // the file name of Exec's program
  std::string wm_class;  // lower case
};

std::string file_name(std::string_view path) {
  auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Exec's program: the first word that is not `env` or a VAR=value.
std::string exec_program(std::string_view exec) {
  bool after_env = false;
  size_t pos = 0;
  while (pos < exec.size()) {
    while (pos < exec.size() && exec[pos] == ' ') ++pos;
    size_t end = pos;
    if (end < exec.size() && exec[end] == '"') {
      end = exec.find('"', pos + 1);
      if (end == std::string_view::npos) return {};
      std::string_view word = exec.substr(pos + 1, end - pos - 1);
      return file_name(word);
    }
    while (end < exec.size() && exec[end] != ' ') ++end;
    std::string_view word = exec.substr(pos, end - pos);
    pos = end;
    if (word.empty()) break;
    if (word == "env" && !after_env) {
      after_env = true;
      continue;
    }
    if (after_env && word.find('=') != std::string_view::npos) continue;
    return file_name(word);
  }
  return {};
}

std::optional<Entry> read_entry(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Entry e;
  bool in_main = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key(text::trim(std::string_view(line).substr(0, eq)));
    std::string value(text::trim(std::string_view(line).substr(eq + 1)));
    if (key == "Name") e.name = value;
    if (key == "Exec") e.program = exec_program(value);
    if (key == "StartupWMClass") e.wm_class = text::ascii_lower(value);
  }
  if (e.name.empty()) return std::nullopt;
  return e;
}

std::vector<fs::path> entry_dirs() {
  std::vector<fs::path> dirs;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (home_data != nullptr && *home_data == '/') {
    dirs.push_back(fs::path(home_data) / "applications");
  } else if (home != nullptr && *home == '/') {
    dirs.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data = std::getenv("XDG_DATA_DIRS");
  std::string list = data != nullptr && *data != '\0' ? data : "/usr/local/share:/usr/share";
  for (auto part : text::split_any(list, ":")) {
    if (!part.empty() && part[0] == '/') dirs.push_back(fs::path(std::string(part)) / "applications");
  }
  return dirs;
}

std::mutex g_mu;
std::vector<Entry> g_entries;
std::optional<std::chrono::steady_clock::time_point> g_read_at;
std::string g_read_from;  // the folders they were read from

}  // namespace

std::optional<std::string> desktop_entry_name(std::string_view path) {
  const std::string program = file_name(path);
  if (program.empty()) return std::nullopt;
  std::lock_guard lock(g_mu);
  const auto now = std::chrono::steady_clock::now();
  const auto dirs = entry_dirs();
  std::string from;
  for (const auto& d : dirs) from += d.string() + '\n';
  if (!g_read_at || now - *g_read_at > std::chrono::seconds(30) || from != g_read_from) {
    g_entries.clear();
    g_read_from = from;
    for (const auto& dir : dirs) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".desktop") continue;
        if (auto e = read_entry(it->path())) g_entries.push_back(std::move(*e));
      }
    }
    g_read_at = now;
  }
  const std::string lower = text::ascii_lower(program);
  for (const auto& e : g_entries) {
    if ((!e.wm_class.empty() && e.wm_class == lower) || e.program == program) return e.name;
  }
  return std::nullopt;
}

}  // namespace quelt
