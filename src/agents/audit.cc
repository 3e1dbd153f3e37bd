#include "agents/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/lock_file.h"
#include "base/log.h"
#include "base/unique_fd.h"
#include "json/declare.h"
#include "json/nlohmann.h"
#include "json/traits.h"
#include "paths/paths.h"
#include "secrets/digest.h"

namespace quelt {

namespace fs = std::filesystem;

QUELT_JSON_RECORD(AuditEntry, QUELT_F(at), QUELT_F(grant), QUELT_F(agent), QUELT_F(name), QUELT_F(action),
                  QUELT_F(detail), QUELT_F(app), QUELT_F(ok), QUELT_F(prev));

// The two members a check of the chain looks at; the others are skipped.
struct ChainMembers {
  std::optional<json::Any> prev;
  std::optional<json::Any> hash;
};
QUELT_JSON_RECORD(ChainMembers, QUELT_F(prev), QUELT_F(hash));

namespace {

struct RotationLine {
  uint64_t at = 0;
  std::string action = "rotated";
  std::string prev;
};
QUELT_JSON_RECORD(RotationLine, QUELT_F(at), QUELT_F(action), QUELT_F(prev));

// One append at a time in this process; the lock file beside the log keeps
// other processes out for the same span. Process-wide: the log is the
// configuration folder's one file, whichever host writes it.
std::mutex append_mu;

// The compact object with its `hash` as the last member, and a line feed.
std::string with_hash(std::string compact) {
  std::string hash = sha256_b64url(compact);
  compact.pop_back();  // the closing brace
  compact += ",\"hash\":\"" + hash + "\"}\n";
  return compact;
}

Result<std::string> read_range(int fd, uint64_t from, uint64_t to) {
  std::string out(to - from, '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::string("can't read the audit log: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(std::string("can't write the audit log: ") + std::strerror(errno));
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

bool ends_mid_line(int fd, uint64_t size) {
  if (size == 0) return false;
  auto last = read_range(fd, size - 1, size);
  return last && *last != "\n";
}

Result<UniqueFd> open_log(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(fs_error("can't open", path, errno));
  return UniqueFd(fd);
}

Result<uint64_t> size_of(int fd) {
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return make_error(std::string("can't size the audit log: ") + std::strerror(errno));
  return static_cast<uint64_t>(end);
}

// Rotates a log past the threshold: renames it aside and starts the new one
// with the rotation line that carries the chain on. The new log's handle.
Result<UniqueFd> rotate(UniqueFd old, uint64_t size) {
  std::string prev = audit_last_hash(old.get(), size);
  if (::rename(agent_audit_path().c_str(), agent_audit_rotated_path().c_str()) != 0) {
    return make_error(fs_error("can't rotate", agent_audit_path(), errno));
  }
  auto fresh = open_log(agent_audit_path());
  if (!fresh) return fresh.error();
  RotationLine line{unix_time_s(), "rotated", std::move(prev)};
  if (auto w = write_all(fresh->get(), with_hash(json::to_json(line))); !w) return w.error();
  return std::move(*fresh);
}

Result<void> append(AuditEntry entry) {
  std::lock_guard guard(append_mu);
  const fs::path dir = config_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return make_error("no configuration folder " + dir.string());
  auto lock = LockFile::acquire(dir / "agent-audit.lock");
  if (!lock) return lock.error();
  auto fd = open_log(agent_audit_path());
  if (!fd) return fd.error();
  auto size = size_of(fd->get());
  if (!size) return size.error();
  if (*size > kAuditRotateBytes) {
    auto fresh = rotate(std::move(*fd), *size);
    if (!fresh) return fresh.error();
    *fd = std::move(*fresh);
    size = size_of(fd->get());
    if (!size) return size.error();
  }
  entry.prev = audit_last_hash(fd->get(), *size);
  entry.at = unix_time_s();
  // A last line cut short (a crash mid-write) is ended first, so the new
  // line stays a line of its own instead of being glued onto the broken one.
  std::string text = ends_mid_line(fd->get(), *size) ? "\n" : "";
  text += with_hash(json::to_json(entry));
  return write_all(fd->get(), text);
}

std::string_view chomp(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<nlohmann::ordered_json> parse_object(std::string_view line) {
  auto any = json::Any::from_text(line);
  if (!any) return std::nullopt;
  auto value = json::to_ordered(*any);
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::optional<ChainMembers> chain_members(std::string_view line) {
  if (!line.starts_with('{')) return std::nullopt;
  auto members = json::from_json<ChainMembers>(line);
  if (!members) return std::nullopt;
  return std::move(*members);
}

std::optional<std::string> string_member(const nlohmann::ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The compact text of a line's object without its `hash` member. Lines as
// the writer makes them end with it, and their text is cut there; any
// other shape goes the long way through a tree.
std::string without_hash(const std::string& compact) {
  static constexpr std::string_view kKey = ",\"hash\":\"";
  size_t at = compact.rfind(kKey);
  if (at != std::string::npos) {
    std::string_view value = std::string_view(compact).substr(at + kKey.size());
    if (value.ends_with("\"}") && value.substr(0, value.size() - 2).find_first_of("\"\\") == std::string_view::npos) {
      return compact.substr(0, at) + "}";
    }
  }
  auto object = json::to_ordered(json::Any::from_compact(compact));
  object.erase("hash");
  return json::from_ordered(object).text();
}

}  // namespace

fs::path agent_audit_path() { return config_dir() / "agent-audit.jsonl"; }
fs::path agent_audit_rotated_path() { return config_dir() / "agent-audit.1.jsonl"; }

Result<void> agent_audit_append(const oauth::Grant& grant, std::string_view action, std::string_view detail,
                                const std::optional<std::string>& app, bool ok) {
  AuditEntry entry;
  entry.grant = grant.id;
  entry.agent = grant.domain;
  entry.name = grant.client_name;
  entry.action = action;
  entry.detail = detail;
  entry.app = app;
  entry.ok = ok;
  auto r = append(std::move(entry));
  if (!r) spdlog::warn("agents: audit log: {}", log_escape(r.message()));
  return r;
}

std::string audit_last_hash(int fd, uint64_t size) {
  uint64_t from = size > kAuditChainWindow ? size - kAuditChainWindow : 0;
  auto window = read_range(fd, from, size);
  if (!window) return "";
  std::string_view text = *window;
  if (!text.empty() && text.back() == '\n') text = chomp(text.substr(0, text.size() - 1));
  size_t nl = text.rfind('\n');
  // Without a line feed a window that starts mid-file holds only the cut
  // end of a line, never a whole one.
  if (nl == std::string_view::npos && from > 0) return "";
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (last.empty()) return "";
  auto object = parse_object(last);
  if (!object) return "";
  return string_member(*object, "hash").value_or("");
}

std::vector<json::Any> agent_audit_tail(size_t n) {
  UniqueFd fd(::open(agent_audit_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || n == 0) return {};
  struct stat st {};
  uint64_t size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint64_t from = size > n * 1024 ? size - n * 1024 : 0;
  auto window = read_range(fd.get(), from, size);
  if (!window) return {};
  std::string_view text = *window;
  if (from > 0) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = chomp(text.substr(0, nl));
    if (line.find("\"action\":\"rotated\"") == std::string_view::npos) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<ptrdiff_t>(n));
  std::vector<json::Any> out;
  for (auto line : lines) {
    if (auto any = json::Any::from_text(line)) out.push_back(std::move(*any));
  }
  return out;
}

Result<AuditVerified> agent_audit_verify() {
  std::string joined;
  for (const auto& path : {agent_audit_rotated_path(), agent_audit_path()}) {
    ReadOutcome read = read_file(path);
    if (read.bytes) joined += *read.bytes;
  }
  std::vector<std::string_view> lines;
  std::string_view text = joined;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(chomp(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  // Members are compared as their compact JSON text: equal texts are equal
  // strings, and a `prev` or `hash` that is no string never matches one.
  std::string expected = "\"\"";
  if (!lines.empty()) {
    if (auto first = chain_members(lines.front()); first && first->prev && first->prev->text().starts_with('"')) {
      expected = first->prev->text();
    }
  }
  AuditVerified out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    auto any = json::Any::from_text(lines[i]);
    if (!any) {
      // A write a crash cut short: nothing after it, or the next writer
      // ended it and began a chain of its own.
      const bool last = i + 1 == lines.size();
      auto next = last ? std::nullopt : chain_members(lines[i + 1]);
      if (last || (next && next->prev && next->prev->text() == "\"\"")) {
        out.cut.push_back(i + 1);
        expected = "\"\"";
        continue;
      }
      return with_context(std::move(any), "line " + n).error();
    }
    auto members = chain_members(any->text());
    if (!members || !members->prev || members->prev->text() != expected) {
      return make_error("line " + n + " doesn't follow the one before");
    }
    std::string hash = members->hash ? members->hash->text() : "\"\"";
    if (!constant_time_equal("\"" + sha256_b64url(without_hash(any->text())) + "\"", hash)) {
      return make_error("line " + n + " was changed");
    }
    expected = hash;
    ++out.entries;
  }
  return out;
}

std::string age_short_text(uint64_t secs) {
  if (secs < 60) return std::to_string(secs) + "s";
  if (secs < 3600) return std::to_string(secs / 60) + "m";
  if (secs < 86400) return std::to_string(secs / 3600) + "h";
  return std::to_string(secs / 86400) + "d";
}

}  // namespace quelt
