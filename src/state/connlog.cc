#include "state/connlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/atomic_file.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "paths/paths.h"
#include "platform/sysinfo.h"

namespace quelt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTrimAbove = 4000;
constexpr size_t kKeep = 2000;

// One lock for append and trim together: a trim rewrites the file from what
// it read, so an append landing between its read and its rename would vanish.
std::mutex g_log_mutex;

// Lines at line feeds, a carriage return before a line feed dropped; text
// after the last line feed is a line of its own.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

Result<void> append_line(const fs::path& path, const std::string& line) {
  if (auto made = create_dirs(path.parent_path()); !made) return made;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return make_error(fs_error("couldn't open", path, errno));
  // One write for the line and its line feed, so a reader never sees one
  // without the other.
  std::string_view rest(line);
  int err = 0;
  while (!rest.empty()) {
    ssize_t n = ::write(fd.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (fd.close() != 0 && err == 0) err = errno;
  if (err != 0) return make_error(fs_error("couldn't write", path, err));
  return {};
}

void trim(const fs::path& path) {
  auto file = read_file(path);
  if (!file.bytes) return;
  auto lines = split_lines(*file.bytes);
  if (lines.size() <= kTrimAbove) return;
  std::string kept;
  for (size_t i = lines.size() - kKeep; i < lines.size(); ++i) {
    kept.append(lines[i]);
    kept += '\n';
  }
  (void)write_file_atomic(path, kept);  // a failed trim waits for the next append
}

std::string duration_text(const ConnectionEntry& e) {
  if (e.how == "refused") return "\u2014";
  if (e.secs < 60) return std::to_string(e.secs) + " s";
  if (e.secs < 3600) return std::to_string(e.secs / 60) + " min";
  return std::to_string(e.secs / 3600) + " h " + std::to_string(e.secs % 3600 / 60) + " min";
}

// Right-aligned in `width` characters (not bytes: the dash is three bytes).
std::string pad_left(const std::string& s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s) chars += (c & 0xC0) != 0x80;
  return chars >= width ? s : std::string(width - chars, ' ') + s;
}

}  // namespace

fs::path connlog_path() { return config_dir() / "connections.jsonl"; }

void connlog_append(const ConnectionEntry& entry) {
  fs::path path = connlog_path();
  std::lock_guard lock(g_log_mutex);
  if (auto r = append_line(path, connection_entry_line(entry) + "\n"); !r) {
    spdlog::warn("connection log: {}", r.message());
  }
  trim(path);
}

std::vector<ConnectionEntry> connlog_read(size_t count) {
  std::vector<ConnectionEntry> out;
  auto file = read_file(connlog_path());
  if (!file.bytes || count == 0) return out;
  auto lines = split_lines(*file.bytes);
  // Walk back from the end: only the last `count` readable lines matter.
  for (size_t i = lines.size(); i-- > 0 && out.size() < count;) {
    if (auto e = connection_entry_parse(lines[i])) out.push_back(std::move(*e));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string connlog_format_entry(const ConnectionEntry& e) {
  std::string date = local_time_text(e.start).value_or(std::to_string(e.start));
  std::string how = e.detail.empty() ? e.how : e.how + " (" + e.detail + ")";
  std::string who = e.remote ? "remote from " + e.peer : e.peer;
  return date + "  " + pad_left(duration_text(e), 9) + "  " + e.device + "  " + how + "  " + who;
}

}  // namespace quelt
